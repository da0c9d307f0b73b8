#include "debug/tolvi/transport/tolvi_connection_parameters.h"

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_text.h"

#include <cstring>

namespace tolvi {
namespace impl {

using namespace r0main;

namespace {

[[noreturn]] void fail(int32_t code, const std::string& message) {
    throw TolviErrorExceptionString(code, message, std::string());
}

} // namespace

const char* const kTolviConnectionHelpText =
    "Supported connection types:\n"
    "tcpserver[,port=PORT][,endport=ENDPORT][,allowRemote]\n"
    "  Start TCP server on the first free port in the range [PORT..ENDPORT]. Default for PORT is 7100. "
    "Default for "
    "ENDPORT is PORT + 63. Only local connections are allowed, unless allowRemote is specified.\n"
    "\n"
    "socketfd=FD\n"
    "  Use socket file descriptor FD as an established UNIX domain socket connection.\n"
    "\n"
    "General parameters:\n"
    "  verbose=N: Increase verbose level of TolviTcpServer to level N (0..3).\n";

void TolviConnectionParameters::parse(const std::string& text, char separator) {
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find(separator, begin);
        if (end == std::string::npos) end = text.size();
        const std::string piece = text.substr(begin, end - begin);
        begin = end + 1;
        if (piece.empty()) continue;
        const size_t eq = piece.find('=');
        const std::string name = trim(piece.substr(0, eq));
        const std::string value = eq == std::string::npos ? defaultValue : trim(piece.substr(eq + 1));
        if (name.empty())
            fail(E_syntax_error,
                 "Parameter name in parameter assignment must not be empy (got '" + piece + "')");
        values[name] = value;
        unread.insert(name);
    }
}

uint64_t TolviConnectionParameters::getUint(const std::string& name, uint64_t defaultTextValue) {
    unread.erase(name);
    auto it = values.find(name);
    const std::string text = it != values.end() ? it->second : std::to_string(defaultTextValue);
    // A scale letter alone scales nothing: it reads as 0.
    if (text.size() == 1 && std::strchr("kMGTPE", text[0])) return 0;
    bool error = false;
    const uint64_t value = parseUintWithSuffix(text, error);
    if (error) fail(E_syntax_error, "Parse error in uint value '" + text + "' of parameter '" + name + "'");
    return value;
}

bool TolviConnectionParameters::isGiven(const std::string& name) {
    unread.erase(name);
    return values.count(name) != 0;
}

bool TolviConnectionParameters::getBool(const std::string& name, const std::string& defaultText) {
    unread.erase(name);
    auto it = values.find(name);
    const std::string text = it != values.end() ? it->second : defaultText;
    bool error = false;
    const bool value = parseBool(text, error);
    // The text comes from a peer: a NUL must not cut it short to a valid number.
    if (error || text.find('\0') != std::string::npos)
        fail(E_syntax_error, "Parse error in bool value '" + text + "' of parameter '" + name + "'");
    return value;
}

std::string TolviConnectionParameters::leftoverParametersMessage() const {
    if (unread.empty()) return std::string();
    std::string out = "Unused parameter(s): ";
    bool first = true;
    for (const std::string& n : unread) {
        if (!first) out += ", ";
        out += n;
        first = false;
    }
    return out;
}

TolviTcpServerSpec readTcpServerSpec(const std::string& text) {
    TolviConnectionParameters params;
    params.defaultValue = "1";
    params.parse(text, ',');
    if (params.isGiven("help")) fail(E_help_message, kTolviConnectionHelpText);
    TolviTcpServerSpec spec;
    spec.verbose = params.getUint("verbose", 0);
    const bool tcp = params.isGiven("tcpserver");
    const bool fd = params.isGiven("socketfd");
    if (tcp == fd)
        fail(E_not_connected,
             "Exactly one out of \"tcpserver\", \"socketfd\" and \"help\" must be specified. Specify "
             "\"help\" to get a list of all supported connection types.");
    if (fd) {
        spec.mode = TolviTcpServerSpec::SocketFd;
        spec.socketFd = params.getUint("socketfd", 0);
        return spec;
    }
    const uint64_t port = params.getUint("port", 7100);
    const uint64_t endPort = params.getUint("endport", port + 63);
    spec.allowRemote = params.getBool("allowRemote", "false");
    const std::string leftover = params.leftoverParametersMessage();
    if (!leftover.empty()) fail(E_not_connected, "Error in connection parameters: " + leftover);
    if (port > 65535 || endPort > 65535) fail(E_data_size_error, "port out of range [0..65535]");
    spec.mode = TolviTcpServerSpec::TcpServer;
    spec.port = uint16_t(port);
    spec.endPort = uint16_t(endPort);
    return spec;
}

} // namespace impl
} // namespace tolvi
