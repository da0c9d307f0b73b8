// Protocol records read from objects written as (lenient) JSON text, the table records, and the
// instance list with its property fallbacks against a scripted global instance.
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_json_parser.h"
#include "debug/tolvi/tolvi_records.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi/tolvi_table_records.h"
#include "debug/tolvi/tolvi_text.h"
#include "tests/debug/tolvi/tolvi_loopback.h"
#include "tests/debug/tolvi/tolvi_test_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using namespace tolvi::r0main;
using namespace tolvitest;
using Words = std::vector<uint64_t>;

// Reads the text's value with read; the reader must end after the object.
template <typename R>
R readAs(const std::string& json, void (*read)(TolviU64JsonReader&, R&), R start = R()) {
    // The reader holds bare pointers into w, so the words have to stay alive until reading is
    // done.
    Words w = parse(json);
    TolviU64JsonReader r(w.data(), w.data() + w.size());
    // start is the function's own copy. Passing in a record with old contents lets a test see
    // whether read resets what the text leaves out.
    read(r, start);
    // Also proves that unknown members are skipped completely, not left for the next read.
    EXPECT_EQ(r.cur, w.data() + w.size());
    return start;
}

// The error of reading the words, as class, data and message.
template <typename R> std::string failure(const Words& w, void (*read)(TolviU64JsonReader&, R&)) {
    // Words are taken as they are, so callers can hand in encodings that no JSON text would
    // produce.
    TolviU64JsonReader r(w.data(), w.data() + w.size());
    R rec;
    try {
        read(r, rec);
    } catch (const TolviErrorException& e) {
        // Blanks join the three parts even if one is empty: an error without data shows two blanks
        // in a row, which the expected texts rely on.
        return std::string(e.getClassName()) + " " + e.getData() + " " + e.getMessage();
    }
    return "no error";
}

template <typename R> std::string failure(const std::string& json, void (*read)(TolviU64JsonReader&, R&)) {
    // Parsing happens before the other overload enters its try block, so a typo in a test's text
    // escapes as an exception and is not mistaken for a read error.
    return failure(parse(json), read);
}

// The text with its null replaced by a word that is no valid null.
Words withBadNull(const std::string& json) {
    // Replacing a word in place keeps the lengths in the surrounding containers valid, so the
    // reader reaches the bad null itself and does not stumble over the structure earlier.
    Words w = parse(json);
    for (uint64_t& x : w)
        if (x == kWordNull) x = kWordNull | 1;
    return w;
}

