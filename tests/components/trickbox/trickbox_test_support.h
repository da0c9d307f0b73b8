#pragma once
// Helpers of the test-device tests: the C-library oracle (glibc's rand and printf reached from Python)
// and a reader of text fields of trace records.

#include "framework/trace/yol_trace_interface.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tbtest {

// The standard output of `c_library_oracle.py` with the arguments (each single-quoted).
inline std::string oracle(const std::vector<std::string>& arguments) {
    const char* root = std::getenv("VL_TEST_SOURCE_DIR");
    std::string command =
        vltest::python() + " '" + (root ? root : ".") + "/tests/components/trickbox/c_library_oracle.py'";
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    if (!pipe) return std::string();
    std::string out;
    char buffer[512];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
}

// Keeps the text of field 0 of every record of a source whose first field is a string.
class TextRecorder {
public:
    explicit TextRecorder(YOL::v1::TraceSource* source) : class_(source->createEventClass(1)) {
        class_->registerCallback(&TextRecorder::onEvent, this);
    }
    ~TextRecorder() { class_->unregisterCallback(&TextRecorder::onEvent, this); }
    TextRecorder(const TextRecorder&) = delete;
    TextRecorder& operator=(const TextRecorder&) = delete;

    std::vector<std::string> texts;

private:
    static void onEvent(void* self, const YOL::v1::EventClass* eventClass, const uint8_t* record) {
        const uint8_t* field = record + eventClass->getFieldOffset(0);
        // The text's length (counting the terminating zero) sits just before it.
        uint16_t length = 0;
        std::memcpy(&length, field - 2, sizeof length);
        static_cast<TextRecorder*>(self)->texts.emplace_back(reinterpret_cast<const char*>(field),
                                                             length ? length - 1 : 0);
    }

    YOL::v1::EventClass* class_;
};

} // namespace tbtest
