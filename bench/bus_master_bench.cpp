// 4-byte reads through a bus master's cached channel to a memory, beside the same reads through a
// TLM-2.0 blocking transport (initiator socket -> two-way address router -> memory target socket,
// built here with the same compiler) and beside plain host loads.  The reads walk one 4 KiB page.

#include "pv/bus_master.h"
#include "pv/bus_slave.h"

#include <benchmark/benchmark.h>

#include <systemc>
#include <tlm>
#include <tlm_utils/simple_initiator_socket.h>
#include <tlm_utils/simple_target_socket.h>

#include <cstring>
#include <memory>
#include <vector>

// The kernel library wants an entry point of its own; the benchmark's main runs instead.
int sc_main(int, char**) {
    return 0;
}

namespace {

// Size of each memory, and also the divisor by which the TLM router picks a target.
constexpr uint64_t kMemoryBytes = 0x10000;

// Steps through the 1024 words of the page at 0x2000 and wraps: 0x2000 gives 0x2004, and 0x2FFC
// gives 0x2000, as 0x3000 & 0xFFC is 0. The result is always 4-byte aligned and inside the memory.
uint64_t nextAddress(uint64_t a) {
    return 0x2000 + ((a + 4) & 0xFFC);
}

// Both memories copy the common sizes inline, as a memory model would.
inline void copyBytes(uint8_t* to, const uint8_t* from, uint64_t n) {
    // A memcpy of constant size can become a plain load and store; with a size known only at run
    // time it is generally a library call.
    switch (n) {
    case 4:
        std::memcpy(to, from, 4);
        break;
    case 8:
        std::memcpy(to, from, 8);
        break;
    default:
        std::memcpy(to, from, n);
        break;
    }
}

// ---- Our bus: a memory whose routes end at the page of their first address ----

struct PageMemory final : pv::Channel<pv::AccessRead>::Handler, pv::Channel<pv::AccessWrite>::Handler {
    pv::Bus port;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kMemoryBytes, 0x5A);

    PageMemory() {
        port.doReadAccess.addBehaviour(vk::BehaviourBinding(this, &PageMemory::route<pv::AccessRead>));
        port.doWriteAccess.addBehaviour(vk::BehaviourBinding(this, &PageMemory::route<pv::AccessWrite>));
    }
    // Answers the first request of a channel: it limits the channel to one 4 KiB page and names
    // this object as the handler. Later requests in that page can then go to handleRequest without
    // coming through here.
    template <class T> pv::Tx_Result route(pv::DownstreamRequest<T>* r) {
        // Address 0x2004 gives page 0x2000 and the range 0x2000 to 0x2FFF. The third value is the
        // page again, not 0, because handleRequest uses the address as an index into the whole
        // memory.
        const uint64_t page = r->address & ~uint64_t(0xFFF);
        r->channel->restrictRange({page, page | 0xFFF, page});
        return r->terminate(this);
    }
    pv::Tx_Result handleRequest(pv::DownstreamRequest<pv::AccessRead>* r) override {
        pv::AccessBeatIterator* a = r->access;
        // The length is beats times beat size: one beat with log2BeatSize 2 is 4 bytes.
        const uint64_t n = uint64_t(a->beatCount) << a->log2BeatSize;
        // Needed here because route accepts any page, even one beyond the memory. A request that
        // ends exactly at 0x10000 still passes.
        if (r->address + n > bytes.size()) return pv::ABORT;
        copyBytes(a->data, &bytes[r->address], n);
        // Marks all beats as done; an aborted request leaves currentBeat as it was.
        a->currentBeat = a->beatCount;
        return pv::OK;
    }
    pv::Tx_Result handleRequest(pv::DownstreamRequest<pv::AccessWrite>* r) override {
        pv::AccessBeatIterator* a = r->access;
        const uint64_t n = uint64_t(a->beatCount) << a->log2BeatSize;
        if (r->address + n > bytes.size()) return pv::ABORT;
        copyBytes(&bytes[r->address], a->data, n);
        a->currentBeat = a->beatCount;
        return pv::OK;
    }
};

