// The message encoding against byte vectors that Python's struct.pack builds from the encoding
// rules (marshaller_vectors.py), plus the version table, the string widths and the call names.
#include "debug/rebo_remote/rebo_marshaller.h"
#include "tests/debug/rebo_remote/rebo_remote_test_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <type_traits>

namespace {
using rebotest::hexOf;

using namespace ruravi;

std::string unhex(const std::string& h) {
    std::string out;
    if (h == "-") return out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(char(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, sep))
        out.push_back(item);
    return out;
}

using Encode = std::function<bool(const REBOMarshaller&, REBOWriter&, const std::string& arg, int limit)>;
// Renders what it read as the vectors write it; length is the byte count that other fields give.
using Decode = std::function<bool(const REBOMarshaller&, REBOReader&, int limit, size_t length, std::string&)>;
struct Op {
    Encode encode;
    Decode decode;
};

template <class V>
Op integerOp(bool (REBOMarshaller::*enc)(REBOWriter&, V) const, bool (REBOMarshaller::*dec)(REBOReader&, V&) const) {
    return {[enc](const REBOMarshaller& m, REBOWriter& w, const std::string& arg, int) {
                const V v = std::is_signed<V>::value ? V(std::stoll(arg)) : V(std::stoull(arg));
                return (m.*enc)(w, v);
            },
            [dec](const REBOMarshaller& m, REBOReader& r, int, size_t, std::string& out) {
                V v{};
                if (!(m.*dec)(r, v)) return false;
                out = std::to_string(+v);
                return true;
            }};
}

Op versionGatedOp(bool (REBOMarshaller::*enc)(REBOWriter&, uint32_t) const,
                  bool (REBOMarshaller::*dec)(REBOReader&, uint32_t&) const) {
    Op op = integerOp<uint32_t>(enc, dec);
    op.decode = [dec](const REBOMarshaller& m, REBOReader& r, int, size_t, std::string& out) {
        uint32_t v = 0x5A5A5A5A;
        if (!(m.*dec)(r, v)) return false;
        out = r.position() == 0 && v == 0x5A5A5A5A ? "keep" : std::to_string(v);
        return true;
    };
    return op;
}

// A text decoder into a char buffer wide enough for every vector.
Op textOp(std::function<bool(const REBOMarshaller&, REBOWriter&, const char*, int)> enc,
          std::function<bool(const REBOMarshaller&, REBOReader&, char*, size_t, int)> dec) {
    return {[enc](const REBOMarshaller& m, REBOWriter& w, const std::string& arg, int limit) {
                return enc(m, w, unhex(arg).c_str(), limit);
            },
            [dec](const REBOMarshaller& m, REBOReader& r, int limit, size_t, std::string& out) {
                std::vector<char> buf(4096, '#');
                if (!dec(m, r, buf.data(), buf.size(), limit)) return false;
                out = hexOf(std::string(buf.data()));
                return true;
            }};
}

const std::map<std::string, Op>& ops() {
    using M = REBOMarshaller;
    static const std::map<std::string, Op> table = {
        {"u8", integerOp<uint8_t>(&M::encodeU8, &M::decodeU8)},
        {"s8", integerOp<int8_t>(&M::encodeS8, &M::decodeS8)},
        {"char", integerOp<char>(&M::encodeChar, &M::decodeChar)},
        {"bool", integerOp<bool>(&M::encodeBool, &M::decodeBool)},
        {"u16", integerOp<uint16_t>(&M::encodeU16, &M::decodeU16)},
        {"s16", integerOp<int16_t>(&M::encodeS16, &M::decodeS16)},
        {"u32", integerOp<uint32_t>(&M::encodeU32, &M::decodeU32)},
        {"s32", integerOp<int32_t>(&M::encodeS32, &M::decodeS32)},
        {"status", integerOp<int32_t>(&M::encodeStatus, &M::decodeStatus)},
        {"u64", integerOp<uint64_t>(&M::encodeU64, &M::decodeU64)},
        {"word", integerOp<uint64_t>(&M::encodeWord, &M::decodeWord)},
        {"sword", integerOp<int64_t>(&M::encodeSignedWord, &M::decodeSignedWord)},
        {"u32from6", versionGatedOp(&M::encodeU32From6, &M::decodeU32From6)},
        {"u32from7", versionGatedOp(&M::encodeU32From7, &M::decodeU32From7)},
        {"stringn", textOp([](const M& m, REBOWriter& w, const char* t, int l) { return m.encodeStringN(w, t, l); },
                           [](const M& m, REBOReader& r, char* d, size_t n, int l) {
                               return m.decodeStringN(r, d, n, l, REBOStringEnd::Continue);
                           })},
        {"bounded", textOp([](const M& m, REBOWriter& w, const char* t, int) { return m.encodeBoundedString(w, t); },
                           [](const M& m, REBOReader& r, char* d, size_t n, int) {
                               return m.decodeBoundedString(r, d, n);
                           })},
        {"capped", textOp([](const M& m, REBOWriter& w, const char* t, int) { return m.encodeCappedString(w, t); },
                          [](const M& m, REBOReader& r, char* d, size_t n, int) { return m.decodeCappedString(r, d, n); })},
        {"cstring", textOp([](const M& m, REBOWriter& w, const char* t, int) { return m.encodeCString(w, t); },
                           [](const M& m, REBOReader& r, char* d, size_t n, int) {
                               std::string s;
                               if (!m.decodeDuplicatedString(r, s)) return false;
                               snprintf(d, n, "%s", s.c_str());
                               return true;
                           })},
        {"counted", textOp([](const M& m, REBOWriter& w, const char* t, int) { return m.encodeString(w, t); },
                           [](const M& m, REBOReader& r, char* d, size_t n, int) {
                               std::string s;
                               if (!m.decodeString(r, s)) return false;
                               snprintf(d, n, "%s", s.c_str());
                               return true;
                           })},
        {"bytes",
         {[](const M& m, REBOWriter& w, const std::string& arg, int) {
              const std::string b = unhex(arg);
              return m.encodeBytes(w, b.data(), int64_t(b.size()));
          },
          [](const M& m, REBOReader& r, int, size_t length, std::string& out) {
              std::string b(length, '\0');
              if (!m.decodeBytes(r, &b[0], int64_t(length))) return false;
              out = hexOf(b);
              return true;
          }}},
        {"strarray",
         {[](const M& m, REBOWriter& w, const std::string& arg, int) {
              std::vector<std::string> texts;
              for (const std::string& item : split(arg, ','))
                  texts.push_back(unhex(item));
              return m.encodeStringArray(w, texts);
          },
          [](const M& m, REBOReader& r, int, size_t, std::string& out) {
              std::vector<std::string> texts{"stale"};
              if (!m.decodeStringArray(r, texts)) return false;
              out.clear();
              for (size_t i = 0; i < texts.size(); ++i)
                  out += (i ? "," : "") + hexOf(texts[i]);
              if (out.empty()) out = "-";
              return true;
          }}},
        {"start",
         {[](const M& m, REBOWriter& w, const std::string& arg, int) {
              const auto f = split(arg, ',');
              return m.encodeMessageStart(w, uint32_t(std::stoul(f[0])), uint32_t(std::stoul(f[1])),
                                          uint32_t(std::stoul(f[2])));
          },
          [](const M& m, REBOReader& r, int, size_t, std::string& out) {
              REBOMessageHeader h;
              if (!m.decodeHeader(r, h)) return false;
              out = std::to_string(int(h.sequenced)) + "," + std::to_string(h.type) + "," + std::to_string(h.id) +
                    "," + std::to_string(h.sequence);
              return true;
          }}},
        {"unknown",
         {[](const M& m, REBOWriter& w, const std::string& arg, int) {
              const auto f = split(arg, ',');
              REBOMessageHeader request;
              request.sequenced = f[0] == "1";
              request.sequence = uint32_t(std::stoul(f[1]));
              request.id = uint32_t(std::stoul(f[2]));
              return m.encodeUnknownCallResponse(w, request);
          },
          [](const M& m, REBOReader& r, int, size_t, std::string& out) {
              REBOMessageHeader h;
              int32_t status = 0;
              if (!m.decodeHeader(r, h) || !m.decodeStatus(r, status) || h.type != 0 ||
                  status != kREBOStatusUnknownCommand)
                  return false;
              out = std::to_string(int(h.sequenced)) + "," + std::to_string(h.sequence) + "," + std::to_string(h.id);
              return true;
          }}},
    };
    return table;
}

struct Vector {
    std::string line, kind, op, arg, decoded;
    uint32_t version = 0;
    int limit = 0;
    std::string bytes;
};

std::vector<Vector> loadVectors() {
    std::vector<Vector> out;
    for (const std::string& line :
         vltest::splitLines(vltest::readFile(vltest::sourceDir() + "/tests/debug/rebo_remote/marshaller_vectors.txt"))) {
        if (line.empty() || line[0] == '#') continue;
        const auto f = split(line, ' ');
        if (f.size() != 7) {
            ADD_FAILURE() << "bad vector line: " << line;
            continue;
        }
        Vector v;
        v.line = line;
        v.kind = f[0];
        v.version = uint32_t(std::stoul(f[1], nullptr, 16));
        v.op = f[2];
        v.limit = std::stoi(f[3]);
        v.arg = f[4];
        v.bytes = unhex(f[5]);
        v.decoded = f[6];
        out.push_back(v);
    }
    return out;
}

TEST(REBOMarshaller, VectorsMatchTheirGenerator) {
    const std::string dir = vltest::sourceDir() + "/tests/debug/rebo_remote/";
    const vltest::CommandResult r = vltest::runCommand(vltest::python() + " " + vltest::shellQuote(dir + "marshaller_vectors.py"));
    EXPECT_EQ(r.output, vltest::readFile(dir + "marshaller_vectors.txt"));
}

TEST(REBOMarshaller, EncodesAndDecodesThePythonVectors) {
    const std::vector<Vector> vectors = loadVectors();
    ASSERT_GT(vectors.size(), 200u);
    std::map<uint32_t, int> perVersion;
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.line.substr(0, 120));
        const auto it = ops().find(v.op);
        ASSERT_NE(it, ops().end());
        REBOMarshaller m;
        m.setVersion(v.version);
        ++perVersion[v.version];
        const size_t n = v.bytes.size();
        if (v.kind != "D") {
            std::vector<uint8_t> buf(8192);
            REBOWriter w(buf.data(), buf.size());
            ASSERT_TRUE(it->second.encode(m, w, v.arg, v.limit));
            EXPECT_EQ(hexOf(buf.data(), w.position()), hexOf(v.bytes));
            // Any smaller buffer refuses the value.
            for (size_t cap = 0; cap < n; ++cap) {
                REBOWriter small(buf.data(), cap);
                EXPECT_FALSE(it->second.encode(m, small, v.arg, v.limit)) << "capacity " << cap;
                EXPECT_FALSE(small.ok());
            }
        }
        if (v.kind == "W") continue;
        const uint8_t* data = reinterpret_cast<const uint8_t*>(v.bytes.data());
        REBOReader r(data, n);
        std::string decoded;
        ASSERT_TRUE(it->second.decode(m, r, v.limit, n, decoded));
        EXPECT_EQ(decoded, v.decoded);
        EXPECT_EQ(r.position(), n);
        // Every truncation of the bytes is refused, inside the frame.
        for (size_t cut = 0; cut < n; ++cut) {
            std::vector<uint8_t> shortFrame(data, data + cut);
            REBOReader t(shortFrame.data(), cut);
            EXPECT_FALSE(it->second.decode(m, t, v.limit, n, decoded)) << "cut at " << cut;
            EXPECT_FALSE(t.ok());
            EXPECT_LE(t.position(), cut);
        }
    }
    EXPECT_EQ(perVersion.size(), 5u);
}

