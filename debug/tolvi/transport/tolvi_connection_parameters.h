#pragma once
// The connection specification of the debug server ("tcpserver,port=7100,allowRemote",
// "socketfd=3", "help", "verbose=N"): a comma-separated list of assignments, the parameter set
// built from it, and the reading of a TCP server's specification with its defaults and errors.
// Every error is a TolviErrorExceptionString with an empty data text.

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace tolvi {
namespace impl {

class TolviConnectionParameters {
public:
    // Splits at separator; empty pieces are skipped; names and values are trimmed.  A piece
    // without "=" gets defaultValue.  A later assignment replaces an earlier one.
    void parse(const std::string& text, char separator);
    // An unsigned number (base 0, one optional k/M/G/T/P/E scale letter); defaultValue when the
    // name is not given.
    uint64_t getUint(const std::string& name, uint64_t defaultValue);
    bool isGiven(const std::string& name);
    bool getBool(const std::string& name, const std::string& defaultText);
    // "" or "Unused parameter(s): a, b".
    std::string leftoverParametersMessage() const;

    std::map<std::string, std::string> values;
    std::set<std::string> unread;
    std::string defaultValue;
};

extern const char* const kTolviConnectionHelpText;

struct TolviTcpServerSpec {
    enum Mode { TcpServer, SocketFd };
    Mode mode = TcpServer;
    uint64_t verbose = 0;
    uint16_t port = 0;
    uint16_t endPort = 0;
    bool allowRemote = false;
    uint64_t socketFd = 0;
};

// Reads a server's specification in the server's order; the first failing step throws (help
// included, as E_help_message with the help text).
TolviTcpServerSpec readTcpServerSpec(const std::string& text);

} // namespace impl
} // namespace tolvi
