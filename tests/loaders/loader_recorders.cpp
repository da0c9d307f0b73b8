/*
 * Stores what format loaders and the object loader report, in call order, so that tests can
 * compare it after the load. Payload bytes are copied during the call, which lets a test look at
 * them once the loader's buffer is gone. The memory() methods replay the stored calls into an
 * address-to-byte map. The rest supplies input: a file whose reads fail at a chosen point, and
 * helpers for bytes, commands and tool output.
 */
#include "tests/loaders/loader_recorders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <tuple>

#include "tests/support/temp_dir.h"

namespace looktest {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in RawData's namespace. It
// shows the size in place of the bytes and sets the stream back to decimal before the flags.
void PrintTo(const RawData& call, std::ostream* os) {
    *os << "{" << call.section << " @0x" << std::hex << call.address << " size 0x" << call.size << std::dec
        << (call.hadData ? " data" : " no data") << " flags " << call.flags << " type " << call.type << "}";
}

// Compares the same fields in the same order as operator==, so two symbols are equal exactly when
// neither sorts before the other. Keep the two lists alike when a field is added.
bool Symbol::operator<(const Symbol& o) const {
    return std::tie(name, address, size, section, binding, type) <
           std::tie(o.name, o.address, o.size, o.section, o.binding, o.type);
}

bool Symbol::operator==(const Symbol& o) const {
    return std::tie(name, address, size, section, binding, type) ==
           std::tie(o.name, o.address, o.size, o.section, o.binding, o.type);
}

void RecordingSink::putRawData(const char* sectionName, uint64_t baseAddress, uint64_t size,
                               const uint8_t* data, uint32_t flags, uint32_t type) {
    // A null section name is stored as "(null)", because building a std::string from a null
    // pointer is undefined.
    RawData call{sectionName ? sectionName : "(null)", baseAddress, size, {}, data != nullptr, flags, type};
    // Above copyLimit the bytes stay empty while size and hadData keep what was reported, so empty
    // bytes do not mean that there was no data.
    if (data && size <= copyLimit) call.bytes.assign(data, data + size);
    raw.push_back(std::move(call));
}

void RecordingSink::putSymbol(const char* symbolName, uint64_t address, uint64_t size,
                              const char* sectionName, uint32_t binding, uint32_t type) {
    symbols.push_back({symbolName, address, size, sectionName ? sectionName : "(null)", binding, type});
}

void RecordingSink::putSourceReference(uint64_t address, const char* sectionName, const char* fileName,
                                       uint32_t lineNumber) {
    references.push_back(
        {address, sectionName ? sectionName : "(null)", fileName ? fileName : "(null)", lineNumber});
}

void RecordingSink::putSpecificObjectInfo(const char* key, const char* sectionName, const char* strValue,
                                          uint64_t, const void*) {
    // Expects facts about the whole object: one tied to a section fails the running test. The
    // numeric and untyped values are not recorded.
    EXPECT_EQ(sectionName, nullptr);
    facts.emplace_back(key, strValue ? strValue : "(null)");
}

std::vector<RawData> RecordingSink::dataCalls() const {
    std::vector<RawData> calls;
    // Selects by hadData, so a call too large to be copied is still listed, with empty bytes.
    for (const RawData& call : raw)
        if (call.hadData) calls.push_back(call);
    return calls;
}

std::map<uint64_t, uint8_t> RecordingSink::memory() const {
    std::map<uint64_t, uint8_t> image;
    // Replaying in call order decides overlaps: bytes 1 2 at 0x100 and then 9 at 0x101 leave 1 and
    // 9. Calls without copied bytes add nothing, and gaps have no entry.
    for (const RawData& call : raw)
        for (size_t i = 0; i < call.bytes.size(); ++i)
            image[call.address + i] = call.bytes[i];
    return image;
}

void RecordingClient::putPacket(uint32_t id, uint64_t address, const uint8_t* data, uint32_t mauBytes,
                                uint32_t flags, uint32_t type) {
    Packet packet{id, address, {}, mauBytes, flags, type};
    // With copyBytes off the data pointer is never read, which lets a test pass a huge region at
    // no cost in memory.
    if (copyBytes) packet.bytes.assign(data, data + mauBytes);
    packets.push_back(std::move(packet));
}

void RecordingClient::putSymbol(uint32_t id, const char* symbolName, uint64_t address, uint64_t size,
                                uint32_t binding, uint32_t type) {
    symbols.push_back({id, symbolName, address, size, binding, type});
}

void RecordingClient::putSourceReference(uint32_t id, uint64_t address, const char* fileName,
                                         uint32_t lineNumber) {
    references.push_back({id, address, fileName, lineNumber});
}

void RecordingClient::putSpecificObjectInfo(uint32_t id, const char* key, const char* strValue, uint64_t,
                                            const void*) {
    facts.emplace_back(id, std::string(key) + "=" + (strValue ? strValue : "(null)"));
}

std::map<uint64_t, uint8_t> RecordingClient::memory() const {
    std::map<uint64_t, uint8_t> image;
    // Merges all packets whatever their id, and places byte i at address + i. The image is
    // therefore meaningful for one address space in which an address stands for one byte.
    for (const Packet& packet : packets)
        for (size_t i = 0; i < packet.bytes.size(); ++i)
            image[packet.address + i] = packet.bytes[i];
    return image;
}

std::vector<uint8_t> bytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

size_t FailingFile::read(void* buffer, size_t length) {
    // Like a file's reader that reads on until an error: the bytes before it, and the error's errno.
    const uint64_t at = static_cast<uint64_t>(tell());
    // The comparison comes first so that the unsigned subtraction cannot wrap. With good_ 4,
    // position 3 and length 4, one byte is read and the shortfall sets EIO.
    const size_t count = at < good_ ? static_cast<size_t>(std::min<uint64_t>(length, good_ - at)) : 0;
    const size_t got = count ? MemoryFileInterface::read(buffer, count) : 0;
    if (got < length) errno = EIO;
    return got;
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators take every byte, blanks included. A file that cannot be opened gives
    // an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool run(const std::string& command) {
    vltest::CommandResult result = vltest::runCommand(command);
    // A non-fatal check, so the test runs on after a failed command; callers that need its result
    // must look at the returned value.
    EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
    return result.status == 0;
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> result;
    // Extraction skips runs of whitespace, so no empty words arise and a blank line gives an empty
    // vector.
    for (std::string word; in >> word;)
        result.push_back(word);
    return result;
}

} // namespace looktest
