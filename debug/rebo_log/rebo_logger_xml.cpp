#include "debug/rebo_log/rebo_logger_xml.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

namespace REBO2Logger {
namespace {

constexpr std::string_view kIndent = "    ";
constexpr char kHexDigits[] = "0123456789abcdef";

bool keptInName(char c, bool first) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') return true;
    // A name may not begin with a hyphen, a full stop or a digit.
    return !first && (c == '-' || c == '.' || (c >= '0' && c <= '9'));
}

// The text of one byte that is not written as it is; null for a byte that is.
const char* escapeOf(uint8_t byte, char (&buffer)[5]) {
    switch (byte) {
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '\'': return "&apos;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: break;
    }
    if (byte >= 0x20 && byte <= 0x7e) return nullptr;
    buffer[0] = '\\';
    buffer[1] = 'x';
    buffer[2] = kHexDigits[byte >> 4];
    buffer[3] = kHexDigits[byte & 0xf];
    buffer[4] = '\0';
    return buffer;
}

} // namespace

// ---- Environment ---------------------------------------------------------------------------------

XmlLogEnvironment::~XmlLogEnvironment() = default;

void XmlLogEnvironment::now(uint64_t& seconds, uint32_t& microseconds) const {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    seconds = uint64_t(tv.tv_sec);
    microseconds = uint32_t(tv.tv_usec);
}

std::string XmlLogEnvironment::localTime(uint64_t seconds) const {
    const std::time_t time = std::time_t(seconds);
    std::tm local{};
    char text[64] = "";
    if (::localtime_r(&time, &local)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

bool XmlLogEnvironment::hostName(std::string& name) const {
    char buffer[256] = "";
    const bool ok = ::gethostname(buffer, 255) == 0;
    buffer[255] = '\0';
    name = ok ? buffer : "";
    return ok;
}

uint32_t XmlLogEnvironment::processId() const {
    return uint32_t(::getpid());
}

uint32_t XmlLogEnvironment::threadId() const {
    return uint32_t(uint64_t(::pthread_self()));
}

const std::shared_ptr<const XmlLogEnvironment>& XmlLogEnvironment::system() {
    static const std::shared_ptr<const XmlLogEnvironment> instance = std::make_shared<XmlLogEnvironment>();
    return instance;
}

// ---- Construction --------------------------------------------------------------------------------

REBOLoggerXmlGenBase::REBOLoggerXmlGenBase(std::string logName, std::string version)
    : logName_(std::move(logName)), version_(std::move(version)), environment_(XmlLogEnvironment::system()) {
    // Codes 7 to 9 are errors of one parameter, the others general.
    static const char* const kFactoryErrors[] = {
        "REBOFACT_ERROR_OK",
        "REBOFACT_ERROR_GENERAL_ERROR",
        "REBOFACT_ERROR_NOT_IMPLEMENTED",
        "REBOFACT_ERROR_OUT_OF_MEMORY",
        "REBOFACT_ERROR_UNKNOWN_COMPONENT",
        "REBOFACT_ERROR_INSTANTIATION_FAILED",
        "REBOFACT_ERROR_INITIALIZATION_FAILED",
        "REBOFACT_ERROR_PARAMETER_TYPE_MISMATCH",
        "REBOFACT_ERROR_PARAMETER_VALUE_OUT_OF_RANGE",
        "REBOFACT_ERROR_PARAMETER_VALUE_INVALID",
        "REBOFACT_ERROR_UNKNOWN_PARAMETER_ID",
        "REBOFACT_ERROR_INVALID_ARGUMENT",
        "REBOFACT_ERROR_NOT_SUPPORTED",
        "REBOFACT_ERROR_INTERNAL_ERROR",
    };
    factoryErrorNames_.assign(std::begin(kFactoryErrors), std::end(kFactoryErrors));
}

REBOLoggerXmlGenBase::~REBOLoggerXmlGenBase() = default;

void REBOLoggerXmlGenBase::setEnvironment(std::shared_ptr<const XmlLogEnvironment> environment) {
    environment_ = environment ? std::move(environment) : XmlLogEnvironment::system();
}

void REBOLoggerXmlGenBase::setLookupTables(const LoggedNames* memSpaceNames, const LoggedNames* registerNames,
                                           const LoggedCacheInfos* cacheInfos) {
    memSpaceNames_ = memSpaceNames;
    registerNames_ = registerNames;
    cacheInfos_ = cacheInfos;
}

REBO2LoggerXmlGenRun::REBO2LoggerXmlGenRun(std::string logName)
    : REBOLoggerXmlGenRunBase(std::move(logName), "REBO 2.0") {}

REBO2LoggerXmlGenConnect::REBO2LoggerXmlGenConnect(std::string logName)
    : REBOLoggerXmlGenBase(std::move(logName), "REBO 2.0") {}

// ---- Low-level output ----------------------------------------------------------------------------

void REBOLoggerXmlGenBase::putName(std::string_view name) {
    if (name.empty()) {
        output_.write("emptyIdent");
        return;
    }
    for (size_t i = 0; i < name.size(); ++i) output_.put(keptInName(name[i], i == 0) ? name[i] : '_');
}

void REBOLoggerXmlGenBase::putEscaped(std::string_view text) {
    size_t plain = 0; // start of the run of bytes written as they are
    char buffer[5];
    for (size_t i = 0; i < text.size(); ++i) {
        const char* escaped = escapeOf(uint8_t(text[i]), buffer);
        if (!escaped) continue;
        output_.write(text.substr(plain, i - plain));
        output_.write(escaped);
        plain = i + 1;
    }
    output_.write(text.substr(plain));
}

void REBOLoggerXmlGenBase::putDecimal(uint64_t value) {
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    output_.write(std::string_view(text, size_t(result.ptr - text)));
}

void REBOLoggerXmlGenBase::putHex(uint64_t value, int width) {
    char text[16];
    int digits = 0;
    do {
        text[15 - digits++] = kHexDigits[value & 0xf];
        value >>= 4;
    } while (value != 0);
    output_.write("0x");
    for (int i = digits; i < width; ++i) output_.put('0');
    output_.write(std::string_view(text + 16 - digits, size_t(digits)));
}

std::string REBOLoggerXmlGenBase::escapeChar(uint8_t byte) {
    char buffer[5];
    const char* escaped = escapeOf(byte, buffer);
    return escaped ? std::string(escaped) : std::string(1, char(byte));
}

std::string REBOLoggerXmlGenBase::escapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) out += escapeChar(uint8_t(c));
    return out;
}