// Checks that reading overwrites the whole record: a member missing from the text gets its
// default, not the value the record held before.
TEST(TolviRecords, ResourceInfoDefaults) {
    // Old contents that must vanish: a description, three enums and a set presence flag, none of
    // which the first text mentions.
    ResourceInfo start;
    start.description = "old";
    start.enums.resize(3);
    start.hasRegisterInfo = true;
    const ResourceInfo r =
        readAs(R"({name:"r0",cname:"r0",bitWidth:32,extra:[1,2]})", &readResourceInfo, start);
    EXPECT_EQ(r.name, "r0");
    EXPECT_EQ(r.bitWidth, 32u);
    // A missing id reads as the largest 64-bit number, which keeps it apart from a real id 0.
    EXPECT_EQ(r.rscId, ~0ull);
    EXPECT_EQ(r.subRscId, ~0ull);
    EXPECT_EQ(r.parentRscId, ~0ull);
    EXPECT_EQ(r.description, "");
    EXPECT_TRUE(r.enums.empty());
    EXPECT_TRUE(r.tags.empty());
    EXPECT_FALSE(r.hasParameterInfo);
    EXPECT_FALSE(r.hasRegisterInfo);
    EXPECT_EQ(r.registerInfo.lsbOffset, ~0ull);
    EXPECT_EQ(r.registerInfo.canonicalRn, 0u);

    // An empty registerInfo still counts as present; its own members then take their defaults.
    const ResourceInfo e = readAs(R"({name:"r",cname:"r",bitWidth:8,registerInfo:{}})", &readResourceInfo);
    EXPECT_TRUE(e.hasRegisterInfo);
    EXPECT_FALSE(e.registerInfo.hasCanonicalRn);
    EXPECT_FALSE(e.registerInfo.hasAddressOffset);
    EXPECT_EQ(e.registerInfo.lsbOffset, ~0ull);

    // Repeated members differ by target: rscId is looked up by name and the first one wins, while
    // tags are copied one after another into a map and the last one wins. canonicalRn is 0 on
    // purpose, because that equals the default and the presence flag alone tells the two apart.
    const ResourceInfo full = readAs(R"({rscId:4,rscId:5,name:"r",cname:"r",bitWidth:64,
        enums:[{value:1,symbol:"ONE"},{value:"x"}],tags:{a:1,a:2},
        parameterInfo:{defaultData:[1,2],initOnly:true},registerInfo:{canonicalRn:0,writeMask:[255]}})",
                                     &readResourceInfo);
    EXPECT_EQ(full.rscId, 4u); // the first of a repeated member
    ASSERT_EQ(full.enums.size(), 2u);
    EXPECT_EQ(full.enums[0].symbol, "ONE");
    // An enum value may be of another type than a number, and its symbol may be missing.
    EXPECT_EQ(full.enums[1].value, TolviValue::makeString("x"));
    EXPECT_EQ(full.tags.at("a"), TolviValue::makeU64(2)); // a map keeps the last
    EXPECT_TRUE(full.hasParameterInfo);
    EXPECT_EQ(full.parameterInfo.defaultData, (Words{1, 2}));
    EXPECT_TRUE(full.parameterInfo.initOnly);
    EXPECT_TRUE(full.registerInfo.hasCanonicalRn);
    EXPECT_EQ(full.registerInfo.writeMask, (Words{255}));
}

// However deep the gap lies, the error names the missing member itself: an enum element without a
// value reports "value", not "enums". With several members missing, the first one the reader asks
// for is reported, so these rows also fix the reading order.
TEST(TolviRecords, MissingMembersNameTheInnerMember) {
    const struct {
        // Wrapped in a function because the record type differs from row to row, so the template
        // calls cannot share one plain function pointer type.
        std::function<std::string()> run;
        const char* expected;
    } rows[] = {
        {[] { return failure("{}", &readInstanceInfo); }, "instId"},
        {[] { return failure("{instId:1}", &readInstanceInfo); }, "instName"},
        {[] { return failure("{}", &readEventSourceInfo); }, "name"},
        {[] { return failure("{name:'e'}", &readEventSourceInfo); }, "fields"},
        {[] { return failure("{name:'e',fields:[]}", &readEventSourceInfo); }, "evSrcId"},
        {[] { return failure("{name:'e',fields:[{name:'f',type:'u'}],evSrcId:1}", &readEventSourceInfo); },
         "size"},
        {[] { return failure("{name:'r',cname:'r',bitWidth:1,enums:[{}]}", &readResourceInfo); }, "value"},
        {[] {
             return failure("{pointer:1,typeidName:'x',typeidHashCode:2,pid:3}", &readCppInterfacePointer);
         },
         "sizeof"},
        {[] { return failure("{description:'d'}", &readArgumentInfo); }, "type"},
    };
    // The rows hold just the member name; the class, data and message around it are the same for
    // this whole table.
    for (const auto& row : rows)
        EXPECT_EQ(row.run(), std::string("TolviErrorUnknownMember {name:\"") + row.expected +
                                 "\"} Unknown object member.");
}

