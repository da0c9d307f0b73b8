/*
 * Lets a test send a request to a target instance and inspect the answer, the calls made on the
 * way and the memory touched. Small writer closures add the arguments, ServiceBench::call() sends
 * the request and finds its answer in the router's log by request id, and resultWords() decodes an
 * array from it. ByteArraySpace stands behind the target's memory service, once addMemory() has
 * created it, and can be told to fail for single elements or for a whole access.
 */
#pragma once
// A target and a client instance on the loopback router, both served by their decoders (so that the
// target can call itself and call back the client while the client waits), a byte-array memory
// space for the target, and the argument writers of hand-built requests.

#include "debug/tolvi/services/tolvi_instance_memory.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"
#include "tests/support/tolvi_loopback_router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace servicetest {

using namespace tolvi::r0main;
using namespace vltest;

constexpr uint64_t kTargetId = 2;
constexpr uint64_t kClientId = 3;

using ArgWriter = std::function<void(TolviU64JsonWriter&)>;

inline ArgWriter u64(const TolviPackedString& name, uint64_t value) {
    return [name, value](TolviU64JsonWriter& p) { p.addMemberU64(name, value); };
}
inline ArgWriter str(const TolviPackedString& name, std::string text) {
    return [name, text](TolviU64JsonWriter& p) { p.addMemberString(name, text); };
}
inline ArgWriter boolean(const TolviPackedString& name, bool value) {
    return [name, value](TolviU64JsonWriter& p) { p.addMemberBool(name, value); };
}
inline ArgWriter words(const TolviPackedString& name, std::vector<uint64_t> list) {
    return [name, list](TolviU64JsonWriter& p) {
        // Name and array bypass the writer, so the member is counted by hand below.
        p.buf->appendPackedString(name);
        p.buf->appendU64Array(list.data(), list.size());
        p.incrementCount();
    };
}
inline ArgWriter object(const TolviPackedString& name, TolviValueMap members) {
    return [name, members](TolviU64JsonWriter& p) {
        TolviU64JsonWriter o = p.addMemberObject(name);
        for (const auto& m : members)
            o.addMemberValue(m.first, m.second);
        o.closeObject();
    };
}

// Bytes at [base, base + size) of a little-endian space; elements beyond them fail one by one.
struct ByteArraySpace {
    uint64_t base = 0;
    std::vector<uint8_t> bytes;
    std::vector<std::string> calls;
    // Element addresses that fail although they are backed.
    std::vector<uint64_t> failing;
    // Anything but E_ok makes every read and write fail as a whole.
    TolviErrorCode code = E_ok;

    // Compares offsets and never adds to the address, so nothing can wrap around. With base 0x1000
    // and 16 bytes, 4 bytes at 0x100C fit (4 <= 16 - 12), but at 0x100E they do not (4 > 16 - 14).
    // The earlier conditions keep both subtractions from going below zero.
    bool backed(uint64_t address, uint64_t byteWidth) const {
        return address >= base && address - base <= bytes.size() &&
               byteWidth <= bytes.size() - (address - base) &&
               std::find(failing.begin(), failing.end(), address) == failing.end();
    }

    static TolviErrorCode read(void* object, const MemorySpaceInfo& space, uint64_t address,
                               uint64_t byteWidth, uint64_t count, const TolviValueMap& attrib,
                               MemoryReadResult& result) {
        ByteArraySpace& s = *static_cast<ByteArraySpace*>(object);
        // Recorded before the failure check, so refused accesses show up in the list too.
        s.calls.push_back("read " + std::to_string(space.spaceId) + " " + std::to_string(address) + " " +
                          std::to_string(byteWidth) + " " + std::to_string(count) + " attrib " +
                          std::to_string(attrib.size()));
        if (s.code != E_ok) {
            // Leaves a word in the result of a failed read, so a test can see whether it reaches
            // the answer.
            result.data.push_back(1);
            return s.code;
        }
        // Rounds up to whole words and clears them: three 4-byte elements are 12 bytes, so (12 +
        // 7) / 8 = 2 words. Elements that fail below stay zero.
        result.data.assign(size_t((byteWidth * count + 7) / 8), 0);
        uint8_t* out = reinterpret_cast<uint8_t*>(result.data.data());
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t a = address + i * byteWidth;
            if (s.backed(a, byteWidth))
                std::memcpy(out + i * byteWidth, s.bytes.data() + (a - s.base), size_t(byteWidth));
            else
                result.error.push_back(a);
        }
        // Failed elements are listed by address in result.error, and the access as a whole still
        // counts as successful.
        return E_ok;
    }

    static TolviErrorCode write(void* object, const MemorySpaceInfo& space, uint64_t address,
                                uint64_t byteWidth, uint64_t count, const TolviValueMap& attrib,
                                const std::vector<uint64_t>& data, MemoryWriteResult& result) {
        ByteArraySpace& s = *static_cast<ByteArraySpace*>(object);
        s.calls.push_back("write " + std::to_string(space.spaceId) + " " + std::to_string(address) + " " +
                          std::to_string(byteWidth) + " " + std::to_string(count) + " attrib " +
                          std::to_string(attrib.size()) + " words " + std::to_string(data.size()));
        if (s.code != E_ok) return s.code;
        // Elements lie packed side by side, so data must hold at least byteWidth * count bytes.
        const uint8_t* in = reinterpret_cast<const uint8_t*>(data.data());
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t a = address + i * byteWidth;
            if (s.backed(a, byteWidth))
                std::memcpy(s.bytes.data() + (a - s.base), in + i * byteWidth, size_t(byteWidth));
            else
                result.error.push_back(a);
        }
        // A failing element does not undo its neighbours: those that are backed have been written.
        return E_ok;
    }
};

