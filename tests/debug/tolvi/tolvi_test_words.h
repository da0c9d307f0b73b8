#pragma once
// Helpers the Tolvi protocol tests share: message words from JSON text and back, hex texts for the
// Python oracle, and a capture of the log.

#include "debug/tolvi/tolvi_json_parser.h"
#include "debug/tolvi/tolvi_json_text.h"
#include "debug/tolvi/tolvi_logger.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace tolvitest {

using Words = std::vector<uint64_t>;

// The ids of the serving and the calling instance in the service tests' connections.
constexpr uint64_t kServerId = 2;
constexpr uint64_t kClientId = 3;
// All bits set: "none" for ids and indexes.
constexpr uint64_t kAllOnes = ~uint64_t(0);
constexpr uint64_t kNone = kAllOnes;

// The command that runs the Python oracle of the protocol's texts and numbers.
inline std::string oracle() {
    return vltest::python() + " " + vltest::shellQuote(vltest::sourceDir() + "/tests/debug/tolvi/tolvi_oracle.py");
}

inline std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string fromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

inline uint64_t bitsOf(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

inline Words parse(const std::string& json) {
    tolvi::r0main::TolviU64Buffer buf;
    tolvi::r0main::parseJsonIntoU64Json(json, &buf);
    return Words(buf.begin, buf.end);
}

// The words printed in one of the text formats; the printer's result goes to *result.
inline std::string text(const Words& words, int format, int* result = nullptr) {
    std::ostringstream os;
    int r = tolvi::r0main::printU64JsonText(format, words.data(), words.size(), os);
    if (result) *result = r;
    return os.str();
}

inline std::string readable(const uint64_t* begin, const uint64_t* end) {
    std::ostringstream os;
    tolvi::r0main::printU64JsonText(tolvi::r0main::Readable, begin, uint64_t(end - begin), os);
    return os.str();
}

// Captures every log line of the process while it lives.
struct LogCapture {
    std::ostringstream text;
    LogCapture() { tolvi::r0main::TolviLogger::setSink(&text); }
    ~LogCapture() { tolvi::r0main::TolviLogger::setSink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    size_t lines() const {
        const std::string s = text.str();
        return size_t(std::count(s.begin(), s.end(), '\n'));
    }
};

} // namespace tolvitest