// The counterpart to missing members: a wrong type deep inside is reported under the outermost
// member that contains it. A symbol of 5 inside an enum element names "enums", not "symbol".
TEST(TolviRecords, MistypedMembersNameTheOutermostMember) {
    const struct {
        // Runs one read and returns its error text. Two rows go through withBadNull, which reaches
        // the map readers with a word that JSON text cannot express.
        std::function<std::string()> run;
        const char* expected;
    } rows[] = {
        {[] {
             return failure("{name:'r',cname:'r',bitWidth:1,enums:[{value:1,symbol:5}]}", &readResourceInfo);
         },
         "enums"},
        {[] { return failure("{name:'r',cname:'r',bitWidth:1,enums:5}", &readResourceInfo); }, "enums"},
        {[] { return failure("{name:'r',cname:'r',bitWidth:1,enums:['x']}", &readResourceInfo); }, "enums"},
        {[] {
             return failure("{name:'e',fields:[{name:'f',type:'u',size:'x'}],evSrcId:1}",
                            &readEventSourceInfo);
         },
         "fields"},
        {[] {
             return failure("{name:'r',cname:'r',bitWidth:1,parameterInfo:{initOnly:'x'}}",
                            &readResourceInfo);
         },
         "parameterInfo"},
        {[] {
             return failure(withBadNull("{instId:1,instName:'a',properties:{x:null}}"), &readInstanceInfo);
         },
         "properties"},
        {[] { return failure(withBadNull("{k:null}"), &readObjectAsMap); }, "k"},
        {[] { return failure("{name:'r',cname:'r',bitWidth:'wide'}", &readResourceInfo); }, "bitWidth"},
        {[] { return failure("{name:'e',fields:[],evSrcId:1,options:{o:{type:5}}}", &readEventSourceInfo); },
         "options"},
    };
    for (const auto& row : rows) {
        // Compares the class and the member name alone, since the message that follows depends on
        // which type was expected.
        const std::string text = row.run();
        const std::string head = std::string("TolviErrorTypeMismatch {name:\"") + row.expected + "\"} ";
        EXPECT_EQ(text.substr(0, head.size()), head) << text;
    }
    // The two ways to get a list wrong have their own messages: a value that is no array, and an
    // array whose element is no object.
    EXPECT_NE(failure("{name:'r',cname:'r',bitWidth:1,enums:5}", &readResourceInfo).find("Expected array."),
              std::string::npos);
    EXPECT_EQ(failure("{name:'r',cname:'r',bitWidth:1,enums:['x']}", &readResourceInfo),
              "TolviErrorTypeMismatch {name:\"enums\"} Expected object.");
}

// A list takes the length of the array in the text, and its elements start fresh, whatever the
// record held before.
TEST(TolviRecords, ListsFollowTheArray) {
    ResourceInfo start;
    // Five old elements against two in the text. The first has a symbol that the text does not
    // give, so an element reused without a reset would still show "stale".
    start.enums.resize(5);
    start.enums[0].symbol = "stale";
    const ResourceInfo r = readAs("{name:'r',cname:'r',bitWidth:1,enums:[{value:1},{value:2,symbol:'TWO'}]}",
                                  &readResourceInfo, start);
    // Has to stop the test on a wrong length, because the elements are indexed right after.
    ASSERT_EQ(r.enums.size(), 2u);
    EXPECT_EQ(r.enums[0].symbol, "");
    EXPECT_EQ(r.enums[1].symbol, "TWO");
    EXPECT_TRUE(readAs("{name:'r',cname:'r',bitWidth:1,enums:[]}", &readResourceInfo, start).enums.empty());

    // A count far beyond the words that arrived allocates nothing and is out of data.
    Words w = parse("{name:'r',cname:'r',bitWidth:1,enums:[{value:1}]}");
    // Finds the enums array by its tag byte and its count of 1, then raises the count to 2^56 - 1
    // while the words stay the same. The bound i + 1 keeps the look at the following word inside
    // the vector.
    for (size_t i = 0; i + 1 < w.size(); ++i)
        if (msb8(w[i]) == 0xA0 && w[i + 1] == 1) w[i + 1] = 0x00FFFFFFFFFFFFFFull;
    // The error carries no member name, so two blanks separate class and message.
    EXPECT_EQ(failure(w, &readResourceInfo), "TolviErrorU64JsonEncodingError  Out of data.");
}

