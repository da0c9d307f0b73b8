#pragma once
// Recording sinks and clients for the object loader tests, and helpers to run the tools that make
// and read real object files.

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "loaders/object_loader.h"

namespace looktest {

struct RawData {
    std::string section;
    uint64_t address;
    uint64_t size;
    std::vector<uint8_t> bytes; // empty when the call had no data
    bool hadData;
    uint32_t flags, type;
    bool operator==(const RawData& o) const {
        return section == o.section && address == o.address && size == o.size && bytes == o.bytes &&
               hadData == o.hadData && flags == o.flags && type == o.type;
    }
};

void PrintTo(const RawData& call, std::ostream* os);

struct Symbol {
    std::string name;
    uint64_t address, size;
    std::string section;
    uint32_t binding, type;
    bool operator<(const Symbol& o) const;
    bool operator==(const Symbol& o) const;
};

struct SourceRef {
    uint64_t address;
    std::string section, file;
    uint32_t line;
    bool operator==(const SourceRef& o) const {
        return address == o.address && section == o.section && file == o.file && line == o.line;
    }
};

// What a format loader reports, call by call.
class RecordingSink : public ObjectLoaderRawInterface {
public:
    void putRawData(const char* sectionName, uint64_t baseAddress, uint64_t size, const uint8_t* data,
                    uint32_t flags, uint32_t type) override;
    void putSymbol(const char* symbolName, uint64_t address, uint64_t size, const char* sectionName,
                   uint32_t binding, uint32_t type) override;
    void putProgramExecutionStartAddress(uint64_t address) override { starts.push_back(address); }
    void putSourceReference(uint64_t address, const char* sectionName, const char* fileName,
                            uint32_t lineNumber) override;
    void putSpecificObjectInfo(const char* key, const char* sectionName, const char* strValue,
                               uint64_t numValue, const void* anyValue) override;
    uint32_t getInterfaceRevision() const override { return 4; }

    // Only data calls that carry bytes (not the section declarations).
    std::vector<RawData> dataCalls() const;
    // Byte image of every data call (later calls overwrite earlier ones).
    std::map<uint64_t, uint8_t> memory() const;

    std::vector<RawData> raw;
    std::vector<Symbol> symbols;
    std::vector<uint64_t> starts;
    std::vector<SourceRef> references;
    std::vector<std::pair<std::string, std::string>> facts;
    // Bytes of zero-fill calls above this size are not copied (only counted).
    uint64_t copyLimit = 1u << 26;
};

struct Packet {
    uint32_t id;
    uint64_t address;
    std::vector<uint8_t> bytes;
    uint32_t mauBytes, flags, type;
};

// What the object loader hands its client.
class RecordingClient : public ObjectLoaderInterface {
public:
    void putPacket(uint32_t id, uint64_t address, const uint8_t* data, uint32_t mauBytes, uint32_t flags,
                   uint32_t type) override;
    void putSymbol(uint32_t id, const char* symbolName, uint64_t address, uint64_t size, uint32_t binding,
                   uint32_t type) override;
    void putProgramExecutionStartAddress(uint64_t address) override { starts.push_back(address); }
    void putSourceReference(uint32_t id, uint64_t address, const char* fileName,
                            uint32_t lineNumber) override;
    void putSpecificObjectInfo(uint32_t id, const char* key, const char* strValue, uint64_t numValue,
                               const void* anyValue) override;

    std::map<uint64_t, uint8_t> memory() const;

    bool copyBytes = true;
    std::vector<Packet> packets;
    struct ClientSymbol {
        uint32_t id;
        std::string name;
        uint64_t address, size;
        uint32_t binding, type;
    };
    std::vector<ClientSymbol> symbols;
    std::vector<uint64_t> starts;
    struct ClientRef {
        uint32_t id;
        uint64_t address;
        std::string file;
        uint32_t line;
    };
    std::vector<ClientRef> references;
    std::vector<std::pair<uint32_t, std::string>> facts; // id, "key=value"
};

std::vector<uint8_t> bytesOf(const std::string& text);

// A source whose reads fail (EIO, as a failing disk gives) once `good` bytes were read, and go on
// failing; it never reaches its end.  A read across that point gives the bytes before it.
class FailingFile : public MemoryFileInterface {
public:
    explicit FailingFile(const char* name = "failing", const std::string& content = "abcdef",
                         uint64_t good = 0)
        : MemoryFileInterface(name, bytesOf(content)), good_(good) {}
    size_t read(void* buffer, size_t length) override;

private:
    uint64_t good_;
};
std::vector<uint8_t> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Runs a command; fails the current test (and returns false) when it does not exit with 0.
bool run(const std::string& command);

// The blank-separated words of a tool's output line.
std::vector<std::string> words(const std::string& line);

} // namespace looktest