TEST(REBOMarshaller, VersionThresholds) {
    using F = REBOVersionFeature;
    struct Case {
        uint32_t version;
        bool fourByteLong, after20, cache32, filler, from6, instrIds, from7, envelope, paramIds;
        int32_t stringSize;
    };
    const Case cases[] = {
        {0, true, false, false, true, false, false, false, false, false, 64}, // never announced
        {0x1FFFF, false, false, false, false, false, false, false, false, false, 64},
        {0x20000, true, false, false, true, false, false, false, false, false, 64},
        {0x20001, false, true, false, false, false, false, false, false, false, 64},
        {0x30000, false, true, false, true, false, false, false, false, false, 64},
        {0x30001, false, true, true, false, false, false, false, false, false, 64},
        {0x5FFFF, false, true, true, false, false, false, false, false, false, 64},
        {0x60000, false, true, true, false, true, false, false, false, false, 64},
        {0x60001, false, true, true, false, true, true, false, false, false, 64},
        {0x6FFFF, false, true, true, false, true, true, false, false, false, 64},
        {0x70000, false, true, true, false, true, true, true, false, false, 1024},
        {0x70001, false, true, true, false, true, true, true, true, false, 1024},
        {0x70002, false, true, true, false, true, true, true, true, true, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.version));
        REBOMarshaller m;
        m.setVersion(c.version);
        EXPECT_EQ(m.version(), c.version);
        EXPECT_EQ(m.has(F::NativeLongIs4Bytes), c.fourByteLong);
        EXPECT_EQ(m.nativeLongSize(), c.fourByteLong ? 4u : 8u);
        EXPECT_EQ(m.has(F::FieldsAfter20), c.after20);
        EXPECT_EQ(m.has(F::CacheFlag32Bit), c.cache32);
        EXPECT_EQ(m.has(F::TargetFeaturesFiller), c.filler);
        EXPECT_EQ(m.has(F::Fields60), c.from6);
        EXPECT_EQ(m.has(F::InstructionIds), c.instrIds);
        EXPECT_EQ(m.has(F::Fields70), c.from7);
        EXPECT_EQ(m.has(F::Envelope), c.envelope);
        EXPECT_EQ(m.has(F::ParameterIdsInRequest), c.paramIds);
        EXPECT_EQ(m.stringSize(), c.stringSize);
    }
    REBOMarshaller fresh;
    EXPECT_EQ(fresh.version(), 0x20000u);
    EXPECT_EQ(fresh.stringSize(), 64);
}

