// A component's memory spaces, checkpoint face and identity as its debug-protocol instance shows
// them: a debugger reads and writes memory and asks for sideband information through the memory
// functions, saves and restores through the checkpoint functions into a temporary directory, and the
// component's debug interface records what reached it.

#include "debug/tolvi_adapter/rebo_tolvi_adapter.h"

#include "debug/tolvi/builder/tolvi_instance_builder.h"
#include "debug/tolvi/global/tolvi_global_instance.h"
#include "debug/tolvi/services/tolvi_instance_checkpoint.h"
#include "debug/tolvi/services/tolvi_instance_memory.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"
#include "tests/support/fake_rebo_target.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tolvi_loopback_router.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

namespace {

using namespace tolvi::r0main;
using vltest::FakeREBOTarget;

// A directory of its own under the temporary directory, removed with what is in it.
class TemporaryDirectory {
public:
    // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so it needs a writable,
    // null-terminated buffer and not the string's constant text. If it fails, path stays empty,
    // which tests check before they use the directory.
    TemporaryDirectory() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/adapter_cp_XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        if (mkdtemp(name.data())) path = name.data();
    }
    // Removes the files directly inside and then the directory. unlink takes no directories and
    // rmdir wants an empty one, so tests should not create subdirectories here.
    ~TemporaryDirectory() {
        if (path.empty()) return;
        if (DIR* dir = opendir(path.c_str())) {
            while (dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") unlink((path + "/" + name).c_str());
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    }
    std::string path;
};

// Tests set up the fake target first and then call attach(), because the adapter reads the spaces
// and the checkpoint face when it is made. Calls then go from the client over the global instance
// to the component's instance and its adapter, and the fake records what arrives.
class MemoryAdapterTest : public ::testing::Test {
protected:
    MemoryAdapterTest() {
        target.addStandardSpace();
        client.reset(new TolviInstance(&gi, "client.debugger", kTolviThrowOnFailedRegistration));
    }
    // The adapter refers to the instance and goes before it. The target and the global instance
    // are members declared earlier, so they outlive both.
    ~MemoryAdapterTest() override {
        adapter.reset();
        instance.reset();
        client.reset();
    }

    // Meant to be called once per test: a second call would register "component.fake" while the
    // first instance still holds the name. A null info leaves the adapter without identity data.
    void attach(const ruravi::REBOTargetInfo_t* info = nullptr) {
        instance.reset(new TolviInstance(&gi, "component.fake", kTolviThrowOnFailedRegistration));
        adapter.reset(new vk::REBOTolviAdapter(instance.get(), &target, nullptr, info));
    }

    TolviInstanceMemory* memory() { return instance->getBuilder()->getMemoryAddOn(); }

    // The debugger's call and its answer: the result as JSON text, or "error <code>".
    std::string call(const std::string& method, const std::function<void(TolviU64JsonWriter&)>& args) {
        // Goes through the client's call state like a real debugger's request, so the protocol's
        // own argument checks run before the adapter's. A call without a result comes back as
        // "null", an empty object as "{}".
        TolviRequest request(method, instance->getInstanceId());
        TolviU64JsonWriter params = request.params();
        args(params);
        TolviInstance::callFunction(client->callState(), request, false);
        const vltest::TolviMessageView view = vltest::viewMessage(request.responseWords());
        return view.errorCode ? "error " + std::to_string(view.errorCode) : view.params;
    }
    // spaceId is the protocol's number for the space, 0 for the first one. The adapter translates
    // it to the component's own id, which is 7 for the standard space.
    std::string read(uint64_t address, uint64_t byteWidth, uint64_t count, uint64_t spaceId = 0) {
        return call("memory_read", [&](TolviU64JsonWriter& p) {
            p.addMemberU64(TolviPackedString("spaceId"), spaceId);
            p.addMemberU64(TolviPackedString("address"), address);
            p.addMemberU64(TolviPackedString("byteWidth"), byteWidth);
            p.addMemberU64(TolviPackedString("count"), count);
        });
    }
    std::string write(uint64_t address, uint64_t byteWidth, uint64_t count,
                      const std::vector<uint64_t>& data) {
        return call("memory_write", [&](TolviU64JsonWriter& p) {
            p.addMemberU64(TolviPackedString("spaceId"), 0);
            p.addMemberU64(TolviPackedString("address"), address);
            p.addMemberU64(TolviPackedString("byteWidth"), byteWidth);
            p.addMemberU64(TolviPackedString("count"), count);
            p.buf->appendPackedString(TolviPackedString("data"));
            p.buf->appendU64Array(data.data(), data.size());
            // The data array went straight into the buffer, past the writer, so its member is
            // counted by hand; the addMember calls above need no such step.
            p.incrementCount();
        });
    }
    std::string sideband(uint64_t address, const std::vector<std::string>* names) {
        return call("memory_getSidebandInfo", [&](TolviU64JsonWriter& p) {
            p.addMemberU64(TolviPackedString("spaceId"), 0);
            p.addMemberU64(TolviPackedString("address"), address);
            // Null names leave the "request" member out altogether, which asks for everything. A
            // list, even an empty one, is sent as an array.
            if (!names) return;
            TolviU64JsonWriter array = p.addMemberArray(TolviPackedString("request"));
            for (const std::string& name : *names) {
                p.buf->appendString(name);
                // The strings are appended to the shared buffer, so each has to be counted on the
                // array's writer and not on p, before the array is closed.
                array.incrementCount();
            }
            array.closeArray();
        });
    }
    std::string checkpoint(const std::string& method, const std::string& dir) {
        return call(method, [&](TolviU64JsonWriter& p) {
            p.addMemberString(TolviPackedString("checkpointDir"), dir);
        });
    }

    // Declaration order matters: the global instance and the target come first so that they are
    // destroyed after the instances and the adapter that use them.
    TolviGlobalInstance gi;
    FakeREBOTarget target;
    std::unique_ptr<TolviInstance> client;
    std::unique_ptr<TolviInstance> instance;
    std::unique_ptr<vk::REBOTolviAdapter> adapter;
};

} // namespace

// Checks how a component's description of a space is translated: the endianness code to a text,
// the list of widths to a bit mask, and the component's space id to the protocol's.
TEST_F(MemoryAdapterTest, SpacesArePublishedWithTheirWidthsAndEndianness) {
    target.spaces[0].minAddress = 0x1000;
    target.spaces[0].maxAddress = 0x1FFF;
    struct Case {
        const char* name;
        uint8_t endianness;
        bool hasBlocks;
        std::vector<uint32_t> widths;
        const char* endiannessText;
        uint64_t supportedByteWidths;
    };
    // The mask has one low bit per listed width: five entries give 0x1F, two give 0x3. No blocks
    // and an empty list both give all ones, the mark for an absent value. The unknown endianness
    // code 9 reads as "none", just as 3 does.
    const Case cases[] = {
        {"Wide", 2, true, {1, 2, 4, 8, 16}, "big", 0x1F},
        {"NoBlocks", 0, false, {}, "variable", ~uint64_t(0)}, // absent
        {"EmptyBlock", 3, true, {}, "none", ~uint64_t(0)},
        // The entries' values are not looked at: two entries are bits 0 and 1.
        {"Odd", 9, true, {3, 5}, "none", 0x3},
    };
    // Ids from 20 up can't be mistaken for the protocol's small numbers, so the lookup in
    // memorySpaceIds() below really proves a translation.
    uint32_t id = 20;
    for (const Case& c : cases) {
        FakeREBOTarget::Space space;
        space.name = c.name;
        space.memSpaceId = id++;
        space.endianness = c.endianness;
        space.hasBlocks = c.hasBlocks;
        space.widths = c.widths;
        target.spaces.push_back(space);
    }
    attach();
    const auto& spaces = memory()->getSpaces();
    // The standard space and the four cases. An ASSERT, because the lines below index into the
    // list.
    ASSERT_EQ(spaces.size(), 5u);
    EXPECT_EQ(spaces[0].name, "Memory");
    EXPECT_EQ(spaces[0].description, "Main memory");
    EXPECT_EQ(spaces[0].minAddr, 0x1000u);
    EXPECT_EQ(spaces[0].maxAddr, 0x1FFFu);
    EXPECT_EQ(spaces[0].endianness, "little");
    EXPECT_EQ(spaces[0].supportedByteWidths, 0xFu); // widths 1, 2, 4 and 8
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(spaces[i + 1].name, cases[i].name);
        EXPECT_EQ(spaces[i + 1].endianness, cases[i].endiannessText);
        EXPECT_EQ(spaces[i + 1].supportedByteWidths, cases[i].supportedByteWidths);
        EXPECT_EQ(adapter->memorySpaceIds().at(spaces[i + 1].spaceId), 20 + i);
    }
    EXPECT_EQ(adapter->memorySpaceIds().at(spaces[0].spaceId), 7u);
}