std::string REBOLoggerXmlGenBase::elementName(std::string_view name) {
    if (name.empty()) return "emptyIdent";
    std::string out(name);
    for (size_t i = 0; i < out.size(); ++i)
        if (!keptInName(out[i], i == 0)) out[i] = '_';
    return out;
}

std::string REBOLoggerXmlGenBase::elapsedTime() const {
    uint64_t seconds = 0;
    uint32_t microseconds = 0;
    environment_->now(seconds, microseconds);
    const int64_t now = int64_t(seconds) * 1000000 + microseconds;
    const int64_t start = int64_t(startSeconds_) * 1000000 + startMicroseconds_;
    // A wall clock set back is shown as no time passed, never as a negative time.
    const uint64_t elapsed = now > start ? uint64_t(now - start) : 0;
    char text[40];
    std::snprintf(text, sizeof text, "%llu.%06u s", static_cast<unsigned long long>(elapsed / 1000000),
                  unsigned(elapsed % 1000000));
    return text;
}

std::string REBOLoggerXmlGenBase::rootClosingTag() const {
    return rootClosing_;
}

// ---- The frame -----------------------------------------------------------------------------------

void REBOLoggerXmlGenBase::setKeepFileValid(bool keep) {
    keepFileValid_ = keep;
}

void REBOLoggerXmlGenBase::openLog() {
    callCounter_ = 0;
    depth_ = 0;
    const std::string base = logName_ + "-" + std::to_string(environment_->processId());
    const std::string fileName = base + ".xml";
    fileName_ = fileName;
    rootName_ = elementName(base);
    rootClosing_ = "</" + rootName_ + ">\n";
    lastTrailer_.clear();
    trailerCallPart_ = 0;
    savedPosition_ = 0;

    errno = 0;
    if (!output_.open(fileName)) {
        const int error = errno;
        std::cerr << "REBOLogger: Unable to open logfile \"" << fileName << "\"." << std::endl;
        if (error != 0) std::cerr << "    Error given by OS: " << std::strerror(error) << std::endl;
    }

    output_.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<");
    output_.write(rootName_);
    output_.write("\n time=\"");
    environment_->now(startSeconds_, startMicroseconds_);
    putEscaped(environment_->localTime(startSeconds_));
    output_.write("\"\n REBO_version=\"");
    putEscaped(version_);
    output_.write("\"\n hostname=\"");
    std::string host;
    const bool hostKnown = environment_->hostName(host);
    putEscaped(host);
    if (!hostKnown) output_.put('*');
    output_.write("\"\n OS=\"Linux\">\n");
    depth_ = 1;
    writeTrailer(true, "");
}