TEST(REBOMarshaller, BoundedStringIsAlwaysTerminatedWithinItsWidth) {
    REBOMarshaller m;
    struct Case {
        std::string bytes;
        size_t width;
        int32_t limit;
        REBOStringEnd end;
        std::string text;
        size_t consumed;
    };
    const Case cases[] = {
        {std::string("abcd", 4), 4, 4, REBOStringEnd::Continue, "abc", 4},  // full limit, no NUL
        {std::string("abcd!", 5), 8, 4, REBOStringEnd::SkipOne, "abcd", 5}, // skips one further byte
        {std::string("abcdef\0", 7), 4, 10, REBOStringEnd::Continue, "abc", 7},
        {std::string("ab\0cd", 5), 1, 5, REBOStringEnd::Continue, "", 3},
        {std::string("xy", 2), 8, 0, REBOStringEnd::Continue, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        char dest[16];
        std::memset(dest, '#', sizeof dest);
        REBOReader r(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        ASSERT_TRUE(m.decodeStringN(r, dest, c.width, c.limit, c.end));
        EXPECT_EQ(std::string(dest), c.text);
        EXPECT_EQ(dest[c.width], '#'); // nothing written past the width
        EXPECT_EQ(r.position(), c.consumed);
    }
}

TEST(REBOMarshaller, FailedReaderAndWriterStayFailed) {
    REBOMarshaller m;
    const uint8_t bytes[6] = {1, 0, 0, 0, 2, 0};
    REBOReader r(bytes, sizeof bytes);
    uint32_t a = 0, b = 0xFFFF;
    uint16_t c = 0;
    EXPECT_TRUE(m.decodeU32(r, a));
    EXPECT_FALSE(m.decodeU32(r, b)); // two bytes left
    EXPECT_EQ(b, 0xFFFFu);
    EXPECT_FALSE(m.decodeU16(r, c)); // would fit, but the decode already failed
    EXPECT_EQ(r.position(), 4u);

    std::string big;
    const uint8_t huge[4] = {0xFF, 0xFF, 0xFF, 0x7F}; // a count far beyond the frame
    REBOReader counted(huge, sizeof huge);
    EXPECT_FALSE(m.decodeString(counted, big));
    m.setVersion(0x20001);
    REBOReader array(huge, sizeof huge);
    std::vector<std::string> texts;
    EXPECT_FALSE(m.decodeStringArray(array, texts));

    uint8_t out[5];
    REBOWriter w(out, sizeof out);
    EXPECT_TRUE(m.encodeU32(w, 1));
    EXPECT_FALSE(m.encodeU16(w, 2));
    EXPECT_FALSE(m.encodeU8(w, 3));
    EXPECT_EQ(w.position(), 4u);
}

TEST(REBOMarshaller, CallTypeNames) {
    REBOMarshaller m;
    struct Case {
        std::vector<uint32_t> words;
        const char* name;
    };
    const Case cases[] = {
        {{0, 25}, "ZUPI_MEM_READ"},
        {{1, 5}, "REBO_CB_ModeChange"},
        {{2, 15}, "REBO_CB_ProfileRegisterHazard"},
        {{3, 17, 0, 145}, "REBO_GET_TARGET_INFO"},
        {{0, 38}, "Unknown Call"},
        {{4, 0}, "Unknown Call Type"},
        {{1, 16}, "Unknown Call"},
        {{1, 168}, "Unknown Call"},
        {{0, 171}, "REBOSimulationFactory_Instantiate"},
        {{3, 17, 0}, "Unknown Call Type"}, // cut inside the envelope
        {{0}, "Unknown Call Type"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        for (uint32_t w : c.words)
            for (int i = 0; i < 4; ++i)
                bytes.push_back(uint8_t(w >> (8 * i)));
        EXPECT_STREQ(m.callTypeName(bytes.data(), bytes.size()), c.name) << c.words.size();
    }
    EXPECT_STREQ(m.callTypeNameById(0, 163), "REBOBroker_SelectSimulation");
    EXPECT_STREQ(m.callTypeNameById(2, 0), "REBO_CB_AppliOpen");
    EXPECT_STREQ(m.callTypeNameById(7, 0), "Unknown Call Type");
}

TEST(REBOCallNames, TablesAndServedIds) {
    EXPECT_EQ(reboCallNames().size, 103u);
    EXPECT_EQ(reboCallbackNames().size, 16u);
    uint32_t previous = 0;
    bool first = true;
    for (const REBOCallName& row : reboCallNames()) {
        EXPECT_TRUE(first || row.id > previous) << row.id; // lookups rely on id order
        previous = row.id;
        first = false;
    }
    uint32_t expected = 0;
    for (const REBOCallName& row : reboCallbackNames())
        EXPECT_EQ(row.id, expected++);
    // Answered with status 2 like an unknown id.
    auto unserved = [](uint32_t id) {
        return (id >= 38 && id <= 97) || id == 101 || (id >= 130 && id <= 137) || id == 150 || id == 151 ||
               id == 160 || id == 162 || (id >= 166 && id <= 169) || id > 171;
    };
    for (uint32_t id = 0; id < 300; ++id)
        EXPECT_EQ(isServedREBOCall(id), !unserved(id)) << id;
    EXPECT_EQ(findREBOCall(38), nullptr);
    EXPECT_STREQ(findREBOCall(129)->name, "ZUPI_GET_DISASSEMBLER");
    EXPECT_STREQ(findREBOCall(138)->name, "REBO_BPT_READ");
}

} // namespace