TEST_F(MemoryAdapterTest, NoSpacesNoMemoryAddOn) {
    // Has to happen before attach(), as the add-on is made, or left out, while the adapter is
    // constructed.
    target.spaces.clear();
    attach();
    // Asking for memory reaches no memory function: the add-on was never made.
    EXPECT_EQ(read(0, 4, 1), "error " + std::to_string(E_function_not_supported_by_instance));
    EXPECT_TRUE(adapter->memorySpaceIds().empty());
}

TEST_F(MemoryAdapterTest, ReadsAndWritesPassUnitsWithoutSideEffects) {
    attach();
    // Units are packed without gaps, lowest address in the lowest bits: three units of 2 bytes
    // fill 6 bytes of a single word.
    EXPECT_EQ(write(0x100, 2, 3, {0x0000333322221111}), "{}");
    EXPECT_EQ(read(0x100, 2, 3), "{\"data\":[56294709006609]}"); // 0x333322221111
    // Nine 1-byte units need two words, the ninth alone in the second. They start at the second
    // 2-byte unit, so 0x2222 and 0x3333 come first and the memory never written reads as zero.
    EXPECT_EQ(read(0x102, 1, 9), "{\"data\":[858989090,0]}");    // 0x33332222, then zeros
    // One call per request: the adapter hands the component the whole range instead of going unit
    // by unit.
    ASSERT_EQ(target.memoryCalls.size(), 3u);
    for (const auto& c : target.memoryCalls) {
        EXPECT_EQ(c.space, 7u);
        // A debugger's access must not disturb the component, so side effects stay off for reads
        // and writes alike.
        EXPECT_EQ(c.doSideEffects, 0);
    }
    EXPECT_TRUE(target.memoryCalls[0].write);
    EXPECT_EQ(target.memoryCalls[0].address, 0x100u);
    EXPECT_EQ(target.memoryCalls[0].units, 3u);
    EXPECT_EQ(target.memoryCalls[0].unitSize, 2u);
    EXPECT_EQ(target.memoryCalls[2].units, 9u);
}