void REBOLoggerXmlGenBase::closeLog() {
    if (keepFileValid_) {
        // A call still in the target keeps its end tag; only the root's is written again.
        output_.seek(savedPosition_ + trailerCallPart_);
        if (trailerCallPart_ > 0 && depth_ > 1) depth_ = 1;
        trailerCallPart_ = 0;
    }
    writeTrailer(true, "");
    if (!keepFileValid_) output_.write(rootClosing_);
    output_.close();
}

void REBOLoggerXmlGenBase::writeTrailer(bool atRoot, std::string_view name) {
    std::string trailer;
    trailerCallPart_ = 0;
    if (keepFileValid_) {
        savedPosition_ = output_.position();
        if (!atRoot) {
            // The open call and the root are both closed, so that a reader takes the file as it is.
            trailer.append(kIndent).append("</").append(elementName(name)).append(">\n");
            trailerCallPart_ = trailer.size();
        }
        trailer += rootClosing_;
    }
    lastTrailer_ = std::move(trailer);
    output_.write(lastTrailer_);
    output_.cutHere();
}

void REBOLoggerXmlGenBase::enterCall(std::string_view name) {
    if (lastTrailer_ == rootClosing_) {
        if (keepFileValid_) output_.seek(savedPosition_);
    } else if (keepFileValid_) {
        // The call in the target keeps its end tag; what follows replaces the root's.
        savedPosition_ += trailerCallPart_;
        output_.seek(savedPosition_);
    }
    trailerCallPart_ = 0;
    if (depth_ > 1) {
        closeElement(currentCall_);
        writeComment("Call " + std::to_string(callCounter_) + " (\"" + currentCall_ + "\") interrupted");
    }
    currentCall_.assign(name);
    callOpen_ = true;
}

void REBOLoggerXmlGenBase::reopenCallElement(uint32_t callNum, std::string_view name) {
    writeIndent(true);
    output_.put('<');
    putName(name);
    output_.write(" call_num=\"");
    putDecimal(callNum);
    output_.write("\">\n");
    ++depth_;
}

std::string REBOLoggerXmlGenBase::returnFromCall(uint32_t callNum, std::string_view name) {
    if (keepFileValid_) output_.seek(savedPosition_);
    trailerCallPart_ = 0;
    if (callNum != callCounter_) {
        if (callOpen_) {
            closeElement(currentCall_);
            if (keepFileValid_) savedPosition_ = output_.position();
        }
        writeComment("Continuing call " + std::to_string(callNum) + " (\"" + std::string(name) + "\")");
        reopenCallElement(callNum, name);
    } else if (!callOpen_) {
        reopenCallElement(callNum, name);
    }
    writeElapsedTime("return_time", true);
    callOpen_ = false;
    return std::string(name);
}

void REBOLoggerXmlGenBase::writeElapsedTime(std::string_view name, bool asElement) {
    const std::string time = elapsedTime();
    if (asElement) {
        writeIndent(true);
        output_.put('<');
        output_.write(name);
        output_.put('>');
        putEscaped(time);
        output_.write("</");
        output_.write(name);
        output_.write(">\n");
    } else {
        writeIndent(false);
        output_.put(' ');
        output_.write(name);
        output_.write("=\"");
        output_.write(time);
        output_.put('"');
    }
}

