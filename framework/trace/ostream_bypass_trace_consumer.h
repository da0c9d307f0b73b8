#pragma once
// Prints trace bypass events, one line per event, on an output stream:
//   cpu.exec: PC: 0x1000 OPCODE: 0x2a
// Formats: 0 numbers in hexadecimal; 1 labelled values by their label and names without
// "<UNKNOWN COMPONENT>."; any other value leaves numbers out.

#include "framework/trace/bypass_trace_consumer.h"

#include <cstdint>
#include <ostream>

namespace fs {

class OstreamBypassTraceConsumer : public vk::BypassTraceConsumer {
public:
    struct Config {
        bool detachOnDestroy;
        int32_t format;
    };

    // A null stream makes every registered source stay silent.
    static OstreamBypassTraceConsumer* create(std::ostream* stream, const Config& config);

    // Every source still attached drops the consumer.
    virtual void detachAllSources() = 0;
};

} // namespace fs
