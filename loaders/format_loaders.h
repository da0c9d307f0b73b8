#pragma once
// The format loaders other than ELF, and the registration of all built-in loaders in try order:
// ELF, S-Record, Intel-Hex, Verilog-Hex, COFF, "in" file.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "loaders/object_loader.h"

class ObjectLoaderFormatSpecificLoaderSRecType : public ObjectLoaderFormatSpecificLoader {
public:
    void load(FileInterface* file, ObjectLoaderRawInterface* sink, bool verbose) override;
    const char* getFormatName() override { return "S-Record"; }
    void setLoaderParameter(const std::string& name, const std::string& value) override;

    bool newSectionOnS0 = true;
    bool sectionNameInS0 = true;
    bool newSectionOnS5 = false;
    bool newSectionOnS789 = false;

    // base + the first free decimal suffix; the names generated so far persist across loads.
    std::string makeUniqueSectionName(const std::string& base);

private:
    std::set<std::string> generatedNames_;
};

class ObjectLoaderFormatSpecificLoaderHexType : public ObjectLoaderFormatSpecificLoader {
public:
    void load(FileInterface* file, ObjectLoaderRawInterface* sink, bool verbose) override;
    const char* getFormatName() override { return "Intel-Hex"; }
};

class ObjectLoaderFormatSpecificLoaderVerilogType : public ObjectLoaderFormatSpecificLoader {
public:
    // Before it writes, the loader reads the rest of the file in blocks of this size for a line only
    // In files have (one that begins with ';' or '#').
    static constexpr size_t kLookAheadBlock = size_t(1) << 18;
    void load(FileInterface* file, ObjectLoaderRawInterface* sink, bool verbose) override;
    virtual int getRadix() = 0;
};

class ObjectLoaderFormatSpecificLoaderVerilogHexType : public ObjectLoaderFormatSpecificLoaderVerilogType {
public:
    const char* getFormatName() override { return "Verilog-Hex"; }
    int getRadix() override { return 16; }
};

class ObjectLoaderFormatSpecificLoaderCOFFType : public ObjectLoaderFormatSpecificLoader {
public:
    void load(FileInterface* file, ObjectLoaderRawInterface* sink, bool verbose) override;
    const char* getFormatName() override { return "COFF"; }
};

class ObjectLoaderFormatSpecificLoaderInType : public ObjectLoaderFormatSpecificLoader {
public:
    void load(FileInterface* file, ObjectLoaderRawInterface* sink, bool verbose) override;
    const char* getFormatName() override { return "VORTA 'in'-file"; }
};

// "1", "t", "T", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON", "true", "True", "TRUE" are true;
// anything else false.
bool parseLoaderBool(const std::string& value);

// "." + the file name's extension when the last '.' follows the first character of the last path
// component, else ".hex" (the section of the Intel-Hex and Verilog-Hex loaders).
std::string hexSectionName(const char* fileName);

// The section of an In file: the name from its last '.' on, "<none>" without one.
std::string inSectionName(const char* fileName);
// A file whose section is ".sym" is a symbol file, read by the In loader and no other format.
bool isSymbolFileName(const char* fileName);

void registerBuiltinFormatLoaders(ObjectLoader& loader);