void REBOLoggerXmlGenBase::writeTag(std::string_view name, bool opening, bool lineEnd) {
    writeIndent(opening);
    if (opening) {
        output_.put('<');
        putName(name);
        output_.put('>');
        ++depth_;
    } else {
        output_.write("</");
        putName(name);
        output_.put('>');
        if (depth_ > 0) --depth_;
    }
    if (lineEnd) output_.put('\n');
}

void REBOLoggerXmlGenBase::openCallElement(std::string_view name) {
    writeIndent(true);
    output_.put('<');
    putName(name);
    output_.write(" call_num=\"");
    putDecimal(callCounter_);
    output_.put('"');
    writeElapsedTime("call_time", false);
    output_.write(">\n");
    ++depth_;
}

void REBOLoggerXmlGenBase::closeInlineElement(std::string_view name) {
    output_.write("</");
    putName(name);
    output_.write(">\n");
    if (depth_ > 0) --depth_;
}

void REBOLoggerXmlGenBase::writeIndent(bool opening) {
    uint32_t levels = opening ? depth_ : (depth_ > 0 ? depth_ - 1 : 0);
    while (levels-- > 0) output_.write(kIndent);
}

void REBOLoggerXmlGenBase::writeNull(std::string_view name) {
    writeTag(name, true, false);
    output_.write("NULL");
    closeInlineElement(name);
}

void REBOLoggerXmlGenBase::writePointer(std::string_view name, const void* pointer) {
    if (!pointer) {
        writeNull(name);
        return;
    }
    writeTag(name, true, false);
    putHex(uint64_t(reinterpret_cast<uintptr_t>(pointer)), 16);
    closeInlineElement(name);
}

void REBOLoggerXmlGenBase::incrementCallNumber() {
    ++callCounter_;
}

uint32_t REBOLoggerXmlGenBase::callNumber() {
    return callCounter_;
}

void REBOLoggerXmlGenBase::closeElement(std::string_view name) {
    writeTag(name, false, true);
}

void REBOLoggerXmlGenBase::writeComment(std::string_view text) {
    if (keepFileValid_) output_.seek(savedPosition_);
    writeIndent(false);
    output_.write("\n<!-- ");
    output_.write(text);
    output_.write(" -->\n\n");
    output_.flush();
}

void REBOLoggerXmlGenBase::writeNote(std::string_view text) {
    writeIndent(true);
    output_.write("<!-- ");
    output_.write(text);
    output_.write(" -->\n");
}

void REBOLoggerXmlGenRunBase::openCallElement(std::string_view name) {
    openCallElementWithThread(name, 0);
}

void REBOLoggerXmlGenRunBase::openCallElementWithThread(std::string_view name, uint64_t disassemblerAddress) {
    writeIndent(true);
    ++depth_;
    output_.put('<');
    putName(name);
    output_.write(" call_num=\"");
    putDecimal(callCounter_);
    output_.write("\"\n");
    writeElapsedTime("call_time", false);
    output_.put('\n');
    writeIndent(false);
    output_.write(" threadId=\"");
    putDecimal(environment_->threadId());
    output_.put('"');
    if (disassemblerAddress != 0) {
        output_.write(" disassembler_address=\"");
        putHex(disassemblerAddress, 16);
        output_.put('"');
    }
    output_.write(">\n");
}

uint32_t REBOLoggerXmlGenRunBase::beginCall(std::string_view name) {
    enterCall(name);
    ++callCounter_;
    openCallElement(name);
    return callCounter_;
}

// ---- Plain value writers -------------------------------------------------------------------------

void REBOLoggerXmlGenBase::writeUnsigned(std::string_view name, uint64_t value) {
    writeTag(name, true, false);
    putDecimal(value);
    closeInlineElement(name);
}

void REBOLoggerXmlGenBase::writeUnsignedOrNull(std::string_view name, const uint32_t* value) {
    writeOrNull(name, value, &REBOLoggerXmlGenBase::writeUnsigned);
}

