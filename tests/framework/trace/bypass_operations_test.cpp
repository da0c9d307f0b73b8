// What a typed source hands the bypass consumer: one typed operation per argument, in field order.
#include "framework/trace/typed_event_source.h"
#include "framework/util/environment.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Logs every call as text.
class LoggingConsumer : public vk::BypassTraceConsumer {
public:
    std::vector<std::string> calls;
    int cookieTag = 0;

    void putBool(void* k, uint32_t f, bool v) override { log(k, "bool", f, v); }
    void putChar(void* k, uint32_t f, char v) override { log(k, "char", f, int(v)); }
    void putSignedChar(void* k, uint32_t f, signed char v) override { log(k, "schar", f, int(v)); }
    void putUnsignedChar(void* k, uint32_t f, unsigned char v) override { log(k, "uchar", f, unsigned(v)); }
    void putShort(void* k, uint32_t f, short v) override { log(k, "short", f, v); }
    void putUnsignedShort(void* k, uint32_t f, unsigned short v) override { log(k, "ushort", f, v); }
    void putInt(void* k, uint32_t f, int v) override { log(k, "int", f, v); }
    void putUnsignedInt(void* k, uint32_t f, unsigned int v) override { log(k, "uint", f, v); }
    void putLong(void* k, uint32_t f, long v) override { log(k, "long", f, v); }
    void putUnsignedLong(void* k, uint32_t f, unsigned long v) override { log(k, "ulong", f, v); }
    void putLongLong(void* k, uint32_t f, long long v) override { log(k, "llong", f, v); }
    void putUnsignedLongLong(void* k, uint32_t f, unsigned long long v) override { log(k, "ullong", f, v); }
    void putBytes(void* k, uint32_t f, const uint8_t* data, uint32_t n) override {
        std::string text;
        for (uint32_t i = 0; i < n; ++i)
            text += std::to_string(data[i]) + ",";
        log(k, "bytes", f, std::to_string(n) + ":" + text);
    }
    void putString(void* k, uint32_t f, const char* v) override { log(k, "string", f, v ? v : "(null)"); }
    void putPointer(void* k, uint32_t f, const void* v) override { log(k, "pointer", f, v); }
    void putEnum(void* k, uint32_t f, uint64_t v, uint32_t size) override {
        log(k, "enum", f, std::to_string(v) + "/" + std::to_string(size));
    }
    void endEvent(void* k) override { calls.push_back(std::string("end") + (k == &cookieTag ? "" : " (bad cookie)")); }
    void registerSource(vk::EventSourceBase* source) override {
        calls.push_back(std::string("register ") + source->getName());
        source->setBypassConsumer(this, &cookieTag, true);
    }
    void unregisterSource(vk::EventSourceBase* source, void*) override {
        calls.push_back(std::string("unregister ") + source->getName());
    }
    void addSource(vk::EventSourceBase* source) override { source->setBypassConsumer(this, nullptr, true); }

private:
    template <class T>
    void log(void* cookie, const char* what, uint32_t field, const T& value) {
        std::ostringstream text;
        text << what << "[" << field << "]=" << value << (cookie == &cookieTag ? "" : " (bad cookie)");
        calls.push_back(text.str());
    }
};

enum class Op { A = 0, B = 1, C = 2 };

TEST(BypassOperations, EachArgumentTypeHasItsOperation) {
    LoggingConsumer consumer;
    {
        vk::EventSource<bool, unsigned char, unsigned short, unsigned int, unsigned long, Op, const char*,
                        vk::size_and_pointer<16>>
            s("ALL", "");
        for (int i = 0; i < 8; ++i)
            s.addField(("f" + std::to_string(i)).c_str(), "", 0, i == 6 || i == 7 ? 0 : 8, 16);
        consumer.addSource(&s);
        uint8_t bytes[20];
        for (int i = 0; i < 20; ++i)
            bytes[i] = static_cast<uint8_t>(i);
        s.fire(true, 200, 60000, 4000000000u, 0x123456789ul, Op::C, "text", vk::size_and_pointer<16>(20, bytes));
        s.fire(false, 0, 0, 0, 0, Op::A, nullptr, vk::size_and_pointer<16>(-1, bytes));
    }
    EXPECT_EQ(consumer.calls, (std::vector<std::string>{
                                  "register ALL",
                                  "bool[0]=1", "uchar[1]=200", "ushort[2]=60000", "uint[3]=4000000000",
                                  "ulong[4]=4886718345", "enum[5]=2/4", "string[6]=text",
                                  "bytes[7]=16:0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,", "end",
                                  "bool[0]=0", "uchar[1]=0", "ushort[2]=0", "uint[3]=0", "ulong[4]=0", "enum[5]=0/4",
                                  "string[6]=(null)", "bytes[7]=0:", "end",
                                  "unregister ALL"}));
}

TEST(BypassOperations, ArgumentsBeyondTheFieldsAreNotPrinted) {
    LoggingConsumer consumer;
    vk::EventSource<unsigned int, unsigned int> s("SHORT", "");
    s.addField("a", "", 0, 4, 0);
    consumer.addSource(&s);
    s.fire(1u, 2u);
    uint64_t value = 9;
    s.putFieldU64(&value); // the field index is past the last field after the event
    EXPECT_EQ(consumer.calls, (std::vector<std::string>{"register SHORT", "uint[0]=1", "end"}));
    s.setBypassConsumer(nullptr, nullptr, false);
    EXPECT_EQ(consumer.calls.back(), "unregister SHORT");
    EXPECT_EQ(s.getBypassState(), vk::EventSourceBase::BypassOff);
}

TEST(BypassOperations, InactiveSourceWithBypassOffDoesNothing) {
    vk::EventSource<unsigned int> s("IDLE", "");
    s.addField("a", "", 0, 4, 0);
    vk::setTraceBypass(0);
    vk::resetTraceBypass(); // undecided again: the next source to decide reads the variable
    vltest::ScopedEnv unset("VL_TRACE_BYPASS", nullptr);
    s.fire(1u);
    EXPECT_EQ(s.getBypassState(), vk::EventSourceBase::BypassOff);
    EXPECT_EQ(s.getEventCount(), 0u);
    EXPECT_EQ(s.getBypassConsumer(), nullptr);
}

} // namespace
