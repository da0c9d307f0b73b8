// The counter's frames on a real bus: a requesting component talks through its embedded bus-master
// endpoint, over an address decoder, to the frames' embedded bus-slave endpoints.  Normal and
// debug accesses both take that road; addresses no window covers end at the decoder.

#include "components/counter/memory_mapped_counter_module.h"

#include "framework/component/control_protocol.h"
#include "framework/component/params.h"
#include "pv/bus_decoder.h"
#include "pv/pvbusmaster.h"
#include "tests/model/clock/clock_test_support.h"
#include "tests/support/fake_scheduler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr uint64_t kControlBase = 0x2A430000;
constexpr uint64_t kReadBase = 0x2A800000;
constexpr uint64_t kUnmapped = 0x2A431000; // just past the control frame's window
using vltest::kTicksPerCycle;

// A component that issues its own bus transactions through an embedded bus-master endpoint.
class Requester : public vk::Component {
public:
    explicit Requester(const std::string& name) : vk::Component(name, nullptr) {
        pvbus_m.create(0, makeChildInstanceName(this, "pvbus_m"), this, nullptr);
        publishPeerPort("pvbus_m", &pvbus_m);
    }
    ~Requester() override { unpublishPeerPort("pvbus_m"); }

    // One beat of `size` bytes; the transaction's result, which must agree with the beat's.
    pv::Tx_Result access(bool write, bool debug, uint64_t address, unsigned size, uint64_t& value) {
        pv::TransactionAttributes attributes;
        if (debug) attributes.flags |= pv::TransactionAttributes::kDebug;
        pv::AccessHeader header;
        alignas(8) uint8_t bytes[8] = {};
        std::memcpy(bytes, &value, 8);
        uint8_t beat = 0xFF;
        pv::RandomAccessRequest request;
        request.log2BeatSize = size == 8 ? 3 : size == 4 ? 2 : size == 2 ? 1 : 0;
        request.data = bytes;
        request.beatCount = 1;
        request.beatResults = &beat;
        const pv::Tx_Result result = write ? pvbus_m.forwardWrite(&attributes, &header, address, &request)
                                           : pvbus_m.forwardRead(&attributes, &header, address, &request);
        EXPECT_EQ(int(beat), int(result)) << std::hex << address;
        value = 0;
        std::memcpy(&value, bytes, 8);
        return result;
    }

    pv::pvbusmaster_t pvbus_m;
};

class CounterOverBusTest : public clocktest::ClockTest {
protected:
    void SetUp() override {
        vk::ComponentFactory* factory = makeMemoryMappedCounterModuleFactory();
        counter.reset(
            static_cast<MemoryMappedCounterModule*>(factory->instantiate("top:globalcounter", &context, {})));
        factory->release();
        control.connect(counter->findPort("$control"));
        clock.connect(counter->findPort("clk_in"));
        clock.setClock(&source);

        vk::connectPorts(requester.findPort("pvbus_m"), decoder.findPort("pvbus_s"));
        vk::connectPorts(&map, decoder.findPort("pvbus_m_range"));
        vk::connectPorts(map.mapRange(kControlBase, kControlBase + 0xFFF, 0, 0),
                         counter->findPort("pvbus_control_s"));
        vk::connectPorts(map.mapRange(kReadBase, kReadBase + 0xFFF, 0, 0), counter->findPort("pvbus_read_s"));
        scheduler.advance(0);
        control.init();
        control.reset(0);
    }
    void TearDown() override { control.terminate(); }

    uint64_t read(bool debug, uint64_t address, unsigned size = 4) {
        uint64_t value = 0;
        EXPECT_EQ(requester.access(false, debug, address, size, value), pv::OK) << std::hex << address;
        return value;
    }
    void write(bool debug, uint64_t address, uint64_t value, unsigned size = 4) {
        EXPECT_EQ(requester.access(true, debug, address, size, value), pv::OK) << std::hex << address;
    }

    clocktest::TestClock source{1.0e8};
    vk::ClockSignal clock;
    vk::VKControlProtocol control;
    pv::AddressMapControl map;
    std::unique_ptr<MemoryMappedCounterModule> counter;
    pv::BusDecoder decoder{"top.bus", nullptr};
    Requester requester{"top:cpu"};
};

TEST_F(CounterOverBusTest, BothEndpointsAreChildrenOfTheirOwners) {
    auto childNames = [](const vk::Component& c) {
        std::string names;
        for (const vk::ComponentBase* child : c.children())
            names += child->getName() + ";";
        return names;
    };
    EXPECT_EQ(childNames(requester), "pvbus_m[0].pvbusmaster;");
    const std::string counterChildren = childNames(*counter);
    EXPECT_EQ(counterChildren.find("pvbus_control_s[0];pvbus_read_s[0];"), 0u) << counterChildren;
}

TEST_F(CounterOverBusTest, RegistersAreReachedWithNormalAndDebugAccesses) {
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "debug" : "normal");
        control.reset(0);
        write(debug, kControlBase + 0x00C, 0x1);   // CNTCV_HI
        write(debug, kControlBase + 0x008, 0x300); // CNTCV_LO
        EXPECT_EQ(read(debug, kControlBase + 0x008, 8), 0x100000300u);
        write(debug, kControlBase + 0x000, 1); // CNTCR.EN
        EXPECT_EQ(read(debug, kControlBase + 0x000), 1u);
        scheduler.advance(25 * kTicksPerCycle);
        EXPECT_EQ(read(debug, kReadBase + 0x000), 0x319u);
        EXPECT_EQ(read(debug, kReadBase + 0x004), 0x1u);
        EXPECT_EQ(read(debug, kReadBase + 0x000, 8), 0x319u) << "the read frame's 8 bytes hold bits 31:0";
        // Refused while enabled: the bus write still ends OK.
        write(debug, kControlBase + 0x008, 0);
        EXPECT_EQ(read(debug, kControlBase + 0x008, 8), 0x100000319u);
        write(debug, kControlBase + 0x000, 0);
    }
}

TEST_F(CounterOverBusTest, AccessRulesHoldOverTheBus) {
    struct Case {
        const char* what;
        bool write;
        uint64_t address;
        unsigned size;
        pv::Tx_Result result;
    };
    const Case cases[] = {
        {"misaligned control read", false, kControlBase + 0x002, 4, pv::ABORT},
        {"control write of 2 bytes", true, kControlBase + 0x000, 2, pv::ABORT},
        {"8-byte control write off CNTCV", true, kControlBase + 0x000, 8, pv::ABORT},
        {"read-frame write", true, kReadBase + 0x000, 4, pv::ABORT},
        {"unmapped offset in the frame reads", false, kControlBase + 0x100, 4, pv::OK},
        {"unmapped offset in the frame ignores writes", true, kControlBase + 0x100, 4, pv::OK},
        {"read past the frame's window", false, kUnmapped, 4, pv::ABORT},
        {"write past the frame's window", true, kUnmapped, 4, pv::ABORT},
    };
    for (bool debug : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (debug ? " (debug)" : ""));
            uint64_t value = 0x55;
            EXPECT_EQ(requester.access(c.write, debug, c.address, c.size, value), c.result);
            if (!c.write && c.result == pv::OK) {
                EXPECT_EQ(value, 0u);
            }
        }
    EXPECT_EQ(read(false, kControlBase + 0x000), 0u) << "nothing above changed CNTCR";
}

} // namespace