TEST_F(MemoryAdapterTest, UnitsNotTransferredTravelAsAddressCodePairs) {
    attach();
    struct Case {
        const char* what;
        ruravi::REBOReturn_t status;
        uint64_t code;
    };
    // A busy target is reported as an internal error, the other three failures as a memory abort.
    const Case cases[] = {
        {"general error", ruravi::REBO_STATUS_GeneralError, E_error_memory_abort},
        {"argument not supported", ruravi::REBO_STATUS_ArgNotSupported, E_error_memory_abort},
        {"permission denied", ruravi::REBO_STATUS_PermissionDenied, E_error_memory_abort},
        {"target busy", ruravi::REBO_STATUS_TargetBusy, E_internal_error},
        // Fewer units with success: pairs with code 0.
        {"short success", ruravi::REBO_STATUS_OK, E_ok},
    };
    // The first of three units succeeds. From 0x10 with width 2 the units lie at 0x10, 0x12 and
    // 0x14, so 18 and 20 are the addresses reported.
    target.memoryUnitsBeforeFailure = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        target.memoryFailure = c.status;
        // Set again for each case, since the write at the end of the previous one left 0xFF in
        // both bytes.
        target.memory[7][0x10] = 0xAB;
        target.memory[7][0x11] = 0xCD;
        const std::string code = std::to_string(c.code);
        EXPECT_EQ(read(0x10, 2, 3),
                  "{\"data\":[52651],\"error\":[18," + code + ",20," + code +
                      "]}"); // 0xCDAB, then 0x12, 0x14
        EXPECT_EQ(write(0x10, 2, 3, {0xFFFFFFFFFFFF}), "{\"error\":[18," + code + ",20," + code + "]}");
    }
    // Units before the failure were written, the others not.
    EXPECT_EQ(target.memory[7][0x11], 0xFF);
    // The key does not even exist, so the second unit was not touched in any of the rounds.
    EXPECT_EQ(target.memory[7].count(0x12), 0u);
}

