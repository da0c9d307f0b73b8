#pragma once
// The real debug server in front of a test's global instance, and the outside programs (python3,
// curl) that talk to it.

#include "debug/tolvi/global/tolvi_global_instance.h"
#include "debug/tolvi/transport/tolvi_tcp_server.h"
#include "tests/debug/tolvi/transport/transport_test_support.h"

#include <cstdio>
#include <string>

namespace gitest {

// Runs a command to its end; its standard output.
inline std::string runCommand(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

// The debug server on a free port, serving the global instance.
struct Served {
    explicit Served(tolvi::r0main::TolviGlobalInstance& gi) : server(&gi) {
        for (int attempt = 0; attempt < 20 && port <= 0; ++attempt) {
            const uint16_t p = transporttest::freshPort();
            try {
                port = server.startServer("tcpserver,port=" + std::to_string(p) +
                                          ",endport=" + std::to_string(p));
            } catch (const tolvi::r0main::TolviErrorException&) {
                port = 0;
            }
        }
    }
    ~Served() { server.stopServer(); }
    tolvi::impl::TolviTcpServer server;
    int port = 0;
};

// A command whose output is read line by line while it runs.
class Reader {
public:
    explicit Reader(const std::string& command) : pipe_(::popen(command.c_str(), "r")) {}
    ~Reader() {
        if (pipe_) ::pclose(pipe_);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    // The next line without its newline; empty at the end.
    std::string line() {
        std::string out;
        int c;
        while (pipe_ && (c = std::fgetc(pipe_)) != EOF && c != '\n')
            out.push_back(char(c));
        return out;
    }
    std::string rest() {
        std::string out;
        int c;
        while (pipe_ && (c = std::fgetc(pipe_)) != EOF)
            out.push_back(char(c));
        return out;
    }

private:
    FILE* pipe_;
};

} // namespace gitest
