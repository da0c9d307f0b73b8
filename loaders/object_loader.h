#pragma once
// The object loader: turns one object file of any supported format into calls on a client
// (packets placed in address spaces, symbols, source references, format facts and the start
// address).  It tries its format loaders in a fixed order until one accepts the file, decides the
// address space of every section, masks addresses and cuts the data into packets.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "loaders/loader_file.h"
#include "loaders/object_loader_error.h"

struct ObjectLoaderAddressSpace {
    uint32_t id;
    uint32_t bytesPerMau;
    uint32_t addressUnitsPerMau;
    uint32_t addressWidth; // 64 or more: no masking
    const char* name;
    uint64_t reserved; // carried, not read by the loaders
};

struct ObjectLoaderSectionMapping {
    const char* sectionPattern; // glob style
    uint32_t addressSpaceIndex;
    bool ignore;
};

// Given by the creator, not owned; must outlive the ObjectLoader.
struct ObjectLoaderMemoryDescription {
    uint32_t numAddressSpaces;
    ObjectLoaderAddressSpace* addressSpaces;
    uint32_t numSectionMappings;
    ObjectLoaderSectionMapping* sectionMappings; // in priority order
    uint32_t defaultAddressSpaceIndex;
};

// What format loaders report while parsing.  flags/type of raw data and binding/type of symbols
// carry ELF values: flags 0x1 writable, 0x2 allocated, 0x4 executable; type 1 program data, 8 zero
// fill; binding 0 local, 1 global; symbol type 0 none, 1 object, 2 function.
class ObjectLoaderRawInterface {
public:
    virtual ~ObjectLoaderRawInterface() = default;
    virtual void putRawData(const char* sectionName, uint64_t baseAddress, uint64_t size, const uint8_t* data,
                            uint32_t flags, uint32_t type) = 0;
    virtual void putSymbol(const char* symbolName, uint64_t address, uint64_t size, const char* sectionName,
                           uint32_t binding, uint32_t type) = 0;
    virtual void putProgramExecutionStartAddress(uint64_t address) = 0;
    virtual void putSourceReference(uint64_t address, const char* sectionName, const char* fileName,
                                    uint32_t lineNumber) = 0;
    virtual void putSpecificObjectInfo(const char* key, const char* sectionName, const char* strValue,
                                       uint64_t numValue, const void* anyValue) = 0;
    virtual uint32_t getInterfaceRevision() const = 0;
    // Memory the image describes as zeros (type 8).  By default handed to putRawData as blocks of
    // zeros; a sink that can take a range as one call overrides it.
    virtual void putZeroFill(const char* sectionName, uint64_t baseAddress, uint64_t size, uint32_t flags,
                             uint32_t type);
};

// The loader's client.  Pointers are valid only during the call.
class ObjectLoaderInterface {
public:
    virtual void putPacket(uint32_t id, uint64_t address, const uint8_t* data, uint32_t mauBytes,
                           uint32_t flags, uint32_t type) = 0;
    virtual void putSymbol(uint32_t id, const char* symbolName, uint64_t address, uint64_t size,
                           uint32_t binding, uint32_t type) = 0;
    virtual void putProgramExecutionStartAddress(uint64_t address) = 0;
    virtual void putSourceReference(uint32_t id, uint64_t address, const char* fileName,
                                    uint32_t lineNumber) = 0;
    virtual void putSpecificObjectInfo(uint32_t id, const char* key, const char* strValue, uint64_t numValue,
                                       const void* anyValue) = 0;
    // Zeros over [address, address + mauBytes).  By default packets of zeros through putPacket; a
    // client that can clear a range without a buffer overrides it.
    virtual void putZeros(uint32_t id, uint64_t address, uint64_t mauBytes, uint32_t flags, uint32_t type);
    virtual ~ObjectLoaderInterface() = default;
};

// Options of the ELF loader that decide what the database does with the debug sections it took.
struct ObjectLoaderElfDebugOptions {
    int tryToLoadExtLineInfo;
    bool loadDWARFDebugInfo;
    bool putLineInfoIntoSimulator;
    bool verbose;
    uint32_t extendedLineShift; // from the symbol "debug_line_ext_shift_value__", else 0
};

