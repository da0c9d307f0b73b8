// Fuzz target: the connection specification of the debug server, as a client hands it to
// tcpServer_start.  Reading it either gives a server set-up or throws the specification's errors
// with their codes; nothing else may come out, and a parse must not depend on bytes past the text.
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/transport/tolvi_connection_parameters.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tolvi::impl;
    using namespace tolvi::r0main;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const TolviTcpServerSpec spec = readTcpServerSpec(text);
        if (spec.mode == TolviTcpServerSpec::SocketFd && spec.port != 0) __builtin_trap();
    } catch (const TolviErrorExceptionString& e) {
        const int32_t code = e.getErrorCode();
        if (code != E_help_message && code != E_syntax_error && code != E_not_connected &&
            code != E_data_size_error)
            __builtin_trap();
        if (e.getMessage().empty() || !e.getData().empty()) __builtin_trap();
    }
    // Every name the text assigns can be asked for in every form.
    TolviConnectionParameters params;
    params.defaultValue = "1";
    try {
        params.parse(text, ',');
    } catch (const TolviErrorExceptionString&) {
        return 0;
    }
    const auto names = params.values;
    for (const auto& entry : names) {
        try {
            params.getUint(entry.first, 0);
        } catch (const TolviErrorExceptionString&) {
        }
        try {
            params.getBool(entry.first, "false");
        } catch (const TolviErrorExceptionString&) {
        }
    }
    if (!params.leftoverParametersMessage().empty()) __builtin_trap();
    return 0;
}
