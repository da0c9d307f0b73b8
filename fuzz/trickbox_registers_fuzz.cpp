// Fuzz target: the test device's command protocol as validation software drives it, between bus
// accesses that the filter asks the device about.  The input is a list of operations of 12 bytes:
//   kind u8 (0 write, 1 read, 2 checked read, 3 checked write), register u8 (an index into the
//   protocol's registers, or a window word), beat-size code u8 (& 3), core u8, value u64.
// Every access must complete without fault, and the 64-bit result must read back the same at every
// width.
#include "components/trickbox/trickbox_component.h"
#include "components/trickbox/trickbox_factory.h"
#include "framework/component/control_protocol.h"
#include "framework/component/params.h"
#include "fuzz/fuzz_check.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/fake_simulation_context.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

const uint32_t kOffsets[] = {0xA00, 0xA04, 0xA08, 0xA0C, 0xA10, 0xA14,  0xA18,  0xA20,
                             0xA24, 0xA28, 0xA2C, 0x00C, 0x008, 0x1130, 0x1138, 0x0FC};

struct Access {
    Access(uint64_t address, int32_t log2, uint32_t masterId) {
        it.log2BeatSize = log2;
        it.beatCount = 1;
        it.data = data;
        attributes.masterId = masterId;
        tx = pv::Transaction(address, &it, &attributes);
    }
    pv::AccessBeatIterator it;
    pv::TransactionAttributes attributes;
    uint8_t data[8] = {};
    pv::Transaction tx;
};

struct Fixture {
    Fixture() {
        vk::Params params;
        params["trace"].set("0");
        vk::ComponentFactory* factory = makeTrickBox_PexaFactory();
        device.reset(dynamic_cast<Validation_Pexacore_NMS::Component__TrickBox_Pexa*>(
            factory->instantiate("top:trickbox", &context, params)));
        factory->release();
        control.connect(device->findPort("$control"));
        control.configure(vk::Params());
        control.init();
    }
    vltest::FakeScheduler scheduler;
    vltest::FakeSimulationContext context{&scheduler};
    std::unique_ptr<Validation_Pexacore_NMS::Component__TrickBox_Pexa> device;
    vk::VKControlProtocol control;
};

uint64_t readResult(Trickbox::RegisterFile& regs, uint32_t offset, int32_t log2) {
    Access access(offset, log2, 0);
    FUZZ_CHECK(regs.read(pv::ReadTransaction(access.tx.address, access.tx.access, access.tx.attributes)) ==
               pv::OK);
    uint64_t value = 0;
    std::memcpy(&value, access.data, size_t(1) << log2);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One device; its set-up runs again for every input, so that the state is what the input builds.
    static Fixture* fixture = new Fixture;
    fixture->control.init();
    Trickbox::RegisterFile& regs = fixture->device->registers();
    for (size_t at = 0; at + 12 <= size; at += 12) {
        const uint8_t kind = data[at] & 3;
        const uint8_t which = data[at + 1];
        const int32_t log2 = data[at + 2] & 3;
        const uint32_t core = data[at + 3] & 0x0F;
        uint64_t value = 0;
        std::memcpy(&value, data + at + 4, 8);
        const uint32_t offset = which < 128 ? kOffsets[which % (sizeof kOffsets / sizeof kOffsets[0])]
                                            : 0xE000 + 4u * (which - 128);
        Access access(kind >= 2 ? value : offset, log2, core);
        std::memcpy(access.data, &value, 8);
        switch (kind) {
        case 0:
            regs.write(pv::WriteTransaction(access.tx.address, access.tx.access, access.tx.attributes));
            break;
        case 1:
            regs.read(pv::ReadTransaction(access.tx.address, access.tx.access, access.tx.attributes));
            break;
        case 2:
            regs.checkRead(pv::ReadTransaction(access.tx.address, access.tx.access, access.tx.attributes));
            break;
        default:
            regs.checkWrite(pv::WriteTransaction(access.tx.address, access.tx.access, access.tx.attributes));
            break;
        }
    }
    const uint64_t whole = readResult(regs, 0xA20, 3);
    FUZZ_CHECK(readResult(regs, 0xA20, 2) == (whole & 0xFFFFFFFFu));
    FUZZ_CHECK(readResult(regs, 0xA24, 2) == (whole >> 32));
    FUZZ_CHECK(readResult(regs, 0xA22, 1) == ((whole >> 16) & 0xFFFF));
    return 0;
}