TEST(TolviRecords, EventSourceOperations) {
    EventSourceInfo e;
    // Without an assigned id the source has the largest 64-bit number, not 0.
    EXPECT_EQ(e.evSrcId, ~0ull);
    // An enum element needs a field to belong to, so calling this on an empty field list is
    // reported as an internal error.
    try {
        e.addEnumElement(1, "A", "");
        FAIL();
    } catch (const TolviInternalError& x) {
        EXPECT_EQ(x.getMessage(), "EventSourceInfo has no fields to add an enum element to.");
    }
    e.addField("pc", "uint", 8, "program counter");
    e.addField("mode", "enum", 4, "");
    // Goes to the field added last: mode receives the element and pc stays without one. The order
    // of the calls thus decides ownership.
    e.addEnumElement(3, "EL3", "monitor");
    ASSERT_EQ(e.fields.size(), 2u);
    EXPECT_TRUE(e.fields[0].enums.empty());
    ASSERT_EQ(e.fields[1].enums.size(), 1u);
    EXPECT_EQ(e.fields[1].enums[0].value, TolviValue::makeU64(3));

    // The text gives the members in another order than the reader asks for them, with name after
    // fields, which must make no difference.
    const EventSourceInfo read = readAs("{evSrcId:9,fields:[{name:'f',type:'u',size:4}],name:'INST',counter:"
                                        "true,options:{o:{type:'Bool',optional:true}}}",
                                        &readEventSourceInfo);
    EXPECT_EQ(read.evSrcId, 9u);
    EXPECT_TRUE(read.counter);
    // A missing flag reads as false, and a missing option default reads as a Null value.
    EXPECT_FALSE(read.hasSideEffects);
    ASSERT_EQ(read.options.count("o"), 1u);
    EXPECT_TRUE(read.options.at("o").optional);
    EXPECT_EQ(read.options.at("o").defval.type, TolviValueType::Null);
}

// Exercises the member readers directly on one object. The ones with a default report through
// found whether the member was there; getMemberFieldList has no default and throws instead.
TEST(TolviRecords, MemberReadersWithDefaults) {
    Words w = parse(
        "{flag:true,words:[1,2],map:{a:1},enums:[{value:3}],fields:[{name:'f',type:'u',size:1}],bad:'x'}");
    TolviU64JsonReader r(w.data(), w.data() + w.size());
    // The object reader looks members up by name, so the calls below can go in any order and ask
    // for absent names in between.
    TolviU64JsonObjectReader o = r.openObject();
    // found starts as false and flag as false, so the first call has to change what the test sees.
    bool found = false, flag = false;
    EXPECT_TRUE(getMemberBoolOrDefault(o, "flag", flag, found, false));
    EXPECT_TRUE(found);
    // Returns the default, true, while found becomes false: the return value is the flag's value
    // and not a sign of presence.
    EXPECT_TRUE(getMemberBoolOrDefault(o, "none", flag, found, true));
    EXPECT_FALSE(found);
    Words words;
    getMemberU64ArrayOrDefault(o, "words", words, found, {});
    EXPECT_EQ(words, (Words{1, 2}));
    // The default replaces the {1, 2} left from the call before; the output is not appended to.
    getMemberU64ArrayOrDefault(o, "none", words, found, {9});
    EXPECT_EQ(words, Words{9});
    TolviValueMap map;
    getMemberMapOrDefault(o, "map", map, found, {});
    EXPECT_EQ(map.at("a"), TolviValue::makeU64(1));
    std::vector<EnumElementInfo> enums;
    getMemberEnumListOrDefault(o, "enums", enums, found, {});
    ASSERT_EQ(enums.size(), 1u);
    EXPECT_EQ(enums[0].value, TolviValue::makeU64(3));
    std::vector<EventSourceFieldInfo> fields;
    getMemberFieldList(o, "fields", fields);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].size, 1u);
    // The vector still holds a field from the previous call, yet a missing list is an error and
    // not an empty result.
    EXPECT_THROW(getMemberFieldList(o, "none", fields), TolviErrorUnknownMember);
    // A present member of the wrong type does not fall back to the default: it throws and names
    // the member.
    try {
        getMemberBoolOrDefault(o, "bad", flag, found, false);
        FAIL();
    } catch (const TolviErrorTypeMismatch& e) {
        EXPECT_EQ(e.getData(), "{name:\"bad\"}");
    }
}

// A type of this test's own, whose name, hash and size go into the text. It holds one int, so on
// common platforms its size equals that of int and cannot tell the two apart.
struct Probe {
    int x;
};