void REBOLoggerXmlGenBase::writeBool(std::string_view name, bool value) {
    writeTag(name, true, false);
    output_.write(value ? "true" : "false");
    closeInlineElement(name);
}

void REBOLoggerXmlGenBase::writeBoolOrNull(std::string_view name, const bool* value) {
    writeOrNull(name, value, &REBOLoggerXmlGenBase::writeBool);
}

void REBOLoggerXmlGenBase::writeString(std::string_view name, std::string_view text) {
    writeTag(name, true, false);
    putEscaped(text);
    closeInlineElement(name);
}

void REBOLoggerXmlGenBase::writeCString(std::string_view name, const char* text) {
    if (text)
        writeString(name, text);
    else
        writeNull(name);
}

void REBOLoggerXmlGenBase::writeHex(std::string_view name, uint64_t value, int width) {
    writeTag(name, true, false);
    putHex(value, width);
    closeInlineElement(name);
}

void REBOLoggerXmlGenBase::writeBytes16(std::string_view name, const uint8_t* bytes) {
    if (!bytes) {
        writeNull(name);
        return;
    }
    char text[36];
    size_t n = 0;
    for (int i = 15; i >= 0; --i) {
        text[n++] = kHexDigits[bytes[i] >> 4];
        text[n++] = kHexDigits[bytes[i] & 0xf];
        if (i % 4 == 0) text[n++] = ' ';
    }
    writeTag(name, true, false);
    output_.write(std::string_view(text, n));
    closeInlineElement(name);
}

namespace {

// A set of flags as PREFIX and its items, in braces when more than one bit is set: the words of the
// named bits in bit order, then the bits above them shifted down, in hexadecimal.
template <size_t N> std::string flagSetText(const char* prefix, const char* const (&words)[N], unsigned flags) {
    if (flags == 0) return {};
    const bool several = (flags & (flags - 1)) != 0;
    std::string text = prefix;
    if (several) text += '{';
    const char* separator = "";
    for (unsigned bit = 0; bit < N; ++bit) {
        if (!(flags & (1u << bit))) continue;
        text.append(separator).append(words[bit]);
        separator = ", ";
    }
    if ((flags >> N) != 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", flags >> N);
        text.append(separator).append(hex);
    }
    if (several) text += '}';
    return text;
}

} // namespace

std::string REBOLoggerXmlGenBase::bptTriggerText(unsigned flags) {
    static const char* const kBits[] = {"READ", "WRITE", "MODIFY"};
    return flagSetText("REBO_BPT_TRIGGER_ON_", kBits, flags);
}

std::string REBOLoggerXmlGenBase::handledBreakpointsText(unsigned set) {
    static const char* const kBits[] = {"PROGRAM", "MEMORY", "REGISTER", "INST_STEP", "PROGRAM_RANGE", "EXCEPTION"};
    return flagSetText("REBO_TARGET_FEATURE_BPT_", kBits, set);
}

void REBOLoggerXmlGenBase::writeBptTriggerType(std::string_view name, unsigned flags) {
    writeString(name, bptTriggerText(flags));
}

void REBOLoggerXmlGenBase::writeEndianness(std::string_view name, uint8_t endianness) {
    static const char* const kNames[] = {"mono", "LE", "BE"};
    if (endianness < 3) {
        writeString(name, kNames[endianness]);
        return;
    }
    writeHex(name, endianness, 8);
}

void REBOLoggerXmlGenBase::writeBoolArray(std::string_view name, const bool* values, uint32_t count) {
    writeTag(name, true, true);
    if (!values) {
        writeNull("bool_array");
    } else {
        for (uint32_t i = 0; i < count; ++i) writeBool("bool_array", values[i]);
    }
    writeTag(name, false, true);
}

void REBOLoggerXmlGenBase::writeCharArray(std::string_view name, const char* values, uint32_t count) {
    writeTag(name, true, true);
    if (!values) {
        writeNull("string");
    } else {
        for (uint32_t i = 0; i < count; ++i) writeString(name, std::string_view(values + i, 1));
    }
    writeTag(name, false, true);
}

} // namespace REBO2Logger