struct ObjectLoaderSourceLine {
    uint64_t address;
    std::string fileName;
    uint32_t lineNumber;
};

// Where the ELF loader hands debug information (symbol tables, DWARF and COFF line sections) to a
// debug-information database.  The object loader holds none unless its creator attaches one; the
// ELF loader then keeps no debug section and reports symbols to the client only.
class ObjectLoaderDebugInfoInterface {
public:
    virtual ~ObjectLoaderDebugInfoInterface() = default;
    // Once per ELF image, before its sections are walked.
    virtual void beginElfImage(uint32_t machine, bool bigEndian, unsigned addressSize) = 0;
    // True when the database takes the named debug section; its bytes then follow through
    // putDebugSection (a later section of the same name replaces the earlier).
    virtual bool wantsDebugSection(const std::string& name) = 0;
    virtual void putDebugSection(const std::string& name, const uint8_t* data, uint64_t size) = 0;
    // Function symbols as the options select them, under their recorded (prefixed) names.
    virtual void putFunction(const std::string& recordedName, uint64_t start, uint64_t end) = 0;
    virtual void putSectionSymbol(const std::string& name, uint64_t start, uint64_t end) = 0;
    // FILE symbols of an image with a COFF ".line" section.
    virtual void putFileSymbol(const std::string& name, uint32_t symbolIndex) = 0;
    // After the last section: the database builds its tables from what it received and answers
    // the line entries (in address order) that go to the simulator when the options ask for them.
    virtual std::vector<ObjectLoaderSourceLine> endElfImage(const ObjectLoaderElfDebugOptions& options) = 0;
};

class ObjectLoader;

class ObjectLoaderFormatSpecificLoader {
public:
    virtual void load(FileInterface* file, ObjectLoaderRawInterface* sink, bool verbose) = 0;
    virtual const char* getFormatName() = 0;
    // Default: "loader '<name>': loader does not accept parameters".
    virtual void setLoaderParameter(const std::string& name, const std::string& value);
    virtual ~ObjectLoaderFormatSpecificLoader() = default;
    // True leaves the format out of the list in the not-recognised message.
    virtual bool isUnlisted() { return false; }

    ObjectLoader* objectLoader() const { return objectLoader_; }
    void setObjectLoader(ObjectLoader* loader) { objectLoader_ = loader; }

private:
    ObjectLoader* objectLoader_ = nullptr;
};

// Verbose flag bits.
enum : uint32_t {
    OBJECT_LOADER_VERBOSE_GENERAL = 0x1,
    OBJECT_LOADER_VERBOSE_SYMBOLS = 0x2,
    OBJECT_LOADER_VERBOSE_SOURCE_REFERENCES = 0x4,
    OBJECT_LOADER_VERBOSE_START_ADDRESS = 0x8,
    OBJECT_LOADER_VERBOSE_RAW_DATA = 0x10,
    OBJECT_LOADER_VERBOSE_PACKETS = 0x20,
    OBJECT_LOADER_VERBOSE_HEX_DUMP = 0x40,
    OBJECT_LOADER_VERBOSE_FORMAT_LOADERS = 0x80,
    OBJECT_LOADER_VERBOSE_OBJECT_INFO = 0x100,
};

class ObjectLoader : public ObjectLoaderRawInterface {
public:
    // Largest packet handed to the client with chunking on.
    static constexpr uint64_t kChunkSize = 0x40000000;

    // description may be null (one byte-addressed 64-bit space "default"); client may be null.
    // Throws std::invalid_argument for a description that cannot be used.
    ObjectLoader(ObjectLoaderMemoryDescription* description, ObjectLoaderInterface* client);
    ~ObjectLoader() override;
    ObjectLoader(const ObjectLoader&) = delete;
    ObjectLoader& operator=(const ObjectLoader&) = delete;