// Compatibility needs several things at once: a matching type, the same process and the flag that
// the answer came from a local instance. The test changes them one at a time.
TEST(TolviRecords, InterfacePointerNeedsALocalAnswer) {
    // The text describes this very process and type, so nothing in it gives a reason to refuse.
    // The type name is quoted because its spelling depends on the compiler.
    const std::string json =
        "{pointer:4096,typeidName:" + tolvi::impl::toQuotedString(typeid(Probe).name(), true) +
        ",typeidHashCode:" + std::to_string(uint64_t(typeid(Probe).hash_code())) +
        ",sizeof:" + std::to_string(sizeof(Probe)) +
        ",pid:" + std::to_string(CppInterfacePointer::currentProcessId()) + "}";
    CppInterfacePointer p = readAs(json, &readCppInterfacePointer);
    EXPECT_EQ(p.pointer, 4096u);
    // Whatever the message says, an answer not known to come from this process is never an address.
    EXPECT_FALSE(p.isCompatibleWith<Probe>());
    // Set by hand, since the reader leaves it false; the text contains no such member.
    p.answeredByLocalInstance = true;
    EXPECT_TRUE(p.isCompatibleWith<Probe>());
    EXPECT_FALSE(p.isCompatibleWith<int>());
    // A process id off by one is enough to refuse, even with the local flag still set.
    p.pid += 1;
    EXPECT_FALSE(p.isCompatibleWith<Probe>());
}

// ---- the instance list against a scripted global instance ----

enum class Registry { Unsupported, IgnoresProperties, DeliversProperties };

// Plays the global instance in one of three styles and counts the calls, so a test can tell which
// way the client obtained the properties.
struct Scripted {
    Registry mode;
    int getListCalls = 0;
    int propertyCalls = 0;
    void handle(TolviReceivedRequest& r) {
        if (r.methodName == "instanceRegistry_getList") {
            ++getListCalls;
            // Stays false if the request has no such argument, so a plain list request gets a
            // plain list in each mode.
            bool props = false;
            r.getArgBool("getProperties", props);
            // Refuses just the request that asks for properties; the same method without the
            // argument still works, which makes a second attempt worthwhile.
            if (props && mode == Registry::Unsupported) {
                r.setErrorResponse(E_unsupported_argument_name, "Unsupported argument.",
                                   "{name:'getProperties'}");
                return;
            }
            // The delivered properties are k = 1 and 2. IgnoresProperties shares the plain text
            // with the ordinary request: it accepts the argument and simply leaves the properties
            // out.
            const std::string text =
                props && mode == Registry::DeliversProperties
                    ? "[{instId:1,instName:'a',properties:{k:1}},{instId:2,instName:'b',properties:{k:2}}]"
                    : "[{instId:1,instName:'a'},{instId:2,instName:'b'}]";
            Words w = parse(text);
            r.beginResult().appendWords(w.data(), w.size());
        } else if (r.methodName == "instance_getProperties") {
            ++propertyCalls;
            uint64_t id = 0;
            // k becomes ten times the instance id, giving 10 for instance 1. The list itself would
            // deliver 1, so the value reveals its source.
            r.getArgU64(kNameInstId, id);
            Words w = parse("{k:" + std::to_string(id * 10) + "}");
            r.beginResult().appendWords(w.data(), w.size());
        } else {
            // Another method gets an error response, so an unexpected call shows up in the result.
            r.setErrorResponse(E_function_not_supported_by_instance, "no", "");
        }
    }
};

