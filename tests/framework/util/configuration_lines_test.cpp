#include "framework/util/configuration_lines.h"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

struct Read {
    bool ok;
    std::vector<std::string> events; // "<line>: name=value" or "<line>! message"
};

Read readText(std::istream& in, bool acceptSettings = true) {
    Read r;
    r.ok = vk::readConfigurationLines(
        in,
        [&](unsigned line, const std::string& name, const std::string& value) {
            r.events.push_back(std::to_string(line) + ": " + name + "=" + value);
            return acceptSettings;
        },
        [&](unsigned line, const char* message) {
            r.events.push_back(std::to_string(line) + "! " + message);
        });
    return r;
}

Read readText(const std::string& text, bool acceptSettings = true) {
    std::istringstream in(text);
    return readText(in, acceptSettings);
}

TEST(ConfigurationLines, SettingsCommentsAndBadLines) {
    Read r = readText(" a.b = 1 # one\n\n  # only a comment\nc=\"x y\"\nno equals\n = 5\nd = e = f\nlast=1");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.events, (std::vector<std::string>{"1: a.b=1", "4: c=\"x y\"", "5! Missing '='",
                                                  "6! Missing lvalue", "7: d=e = f", "8: last=1"}));
    EXPECT_TRUE(readText("x=1\r\n\ty = 2\n").ok);
    EXPECT_FALSE(readText("x=1\n", false).ok);
    EXPECT_TRUE(readText("").ok);
}

// An endless line: the reading stops at the cap instead of growing without bound.
class Endless : public std::streambuf {
protected:
    int_type underflow() override {
        setg(buffer_, buffer_, buffer_ + sizeof buffer_);
        return traits_type::to_int_type(buffer_[0]);
    }

private:
    char buffer_[4096] = {};
};

TEST(ConfigurationLines, LongLines) {
    Endless endless;
    std::istream in(&endless);
    Read r = readText(in);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.events, std::vector<std::string>{"1! line too long"});

    const std::string longest(vk::kMaxConfigurationLine - 2, 'v');
    r = readText("a=1\nb=" + longest + "\nc=" + longest + "v\nd=2\n");
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.events.size(), 3u);
    EXPECT_EQ(r.events[1], "2: b=" + longest);
    EXPECT_EQ(r.events[2], "3! line too long");
}

} // namespace