void BM_BusMasterCachedRead32(benchmark::State& state) {
    pv::BusMasterImpl master("bench.busmaster", nullptr);
    PageMemory memory;
    // The port has to be connected before the first read, which finds its way to the memory
    // through it.
    vk::connectPorts(&master.busPort(), &memory.port);
    pv::TransactionGenerator* gen = master.create();
    uint32_t value = 0;
    uint64_t address = 0x2000;
    gen->read32(address, &value); // routes the page once
    for (auto _ : state) {
        address = nextAddress(address);
        benchmark::DoNotOptimize(gen->read32(address, &value));
        // Makes the value read count as used, so that storing it cannot be dropped.
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_BusMasterCachedRead32);

// The same reads served by the bus slave component in storage mode.
void BM_BusMasterCachedRead32ToBusSlave(benchmark::State& state) {
    pv::BusMasterImpl master("bench.busmaster", nullptr);
    pv::BusSlave slave("bench.ram", nullptr, kMemoryBytes, 3);
    pv::BusSlaveControl control;
    // The control port is connected before setAccess, which reaches the slave through it, and the
    // access is set before the first read.
    vk::connectPorts(&control, &slave.slaveControl());
    control.setAccess(0, 0, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_STORAGE);
    vk::connectPorts(&master.busPort(), &slave.busPort());
    pv::TransactionGenerator* gen = master.create();
    uint32_t value = 0;
    uint64_t address = 0x2000;
    // Done outside the loop, as in the benchmark above, so that setting up the route is not timed.
    gen->read32(address, &value);
    for (auto _ : state) {
        address = nextAddress(address);
        benchmark::DoNotOptimize(gen->read32(address, &value));
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_BusMasterCachedRead32ToBusSlave);

// ---- TLM-2.0 ----

struct TlmMemory : sc_core::sc_module {
    tlm_utils::simple_target_socket<TlmMemory> socket;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kMemoryBytes, 0x5A);

    explicit TlmMemory(sc_core::sc_module_name name) : sc_module(name), socket("socket") {
        socket.register_b_transport(this, &TlmMemory::b_transport);
    }
    // The delay is left unnamed and unchanged: this memory adds no simulated time.
    void b_transport(tlm::tlm_generic_payload& t, sc_core::sc_time&) {
        const uint64_t a = t.get_address();
        const unsigned n = t.get_data_length();
        if (a + n > bytes.size()) {
            t.set_response_status(tlm::TLM_ADDRESS_ERROR_RESPONSE);
            return;
        }
        if (t.is_read())
            copyBytes(t.get_data_ptr(), &bytes[a], n);
        else
            copyBytes(&bytes[a], t.get_data_ptr(), n);
        t.set_response_status(tlm::TLM_OK_RESPONSE);
    }
};

// Two targets of 64 KiB each, the address made target-relative on the way down.
struct TlmRouter : sc_core::sc_module {
    tlm_utils::simple_target_socket<TlmRouter> in;
    tlm_utils::simple_initiator_socket<TlmRouter> out0, out1;

    explicit TlmRouter(sc_core::sc_module_name name) : sc_module(name), in("in"), out0("out0"), out1("out1") {
        in.register_b_transport(this, &TlmRouter::b_transport);
    }
    // Picks the target by 64 KiB block: 0x12004 goes to out1 as 0x2004. Addresses from 0x20000 up
    // get an error response and reach no memory. The benchmark's addresses all lie in block 0, so
    // they take out0.
    void b_transport(tlm::tlm_generic_payload& t, sc_core::sc_time& delay) {
        const uint64_t a = t.get_address();
        const uint64_t target = a / kMemoryBytes;
        if (target > 1) {
            t.set_response_status(tlm::TLM_ADDRESS_ERROR_RESPONSE);
            return;
        }
        t.set_address(a % kMemoryBytes);
        (target == 0 ? out0 : out1)->b_transport(t, delay);
        // The payload is shared by reference along the whole path, so the caller's address is put
        // back after the call.
        t.set_address(a);
    }
};

// Has no process of its own; the benchmark calls b_transport through its socket directly.
struct TlmInitiator : sc_core::sc_module {
    tlm_utils::simple_initiator_socket<TlmInitiator> socket;
    explicit TlmInitiator(sc_core::sc_module_name name) : sc_module(name), socket("socket") {}
};

struct TlmSystem {
    TlmInitiator initiator{"initiator"};
    TlmRouter router{"router"};
    TlmMemory memory0{"memory0"};
    TlmMemory memory1{"memory1"};

    // All bindings must be made before sc_start, which ends construction of the module hierarchy.
    // memory1 is bound although the benchmark never addresses it, since an unbound initiator
    // socket is an elaboration error.
    TlmSystem() {
        initiator.socket.bind(router.in);
        router.out0.bind(memory0.socket);
        router.out1.bind(memory1.socket);
        sc_core::sc_start(sc_core::SC_ZERO_TIME); // elaborates: the sockets resolve their bindings
    }
};

void BM_TlmBlockingTransportRead32(benchmark::State& state) {
    // The library may call this function several times while it settles the iteration count, and
    // SystemC allows no new modules once elaboration is over. The system is therefore built on the
    // first call and never deleted.
    static TlmSystem* system = new TlmSystem; // one elaboration per process
    // One payload serves every read: the data pointer, length and other fixed attributes are set
    // once, outside the timing.
    tlm::tlm_generic_payload t;
    uint32_t value = 0;
    sc_core::sc_time delay = sc_core::SC_ZERO_TIME;
    t.set_data_ptr(reinterpret_cast<unsigned char*>(&value));
    t.set_data_length(4);
    t.set_streaming_width(4);
    t.set_byte_enable_ptr(nullptr);
    t.set_dmi_allowed(false);
    uint64_t address = 0x2000;
    for (auto _ : state) {
        address = nextAddress(address);
        t.set_command(tlm::TLM_READ_COMMAND);
        t.set_address(address);
        // Reset for each read because the target overwrites it; otherwise the previous OK would
        // still stand if no target answered.
        t.set_response_status(tlm::TLM_INCOMPLETE_RESPONSE);
        system->initiator.socket->b_transport(t, delay);
        benchmark::DoNotOptimize(t.is_response_ok());
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_TlmBlockingTransportRead32);

// ---- Host loads ----

void BM_HostLoad32(benchmark::State& state) {
    // Same size and same address walk as the bus memories, so the difference in time is the cost
    // of the transport.
    std::vector<uint8_t> bytes(kMemoryBytes, 0x5A);
    uint64_t address = 0x2000;
    for (auto _ : state) {
        address = nextAddress(address);
        uint32_t value;
        // Copying through memcpy keeps the 4-byte load from a byte array within the aliasing
        // rules, and compilers turn it into a single load.
        std::memcpy(&value, &bytes[address], 4);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_HostLoad32);

} // namespace