class ServiceBench : public ::testing::Test {
public:
    ServiceBench() {
        target = router.makeInstance("target", kTargetId);
        router.addReceiver(kTargetId, &target->decoder());
        target->decoder().setOutgoingInterface(&router);
        // Kept in a list separate from space.calls, so the order between memory accesses and
        // notices is not recorded.
        target->setStateChangedListener([this] { events.push_back("state changed"); });
        client = router.makeInstance("client", kClientId);
        router.addReceiver(kClientId, &client->decoder());
        client->decoder().setOutgoingInterface(&router);
        // Error answers stay readable through call() and do not throw.
        client->setThrowOnError(false);
    }

    // A memory service on the target with one byte-array space of size bytes at base.
    TolviInstanceMemory& addMemory(uint64_t base, size_t size) {
        memory.reset(new TolviInstanceMemory(target.get()));
        // Only base and bytes are set anew; calls, failing and code keep what the test put there.
        space.base = base;
        space.bytes.assign(size, 0);
        MemorySpaceInfo& info = memory->addMemorySpace("ram");
        info.minAddr = base;
        // The upper bound is inclusive: base 0x1000 with size 16 ends at 0x100F. The size must be
        // at least 1, or the bound falls below the base.
        info.maxAddr = base + size - 1;
        // Bound to the fixture's own space, so a test can change failing or code after this call
        // and the next access follows it.
        info.readDelegate = {&space, &ByteArraySpace::read};
        info.writeDelegate = {&space, &ByteArraySpace::write};
        return *memory;
    }

    // The client's (or another caller's) call and the target's answer to it.
    TolviMessageView call(const std::string& method, const std::vector<ArgWriter>& args,
                          TolviInstance* from = nullptr) {
        TolviRequest request(method, kTargetId);
        TolviU64JsonWriter params = request.params();
        for (const ArgWriter& a : args)
            a(params);
        TolviInstance::callFunction((from ? from : client.get())->callState(), request, false);
        for (size_t i = router.log.size(); i > 0; --i) {
            const TolviMessageView v = viewMessage(router.log[i - 1].data());
            // The request id is needed because the target may make calls of its own while this one
            // is running, and their answers are in the same log.
            if (v.kind == 0xE2 && v.requestId == request.requestId) return v;
        }
        ADD_FAILURE() << "no response to " << method;
        return TolviMessageView();
    }

    // The requests the target sent to itself or to the client, by method.
    std::vector<TolviMessageView> callsOf(const std::string& method) const {
        std::vector<TolviMessageView> out;
        // Selects by method alone, whoever sent the request, and keeps the order of the log.
        for (const TolviMessageView& v : router.views())
            if (v.kind != 0xE2 && v.method == method) out.push_back(v);
        return out;
    }

    // Destruction runs from the bottom up: the memory service goes before the target it was built
    // on, and the router goes last.
    TolviLoopbackRouter router;
    std::unique_ptr<TolviInstance> target;
    std::unique_ptr<TolviInstance> client;
    std::unique_ptr<TolviInstanceMemory> memory;
    ByteArraySpace space;
    std::vector<std::string> events;
};

// The data words of a response's result member, decoded.
inline std::vector<uint64_t> resultWords(const TolviMessageView& v, const TolviPackedString& member) {
    // Skips the first four words and expects the result object there, so this is meant for
    // successful answers.
    TolviU64JsonReader r(v.words.data() + 4, v.words.data() + v.words.size());
    TolviU64JsonObjectReader o = r.openObject();
    std::vector<uint64_t> out;
    // A missing member gives an empty vector, the same as an empty array.
    if (o.findMember(member)) o.reader->readU64Array(out);
    return out;
}

} // namespace servicetest