// Whatever the registry supports, the caller gets the same instances with properties. A refused
// argument costs a second list call without it, and missing properties cost one more call for each
// instance.
TEST(TolviRecords, InstanceListWithPropertyFallbacks) {
    const struct {
        Registry mode;
        int propertyCalls;
        int getListCalls;
        uint64_t firstK;
    } rows[] = {
        {Registry::Unsupported, 2, 2, 10},
        {Registry::IgnoresProperties, 2, 1, 10},
        {Registry::DeliversProperties, 0, 1, 1},
    };
    for (const auto& row : rows) {
        Scripted s{row.mode};
        // The handler captures s by reference, so s is declared first and outlives the loopback
        // that calls it.
        Loopback loop(Delivery::SameThread, [&](TolviReceivedRequest& r) { s.handle(r); });
        TolviInstance inst(&loop, &loop, "client");
        // The instance is built with the loopback, and the loopback in turn needs the instance's
        // pending calls, so they are connected in this second step, before the first request.
        loop.attach(&inst.callState().pending);
        inst.registrationSucceeded(7);
        // Five old entries must shrink to the two in the answer.
        std::vector<InstanceInfo> plain, withProps(5);
        ASSERT_EQ(inst.instanceRegistryGetList(plain, "", false), E_ok);
        // The plain request above has already counted as one list call.
        s.getListCalls = 0;
        ASSERT_EQ(inst.instanceRegistryGetList(withProps, "a", true), E_ok);
        EXPECT_EQ(s.propertyCalls, row.propertyCalls);
        EXPECT_EQ(s.getListCalls, row.getListCalls);
        // Also guards the loop and the access to withProps[0] below.
        ASSERT_EQ(withProps.size(), plain.size());
        for (size_t i = 0; i < plain.size(); ++i) {
            EXPECT_EQ(withProps[i].instId, plain[i].instId);
            EXPECT_EQ(withProps[i].instName, plain[i].instName);
        }
        EXPECT_EQ(withProps[0].properties.at("k"), TolviValue::makeU64(row.firstK));
    }
}

// A failure other than the unsupported argument is passed on to the caller with and without
// properties, as a code by default and as an exception once that is switched on.
TEST(TolviRecords, InstanceListErrors) {
    Loopback loop(Delivery::SameThread,
                  [](TolviReceivedRequest& r) { r.setErrorResponse(E_io_error, "down", ""); });
    TolviInstance inst(&loop, &loop, "client");
    loop.attach(&inst.callState().pending);
    inst.registrationSucceeded(7);
    std::vector<InstanceInfo> list;
    EXPECT_EQ(inst.instanceRegistryGetList(list, "", false), E_io_error);
    EXPECT_EQ(inst.instanceRegistryGetList(list, "", true), E_io_error);
    // From here the same failure is thrown instead of returned, which is why this comes after the
    // two code checks.
    inst.setThrowOnError(true);
    EXPECT_THROW(inst.instanceRegistryGetList(list, "", true), TolviErrorExceptionRequest);
}

// ---- table records ----

// The member names of the object at words, in order.
std::vector<std::string> memberNames(const Words& w) {
    // Bare pointers into w again; the names are copied into strings, so the result does not depend
    // on the words.
    TolviU64JsonReader r(w.data(), w.data() + w.size());
    TolviU64JsonObjectReader o = r.openObject();
    // A second reader limited to the object's members, so reading beyond the object would not go
    // unnoticed.
    TolviU64JsonReader m(o.firstMember, o.objectEnd);
    std::vector<std::string> names;
    for (uint64_t i = 0; i < o.memberCount; ++i) {
        std::string n;
        m.readString(n, true);
        // Names and values alternate. Without this step the next round would read a value as a
        // name.
        m.skipValue();
        names.push_back(n);
    }
    // The member count and the length in words have to agree: after the last counted member
    // nothing may be left.
    EXPECT_TRUE(m.atEnd());
    return names;
}

