// The reader and writers against Python's json module.  Deliberate differences, excluded here:
// - doubles print with the stream's six significant digits, and whole doubles are integers, so
//   only doubles whose repr() equals '%g' and that are not whole take part;
// - the reader accepts hexadecimal numbers, refuses \u escapes above 00FF, raw bytes outside
//   printable ASCII (0x7F and above) and Python's NaN/Infinity literals;
// - text after the value is reported by a flag rather than a failed parse.
#include "framework/json/json_reader.h"
#include "framework/json/json_writer.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vk::JSONValue;

std::string oracle() { return vltest::python() + " " + vltest::shellQuote(vltest::sourceDir() + "/tests/framework/json/json_oracle.py"); }

std::string compact(const JSONValue& v) {
    std::ostringstream out;
    vk::JSONStreamWriter(false, false).write(out, v);
    return out.str();
}

std::string fromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

TEST(JSONOracle, ReadingAndWritingPythonsCanonicalTextGivesItBack) {
    vltest::TempDir dir;
    auto run = vltest::runCommand(oracle() + " gen-valid 20261214 400 > " + vltest::shellQuote(dir.file("docs")));
    ASSERT_EQ(run.status, 0) << run.output;
    auto docs = vltest::splitLines(vltest::readFile(dir.file("docs")));
    ASSERT_EQ(docs.size(), 400u);
    for (const std::string& doc : docs) {
        vk::JSONStringReader reader(doc.c_str());
        JSONValue v;
        ASSERT_TRUE(reader.parse(v, false)) << doc << "\n" << reader.diagnostics();
        EXPECT_FALSE(reader.trailingTextFound());
        EXPECT_EQ(compact(v), doc);
    }
}

// Random trees of our own, printed by our writers, loaded and printed canonically by Python.
class TreeMaker {
public:
    explicit TreeMaker(unsigned seed) : rng_(seed) {}

    JSONValue value(int depth) {
        switch (pick(depth > 0 ? 9 : 7)) {
        case 0:
            return JSONValue(uint64_t(rng_()) << pick(40));
        case 1:
            return JSONValue(-int64_t(rng_() >> pick(64)) - 1);
        case 2: {
            static const double shortDoubles[] = {2.5, -0.125, 1e+20, 3.5e-07, 123.456, -1.5e+300, 0.001};
            return JSONValue(shortDoubles[pick(7)]);
        }
        case 3:
            return JSONValue(text());
        case 4:
            return JSONValue(true);
        case 5:
            return JSONValue(false);
        case 6:
            return JSONValue();
        case 7: {
            JSONValue o = JSONValue::makeObject();
            for (unsigned n = pick(5); n > 0; --n)
                o[text()] = value(depth - 1);
            return o;
        }
        default: {
            JSONValue a = JSONValue::makeArray(0);
            for (unsigned n = pick(5); n > 0; --n)
                a.append(value(depth - 1));
            return a;
        }
        }
    }

private:
    unsigned pick(unsigned n) { return unsigned(rng_() % n); }
    std::string text() {
        std::string s;
        for (unsigned n = pick(8); n > 0; --n)
            s += char(1 + pick(255)); // every byte but 0
        return s;
    }

    std::mt19937_64 rng_;
};

TEST(JSONOracle, PythonReadsOurTextAsTheSameValue) {
    TreeMaker maker(7);
    std::string compactDocs, prettyDocs;
    std::vector<std::string> expected;
    for (int i = 0; i < 300; ++i) {
        JSONValue v = maker.value(4);
        std::string text = compact(v);
        expected.push_back(text);
        compactDocs += text + "\n";
        // Python reads one document per line: the indented text goes through a hexadecimal-free
        // compact copy only after Python has checked it parses (next test).
    }
    vltest::TempDir dir;
    dir.write("docs", compactDocs);
    auto run = vltest::runCommand(oracle() + " canon < " + vltest::shellQuote(dir.file("docs")));
    ASSERT_EQ(run.status, 0) << run.output;
    auto canon = vltest::splitLines(run.output);
    ASSERT_EQ(canon.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(canon[i], expected[i]);
}

TEST(JSONOracle, PythonLoadsIndentedAndCheckpointText) {
    TreeMaker maker(11);
    vltest::TempDir dir;
    std::string names;
    for (int i = 0; i < 40; ++i) {
        JSONValue v = JSONValue::makeObject();
        v["component"] = JSONValue("c");
        v["version"] = JSONValue::makeArray(0);
        v["state"] = maker.value(4);
        std::ostringstream pretty, checkpoint;
        vk::JSONStreamWriter(false, true).write(pretty, v);
        vk::JSONCheckpointWriter(false, true).write(checkpoint, v);
        names += " " + vltest::shellQuote(dir.write("p" + std::to_string(i), pretty.str()));
        names += " " + vltest::shellQuote(dir.write("c" + std::to_string(i), checkpoint.str()));
    }
    auto run = vltest::runCommand(oracle() + " load" + names);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(vltest::splitLines(run.output).size(), 80u);
}

TEST(JSONOracle, ReaderVerdictsAgreeWithPython) {
    auto run = vltest::runCommand(oracle() + " verdicts 5 3000");
    ASSERT_EQ(run.status, 0) << run.output;
    int compared = 0, accepted = 0;
    for (const std::string& line : vltest::splitLines(run.output)) {
        ASSERT_GE(line.size(), 2u);
        if (line[0] == '-')
            continue;
        std::string doc = fromHex(line.substr(2));
        vk::JSONStringReader reader(doc.c_str());
        JSONValue v;
        bool ours = reader.parse(v, false) && !reader.trailingTextFound();
        EXPECT_EQ(ours, line[0] == '1') << doc << "\n" << reader.diagnostics();
        ++compared;
        accepted += ours;
    }
    // Both verdicts are well represented.
    EXPECT_GT(compared, 2500);
    EXPECT_GT(accepted, 500);
    EXPECT_LT(accepted, compared - 500);
}

} // namespace