    void registerObjectLoaderFormatSpecificLoader(ObjectLoaderFormatSpecificLoader* loader);
    void registerObjectLoaderFormatSpecificLoader(ObjectLoaderFormatSpecificLoader* loader,
                                                  bool takeOwnership, bool append);
    void setLoaderParameter(const std::string& loaderName, const std::string& name, const std::string& value);
    void load(FileInterface* file);
    void loadFile(const char* fileName);
    ObjectLoaderFormatSpecificLoader* findFormatSpecificLoader(const std::string& name);
    void setVerboseFlags(int flags) { verbose_ = static_cast<uint32_t>(flags); }
    uint32_t verboseFlags() const { return verbose_; }
    const ObjectLoaderAddressSpace* findAddressSpace(uint32_t id) const;

    // The debug-information database that the ELF loader fills; null unless attached.
    void setDebugInfo(ObjectLoaderDebugInfoInterface* debugInfo) { debugInfo_ = debugInfo; }
    ObjectLoaderDebugInfoInterface* debugInfo() const { return debugInfo_; }

    void putRawData(const char* sectionName, uint64_t baseAddress, uint64_t size, const uint8_t* data,
                    uint32_t flags, uint32_t type) override;
    void putSymbol(const char* symbolName, uint64_t address, uint64_t size, const char* sectionName,
                   uint32_t binding, uint32_t type) override;
    void putProgramExecutionStartAddress(uint64_t address) override;
    void putSourceReference(uint64_t address, const char* sectionName, const char* fileName,
                            uint32_t lineNumber) override;
    void putSpecificObjectInfo(const char* key, const char* sectionName, const char* strValue,
                               uint64_t numValue, const void* anyValue) override;
    uint32_t getInterfaceRevision() const override { return 4; }
    // With packet chunking on and no per-packet printing, the range goes to the client's putZeros.
    void putZeroFill(const char* sectionName, uint64_t baseAddress, uint64_t size, uint32_t flags,
                     uint32_t type) override;

    // The address space of a section (null: none), decided once per name and cached.  `data`: asked
    // for the section's data; a symbol's or reference's question (flags 0) leaves the choice by the
    // alloc bit to the data.
    const ObjectLoaderAddressSpace* resolveSectionAddressSpace(const char* sectionName, uint32_t flags,
                                                               bool data = true);
    void setParametersFromEnvironment(const std::string& variable, const std::string& loaderName);

    static uint64_t addressMask(const ObjectLoaderAddressSpace& space);
    // Up to 16 bytes as "41 42 43 44  0A :ABCD."; more bytes add " ..." after the sixteenth.
    static std::string hexPreview(const uint8_t* data, uint64_t size);

private:
    void hexDump(uint64_t address, const uint8_t* data, uint64_t size) const;
    // The format loader's load, with its small pieces of data gathered (see Run).
    void loadGathered(ObjectLoaderFormatSpecificLoader* loader, FileInterface* file, bool verbose);
    // Hands the gathered run to the client, if there is one.
    void flushRun();

    // While a format loader runs with packet chunking, the small pieces of data it reports (a
    // text record, a word) that follow on from each other go to the client as one packet.
    struct Run {
        const ObjectLoaderAddressSpace* space = nullptr;
        uint64_t address = 0;
        uint32_t flags = 0;
        uint32_t type = 0;
        std::vector<uint8_t> bytes;
    };
    Run run_;
    bool gathering_ = false;
    // The format loader being tried reported something: a refusal after that is an error.
    bool reported_ = false;

    std::vector<ObjectLoaderFormatSpecificLoader*> tryList_;
    std::vector<ObjectLoaderFormatSpecificLoader*> ownedList_;
    ObjectLoaderMemoryDescription* description_;
    uint32_t verbose_ = 0;
    ObjectLoaderInterface* client_;
    std::map<std::string, const ObjectLoaderAddressSpace*> sectionCache_;
    // What symbols and references of a section were given before its data decided it.
    std::map<std::string, const ObjectLoaderAddressSpace*> askedWithoutData_;
    // The section asked for last and its space (first: whether there is one).
    std::string lastSection_;
    std::pair<bool, const ObjectLoaderAddressSpace*> lastSpace_{false, nullptr};
    uint64_t addressMask_ = ~0ull;
    const ObjectLoaderAddressSpace* defaultSpace_ = nullptr;
    bool chunking_ = false;
    ObjectLoaderDebugInfoInterface* debugInfo_ = nullptr;
};