TEST_F(MemoryAdapterTest, OversizedAccessesAreRefusedWithoutCallingTheComponent) {
    attach();
    // A copy, used to call the adapter's static functions directly; its own size check has to hold
    // without the protocol layer in front of it.
    const MemorySpaceInfo space = memory()->getSpaces()[0];
    const TolviValueMap none;
    struct Case {
        const char* what;
        uint64_t byteWidth;
        uint64_t count;
    };
    // The third case multiplies 2^33 by 2^31 + 1, which is 2^64 + 2^33 and wraps to 2^33. The size
    // therefore has to be checked without trusting the 64-bit product.
    const Case cases[] = {
        {"count of 2^32", 1, uint64_t(1) << 32},
        // 2^61 x 8 wraps to 0 in 64 bits; a wrapped size would size the buffer at nothing.
        {"product wraps", 8, uint64_t(1) << 61},
        {"product wraps to a small size", uint64_t(1) << 33, (uint64_t(1) << 31) + 1},
        {"beyond the cap", 4096, (vk::REBOTolviAdapter::kMaxMemoryUnits / 4096) + 1},
        {"just beyond the cap", 1, kMaxMemoryAccessBytes + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryReadResult result;
        EXPECT_EQ(
            vk::REBOTolviAdapter::readMemory(adapter.get(), space, 0, c.byteWidth, c.count, none, result),
            E_data_size_error);
        // A refusal leaves the result empty, with no buffer sized from the refused count.
        EXPECT_TRUE(result.data.empty());
        MemoryWriteResult written;
        const std::vector<uint64_t> data(16, 0);
        EXPECT_EQ(vk::REBOTolviAdapter::writeMemory(adapter.get(), space, 0, c.byteWidth, c.count, none, data,
                                                    written),
                  E_data_size_error);
    }
    // The largest access allowed goes through.
    MemoryReadResult result;
    // Units of 8 bytes, kMaxMemoryAccessBytes / 8 of them, add up to exactly the limit, which
    // shows that the limit itself is still allowed. Each unit fills one word of the result.
    EXPECT_EQ(
        vk::REBOTolviAdapter::readMemory(adapter.get(), space, 0, 8, kMaxMemoryAccessBytes / 8, none, result),
        E_ok);
    EXPECT_EQ(result.data.size(), kMaxMemoryAccessBytes / 8);
    // The single call is the allowed read, so none of the refused accesses above reached the
    // component.
    ASSERT_EQ(target.memoryCalls.size(), 1u);

    // Through the protocol the same count is refused as well.
    EXPECT_EQ(read(0, 1, uint64_t(1) << 32), "error " + std::to_string(E_data_size_error));
    EXPECT_EQ(target.memoryCalls.size(), 1u);
}

// The words needed are the bytes rounded up to 8: 3 x 4 = 12 bytes take two words. One word or
// none is refused before anything is written, so the component never sees part of a write.
TEST_F(MemoryAdapterTest, AWriteWithFewerDataWordsThanItsUnitsIsRefused) {
    attach();
    const MemorySpaceInfo space = memory()->getSpaces()[0];
    MemoryWriteResult result;
    // 3 units of 4 bytes need two words.
    EXPECT_EQ(vk::REBOTolviAdapter::writeMemory(adapter.get(), space, 0, 4, 3, TolviValueMap(), {1}, result),
              E_data_size_error);
    EXPECT_EQ(vk::REBOTolviAdapter::writeMemory(adapter.get(), space, 0, 4, 3, TolviValueMap(), {}, result),
              E_data_size_error);
    EXPECT_TRUE(target.memoryCalls.empty());
    // Two words are enough although the upper half of the second one is not used.
    EXPECT_EQ(
        vk::REBOTolviAdapter::writeMemory(adapter.get(), space, 0, 4, 3, TolviValueMap(), {1, 2}, result),
        E_ok);
    EXPECT_EQ(target.memoryCalls.size(), 1u);
}

TEST_F(MemoryAdapterTest, SidebandProbesTheSpacesOwnWidths) {
    // The fake refuses 2-byte units, which separates the widths the space lists from those that
    // work at the address.
    target.refusedUnitSizes = {2};
    attach();
    const std::vector<std::string> other = {"somethingElse"};
    const std::vector<std::string> widths = {"somethingElse", "supportedByteWidths"};
    // Bit i stands for a width of 2^i bytes: 1, 4 and 8 give 1 + 4 + 8 = 13. Without a request
    // list the widths are included by default.
    EXPECT_EQ(sideband(0x40, nullptr), "{\"supportedByteWidths\":13}"); // 1, 4 and 8: 2 is refused
    EXPECT_EQ(sideband(0x40, &widths), "{\"supportedByteWidths\":13}");
    // Probing costs reads of the component's memory, so a request that doesn't name the widths
    // must not cause any; the count has to stay the same.
    const size_t calls = target.memoryCalls.size();
    EXPECT_EQ(sideband(0x40, &other), "{}");
    EXPECT_EQ(target.memoryCalls.size(), calls);
    ASSERT_GE(target.memoryCalls.size(), 4u);
    // The first request's probes come first in the record, in the order of the widths: entry 0 is
    // the 1-byte read and entry 3 the 8-byte one, both at the address asked for.
    EXPECT_EQ(target.memoryCalls[0].unitSize, 1u);
    EXPECT_EQ(target.memoryCalls[3].unitSize, 8u);
    EXPECT_EQ(target.memoryCalls[3].address, 0x40u);

    // A space the adapter does not serve.
    MemorySpaceInfo foreign;
    foreign.spaceId = 99;
    TolviValueMap info;
    // Called directly with a made-up space id to reach the adapter's own check; the info stays
    // empty on the error.
    EXPECT_EQ(vk::REBOTolviAdapter::getSidebandInfo(adapter.get(), foreign, 0, TolviValueMap(), {}, info),
              E_unknown_memory_space_id);
    EXPECT_TRUE(info.empty());
}

// A space may publish no widths and still answer the sideband question. The adapter then tries 1,
// 2, 4 and 8 bytes, which are the four calls counted here.
TEST_F(MemoryAdapterTest, SidebandOfASpaceWithoutBlocksProbesTheUsualWidths) {
    target.spaces[0].hasBlocks = false;
    target.memoryUnitsBeforeFailure = 0; // every read fails
    attach();
    EXPECT_EQ(memory()->getSpaces()[0].supportedByteWidths, ~uint64_t(0));
    // Zero is a real answer, meaning that no width works at this address, and differs from the
    // all-ones value for absent.
    EXPECT_EQ(sideband(0, nullptr), "{\"supportedByteWidths\":0}");
    ASSERT_EQ(target.memoryCalls.size(), 4u);
    // With no failing unit all four probes succeed: 1 + 2 + 4 + 8 = 15. The probes are made anew
    // on each request and not remembered.
    target.memoryUnitsBeforeFailure = ~uint32_t(0);
    EXPECT_EQ(sideband(0, nullptr), "{\"supportedByteWidths\":15}");
}

TEST_F(MemoryAdapterTest, CheckpointsGoThroughFilesOfTheInstance) {
    // Must come before attach(), since the adapter looks for the checkpoint face when it is made.
    target.offerCheckpoint();
    attach();
    TemporaryDirectory dir;
    ASSERT_FALSE(dir.path.empty());
    target.checkpoint.state = "counter=42";
    EXPECT_EQ(checkpoint("checkpoint_save", dir.path), "null");
    // The file starts with the instance's name, so several components can save into one directory
    // without overwriting each other.
    std::ifstream file(dir.path + "/component.fake-state");
    std::stringstream saved;
    saved << file.rdbuf();
    EXPECT_EQ(saved.str(), "counter=42");

    // Changed between save and restore, so that finding the old text again proves it came from the
    // file.
    target.checkpoint.state = "changed";
    EXPECT_EQ(checkpoint("checkpoint_restore", dir.path), "null");
    EXPECT_EQ(target.checkpoint.state, "counter=42");

    // The component itself reports failure now. The caller gets the same codes as for a directory
    // or file that can't be opened.
    target.checkpoint.fail = true;
    EXPECT_EQ(checkpoint("checkpoint_save", dir.path), "error " + std::to_string(E_error_saving_checkpoint));
    EXPECT_EQ(checkpoint("checkpoint_restore", dir.path),
              "error " + std::to_string(E_error_restoring_checkpoint));
    target.checkpoint.fail = false;
    // A directory that does not exist fails the save; it is no internal error.
    EXPECT_EQ(checkpoint("checkpoint_save", dir.path + "/missing/deeper"),
              "error " + std::to_string(E_error_saving_checkpoint));
    // Nothing saved there: the restore finds no stream.
    TemporaryDirectory empty;
    EXPECT_EQ(checkpoint("checkpoint_restore", empty.path),
              "error " + std::to_string(E_error_restoring_checkpoint));
}

// A component's checkpoints are confined like the engine's once peers of other machines may connect,
// also when the server starts after the component's instance was made.
TEST_F(MemoryAdapterTest, WhileRemotePeersMayConnectCheckpointsStayBelowTheRoot) {
    target.offerCheckpoint();
    attach();
    TemporaryDirectory root, outside;
    ASSERT_FALSE(root.path.empty());
    ASSERT_FALSE(outside.path.empty());
    // Set for this test only. On its own the variable confines nothing, as the save outside the
    // root right below still succeeds.
    vltest::ScopedEnv checkpointRoot("TOLVI_CHECKPOINT_ROOT", root.path.c_str());
    // Also leaves a valid checkpoint in the outside directory, so the refused restore further down
    // can't be explained by a missing file.
    EXPECT_EQ(checkpoint("checkpoint_save", outside.path), "null");
    // Sent to instance id 0 and not to the component; allowRemote in the specification is what
    // switches the confinement on.
    TolviRequest start(std::string("tcpServer_start"), 0);
    start.params().addMemberString(TolviPackedString("connectionSpec"), "tcpserver,allowRemote");
    TolviInstance::callFunction(client->callState(), start, false);
    ASSERT_EQ(start.errorCode, 0) << start.errorMessage;
    // The component was attached before the server started, so the directory has to be judged at
    // each call and not once at attach time.
    EXPECT_EQ(checkpoint("checkpoint_save", outside.path), "error " + std::to_string(E_error_saving_checkpoint));
    EXPECT_EQ(checkpoint("checkpoint_restore", outside.path),
              "error " + std::to_string(E_error_restoring_checkpoint));
    EXPECT_EQ(checkpoint("checkpoint_save", root.path), "null");
}

TEST_F(MemoryAdapterTest, WithoutACheckpointFaceNoDelegatesAreInstalled) {
    attach();
    // The target offers no checkpoint face, so the protocol call fails as an unsupported function,
    // not as a failed save.
    EXPECT_EQ(adapter->checkpoint(), nullptr);
    TemporaryDirectory dir;
    EXPECT_EQ(checkpoint("checkpoint_save", dir.path),
              "error " + std::to_string(E_function_not_supported_by_instance));
    // The delegates themselves answer the failure codes.
    EXPECT_EQ(vk::REBOTolviAdapter::saveCheckpoint(adapter.get(), dir.path), E_error_saving_checkpoint);
    EXPECT_EQ(vk::REBOTolviAdapter::restoreCheckpoint(adapter.get(), dir.path), E_error_restoring_checkpoint);
}

TEST_F(MemoryAdapterTest, PropertiesOfACoreTarget) {
    ruravi::REBOTargetInfo_t info;
    ruravi::REBOCopyText(info.targetName, "Core");
    ruravi::REBOCopyText(info.version, "11.19.14");
    ruravi::REBOCopyText(info.componentType, "Core");
    ruravi::REBOCopyText(info.description, "A processor core");
    info.executesSoftware = 1;
    // The identity comes from the info passed here: targetName turns up as componentName, and the
    // flag as the number 1.
    attach(&info);
    auto properties = instance->getInstanceProperties();
    EXPECT_EQ(properties["executesSoftware"], TolviValue::makeU64(1));
    EXPECT_EQ(properties["description"], TolviValue::makeString("A processor core"));
    EXPECT_EQ(properties["componentName"], TolviValue::makeString("Core"));
}

TEST_F(MemoryAdapterTest, ADetachedAdapterServesNoMemoryOrCheckpoint) {
    target.offerCheckpoint();
    attach();
    // The instance stays registered and keeps its add-ons; only the functions behind them are
    // taken away. Calls therefore answer "not implemented", unlike a component that had no memory
    // from the start, whose functions are unsupported.
    adapter->detachFromInstance();
    EXPECT_EQ(read(0, 4, 1), "error " + std::to_string(E_not_implemented));
    // Sideband information is optional, so its absence gives an empty object and no error.
    EXPECT_EQ(sideband(0, nullptr), "{}");
    TemporaryDirectory dir;
    EXPECT_EQ(checkpoint("checkpoint_save", dir.path), "error " + std::to_string(E_not_implemented));
    // The target still exists, and the empty records show that no call got through to it after the
    // detach.
    EXPECT_TRUE(target.memoryCalls.empty());
    EXPECT_EQ(target.checkpoint.saves, 0u);
}