// Checks which members are written and in what order. An empty description and an empty column
// list are written, while empty format texts are left out.
TEST(TolviTableRecords, WrittenMembers) {
    TableInfo t;
    t.name = "tlb";
    t.tableId = 3;
    t.maxIndex = 0x1000000000000000ull;
    TolviU64Buffer buf;
    appendTableInfo(buf, t);
    Words w(buf.begin, buf.end);
    EXPECT_EQ(memberNames(w), (std::vector<std::string>{"name", "description", "tableId", "columns",
                                                        "minIndex", "maxIndex"}));
    // An empty list still takes two words, the header with length 2 and the count 0, and these
    // must appear next to each other.
    const Words expectColumns = {0xA000000000000002ull, 0};
    EXPECT_NE(std::search(w.begin(), w.end(), expectColumns.begin(), expectColumns.end()), w.end());
    EXPECT_NE(std::find(w.begin(), w.end(), kTagU64Long), w.end()); // 2^60 takes the two-word form

    // Just formatLong is set, so it is the one format member expected in the output.
    TableColumnInfo c;
    c.name = "va";
    c.type = "uint";
    c.bitWidth = 64;
    c.formatLong = "%x";
    // Without clearing, the column would follow the table already in the buffer, and memberNames
    // would read the table again.
    buf.clear();
    appendTableColumnInfo(buf, c);
    EXPECT_EQ(memberNames(Words(buf.begin, buf.end)),
              (std::vector<std::string>{"name", "description", "type", "bitWidth", "formatLong"}));

    // The six members from before plus formatShort make seven; the two columns sit inside their
    // array and do not add to the count.
    t.columns = {c, c};
    t.formatShort = "s";
    buf.clear();
    appendTableInfo(buf, t);
    Words two(buf.begin, buf.end);
    EXPECT_EQ(memberNames(two).size(), 7u);
    TolviU64JsonReader r(two.data(), two.data() + two.size());
    TolviU64JsonObjectReader o = r.openObject();
    // Finding the member places r on its value, so openArray below opens the columns. A missing
    // member stops the test before that.
    ASSERT_TRUE(o.findMember("columns"));
    TolviU64JsonArrayReader a = r.openArray();
    EXPECT_EQ(a.elementCount, 2u);
}

// Reads the records and reduces an error to class and data. out keeps what was read before the
// failure, which lets the caller inspect a partial result.
std::string readRecords(const std::string& json, std::vector<TableRecord>& out) {
    Words w = parse(json);
    TolviU64JsonReader r(w.data(), w.data() + w.size());
    TolviU64JsonObjectReader params = r.openObject();
    try {
        readTableRecords(params, "records", out);
    } catch (const TolviErrorException& e) {
        return std::string(e.getClassName()) + " " + e.getData();
    }
    return "ok";
}

TEST(TolviTableRecords, ReadRecords) {
    std::vector<TableRecord> out;
    // The row is a map, so the later a replaces the earlier one: 2 remains.
    EXPECT_EQ(readRecords("{records:[{index:4,row:{a:1,b:'x',a:2}}]}", out), "ok");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].index, 4u);
    EXPECT_EQ(out[0].row.at("a"), TolviValue::makeU64(2));
    EXPECT_EQ(out[0].row.at("b"), TolviValue::makeString("x"));

    // Starts from an empty list, so the record found after the failure must come from this read.
    out.clear();
    EXPECT_EQ(readRecords("{records:[{index:1,row:{}},{index:2}]}", out),
              "TolviErrorUnknownMember {name:\"row\"}");
    // The second record has no row and makes the read fail, but the complete first one is already
    // in the list. The check asks for at least one, leaving open whether the unfinished record is
    // there as well.
    ASSERT_GE(out.size(), 1u);
    EXPECT_EQ(out[0].index, 1u);

    // The naming rule seen with the other records holds here too: a wrong type inside is reported
    // as "records", a missing index as "index" itself. An empty list is valid.
    const struct {
        const char* json;
        const char* error;
    } rows[] = {
        {"{records:[{index:'4',row:{}}]}", "TolviErrorTypeMismatch {name:\"records\"}"},
        {"{records:[{index:4,row:5}]}", "TolviErrorTypeMismatch {name:\"records\"}"},
        {"{records:5}", "TolviErrorTypeMismatch {name:\"records\"}"},
        {"{records:['x']}", "TolviErrorTypeMismatch {name:\"records\"}"},
        {"{other:[]}", "TolviErrorUnknownMember {name:\"records\"}"},
        {"{records:[{row:{}}]}", "TolviErrorUnknownMember {name:\"index\"}"},
        {"{records:[]}", "ok"},
    };
    for (const auto& row : rows) {
        // Begins with three records in place, so reading into a filled list is covered too; the
        // comparison looks at the outcome text alone.
        std::vector<TableRecord> records(3);
        EXPECT_EQ(readRecords(row.json, records), row.error) << row.json;
    }
}

} // namespace
