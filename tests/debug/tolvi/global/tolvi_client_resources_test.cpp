// An instance as a client of other instances' resources, behind a real global instance: resources
// named by specification (with glibc fnmatch as the judge of wildcard forms), read and written.

#include "debug/tolvi/services/tolvi_resource_service.h"
#include "tests/debug/tolvi/global/client_test_support.h"
#include "tests/debug/tolvi/global/global_test_support.h"

#include <gtest/gtest.h>

#include <random>

namespace gitest {
namespace {

class ClientResources : public ::testing::Test {
protected:
    ClientResources()
        : client(&gi, "tool.client", kTolviThrowOnFailedRegistration), core(gi, "component.core") {
        gi.setTolviProxyInterface(&proxy);
    }
    size_t callsToCore() const { return proxy.methodsTo(core.id()).size(); }
    uint64_t resolve(const std::string& spec) { return client.resolveResourceSpec(core.id(), spec); }

    RecordingProxy proxy;
    TolviGlobalInstance gi;
    TolviInstance client;
    ResourceTarget core;
};

TEST_F(ClientResources, ATargetWithoutResourcesIsAskedAgainEachTime) {
    EXPECT_TRUE(client.getResourceList(core.id()).empty());
    EXPECT_TRUE(client.getResourceGroups(core.id()).empty());
    EXPECT_EQ((std::vector<std::string>{"resource_getListOfResourceGroups", "resource_getList",
                                        "resource_getListOfResourceGroups", "resource_getList"}),
              proxy.methodsTo(core.id()));
}

TEST_F(ClientResources, RscIdNeedsNoCallAfterTheFillAndRefusesNonNumbers) {
    core.add("Core", "PC");
    resolve("PC");
    const size_t calls = callsToCore();
    EXPECT_EQ(16u, resolve("rscId:0x10"));
    EXPECT_EQ(8u, resolve("rscId:010"));
    EXPECT_EQ(12u, resolve("rscId:12"));
    EXPECT_EQ(calls, callsToCore());
    // A typo must not name resource 0.
    for (const char* spec : {"rscId:abc", "rscId:", "rscId:12x", "rscId:-1", "rscId: 1", "rscId:0x"}) {
        const Failure f = failure([&] { resolve(spec); });
        EXPECT_EQ(int32_t(E_unknown_resource_name), f.code) << spec;
        EXPECT_EQ("resourceSpec '" + std::string(spec) + "' does not match any resource", f.message);
    }
}

TEST_F(ClientResources, ExactNamesComeBeforeWildcardsAndAmbiguityIsNamed) {
    const uint64_t star = core.add("Core", "A*").info.rscId;
    const uint64_t pc = core.add("Core", "PC").info.rscId;
    core.add("Core", "Ab");
    EXPECT_EQ(star, resolve("A*"));
    EXPECT_EQ(pc, resolve("*PC"));
    EXPECT_EQ(pc, resolve("Co?e.PC"));

    client.clearInstanceInfoCache();
    core.add("Core", "XPC");
    const Failure f = failure([&] { resolve("*PC"); });
    EXPECT_EQ(int32_t(E_unknown_resource_name), f.code);
    EXPECT_EQ("resourceSpec '*PC' matches more than one resource (Core.PC and Core.XPC)", f.message);
}

TEST_F(ClientResources, SharedKeysGoToTheLastInsertedResource) {
    ResourceEntry& sp1 = core.add("Regs", "SP1");
    sp1.info.hasRegisterInfo = true;
    sp1.info.registerInfo.canonicalRn = 7;
    sp1.info.registerInfo.hasCanonicalRn = true;
    core.resources.setTag(sp1.info.rscId, "sp");
    const uint64_t sp2 = core.add("Regs", "SP2").info.rscId;
    core.resources.setTag(sp2, "sp");
    const uint64_t plain = core.add("Other", "Plain").info.rscId;
    EXPECT_EQ(sp2, resolve("tag:sp"));
    EXPECT_EQ(sp2, resolve("Regs.tag:sp"));
    EXPECT_EQ(0u, resolve("crn:7"));
    EXPECT_EQ(plain, resolve("crn:0"));
}

TEST_F(ClientResources, AResourceInTwoGroupsTakesTheFirstGroupsName) {
    const uint64_t r = core.add("First", "R").info.rscId;
    core.add("Second", "S");
    core.alsoList("Second", r);
    EXPECT_EQ(r, resolve("First.R"));
    EXPECT_EQ(r, resolve("Second.R"));
    EXPECT_EQ("First", client.findResourceById(core.id(), r).groupName);
}

// A target whose answers no resource service would give: a first resource list that is malformed,
// a group that names a resource missing from the list, and a resource in no group.
class OddTarget {
public:
    explicit OddTarget(TolviConnectionInterface& connection)
        : instance(&connection, "component.odd", kTolviThrowOnFailedRegistration) {
        instance.decoder().registerFunction(this, "resource_getListOfResourceGroups", &OddTarget::groups,
                                            "OddTarget");
        instance.decoder().registerFunction(this, "resource_getList", &OddTarget::list, "OddTarget");
    }
    void groups(TolviReceivedRequest& request) {
        TolviU64Buffer& out = request.beginResult();
        const size_t header = out.size();
        TolviU64JsonWriter array = TolviU64JsonWriter::openArray(out);
        ResourceGroupInfo core;
        core.name = core.cname = "Core";
        appendResourceGroupInfo(out, core, {0, 99});
        array.incrementCount();
        array.closeArray();
        // The element count is the sender's claim; it cannot make the reader allocate.
        if (claimHugeCount) out[header + 1] = uint64_t(1) << 60;
        send(request);
    }
    void list(TolviReceivedRequest& request) {
        TolviU64Buffer& out = request.beginResult();
        TolviU64JsonWriter array = TolviU64JsonWriter::openArray(out);
        ResourceInfo r;
        r.rscId = 0;
        r.name = r.cname = "R";
        r.type = "numeric";
        r.bitWidth = 64;
        appendResourceInfo(out, r);
        array.incrementCount();
        r.rscId = 1;
        r.name = r.cname = "R2";
        appendResourceInfo(out, r);
        array.incrementCount();
        if (lists++ == 0) array.addElement(TolviValue::makeU64(5));
        array.closeArray();
        send(request);
    }
    void send(TolviReceivedRequest& request) {
        if (const uint64_t* response = request.getResponse())
            instance.callState().router->tolviHandleMessage(response);
    }
    TolviInstance instance;
    int lists = 0;
    bool claimHugeCount = false;
};

TEST_F(ClientResources, OddListsAndGroups) {
    OddTarget odd(gi);
    const uint64_t t = odd.instance.getInstanceId();
    odd.claimHugeCount = true;
    EXPECT_EQ(int32_t(E_u64json_encoding_error), failure([&] { client.resolveResourceSpec(t, "R"); }).code);
    odd.claimHugeCount = false;
    EXPECT_EQ(int32_t(E_type_mismatch), failure([&] { client.resolveResourceSpec(t, "R"); }).code);
    LogCapture log;
    EXPECT_EQ(0u, client.resolveResourceSpec(t, "Core.R"));
    EXPECT_EQ(2, odd.lists);
    EXPECT_EQ(2u, client.getResourceList(t).size());
    EXPECT_EQ("Core", client.getResourceList(t)[0].groupName);
    EXPECT_EQ("", client.getResourceList(t)[1].groupName);
    EXPECT_EQ("resourceSpec 'R*' matches more than one resource (Core.R and .R2)",
              failure([&] { client.resolveResourceSpec(t, "R*"); }).message);
    EXPECT_NE(std::string::npos,
              log.text.str().find(
                  "resource_getListOfResourceGroups() returned resourceId 99 which was not returned "
                  "by resource_getList() (group Core) (reading this resource will fail with "
                  "E_unknown_resource_id)"))
        << log.text.str();
}

TEST_F(ClientResources, GroupQualifiedNamesAreAskedOfTheTarget) {
    core.add("Grp", "Shown");
    ResourceEntry& hidden = core.add("Grp", "Some.Reg");
    hidden.info.isHidden = true;
    const uint64_t id = hidden.info.rscId;
    resolve("Shown");
    const size_t calls = callsToCore();

    EXPECT_EQ(id, resolve("Grp.Some.Reg"));
    const std::vector<std::string> methods = proxy.methodsTo(core.id());
    EXPECT_EQ((std::vector<std::string>{"resource_getResourceInfo"}),
              std::vector<std::string>(methods.begin() + long(calls), methods.end()));
    EXPECT_EQ("Grp", client.findResourceById(core.id(), id).groupName);
    EXPECT_EQ(id, resolve("Grp.Some.Reg"));
    EXPECT_EQ(calls + 1, callsToCore());
    // Found by lookup, it is named by its plain name in ambiguity messages.
    EXPECT_EQ("resourceSpec 'Grp.S*' matches more than one resource (Grp.Shown and Grp.Some.Reg)",
              failure([&] { resolve("Grp.S*"); }).message);

    for (const char* spec : {".Reg", "Grp.", "NoDot", "Nope.Reg"}) {
        const size_t before = callsToCore();
        const Failure f = failure([&] { resolve(spec); });
        EXPECT_EQ(int32_t(E_unknown_resource_name), f.code) << spec;
        EXPECT_EQ("resourceSpec '" + std::string(spec) + "' does not match any resource", f.message);
        EXPECT_EQ(before + (std::string(spec) == "Nope.Reg" ? 1u : 0u), callsToCore()) << spec;
    }
}

TEST_F(ClientResources, ReadsAndWrites) {
    const uint64_t approx = core.add("R", "Approx").info.rscId;
    core.value(approx).data = {0x1234};
    core.value(approx).code = uint32_t(E_approximation);
    const uint64_t wide = core.add("R", "Wide", "numeric", 128).info.rscId;
    core.value(wide).data = {0x1111, 0x2222};
    const uint64_t failing = core.add("R", "Failing").info.rscId;
    core.value(failing).code = uint32_t(E_error_reading_write_only_resource);
    const uint64_t str = core.add("R", "Str", "string", 0).info.rscId;
    core.value(str).strings = {"hello"};
    core.add("R", "None", "noValue", 0);
    const uint64_t num = core.add("R", "Num").info.rscId;
    core.value(num).data = {0x2a};
    const uint64_t t = core.id();

    // The service keeps the failed resource's place in data; approximation is no error for text.
    EXPECT_EQ("0x0", client.readResource(t, "Approx"));
    Failure f = failure([&] { client.readNumericResource(t, "Approx"); });
    EXPECT_EQ(int32_t(E_error_reading_resource), f.code);
    EXPECT_EQ("resource_read(Approx) succeeded but returned an error result for the read resource",
              f.message);
    EXPECT_EQ("(error:E_error_reading_write_only_resource)", client.readResource(t, "Failing"));
    EXPECT_EQ(0x1111u, client.readNumericResource(t, "Wide"));
    EXPECT_EQ("hello", client.readResource(t, "Str"));
    EXPECT_EQ("", client.readResource(t, "None"));
    EXPECT_EQ("0x2A", client.readResource(t, "Num"));
    EXPECT_EQ(0x2au, client.readNumericResource(t, "R.Num"));
    f = failure([&] { client.readNumericResource(t, "None"); });
    EXPECT_EQ(int32_t(E_type_mismatch), f.code);
    EXPECT_EQ("not a numeric resource", f.message);

    client.writeResource(t, "Str", std::string("5"));
    client.writeResource(t, "Num", std::string("5"));
    client.writeResource(t, "Num", uint64_t(0x77));
    EXPECT_EQ((std::vector<std::string>{"str 5"}), core.value(str).writes);
    EXPECT_EQ((std::vector<std::string>{"data 5", "data 119"}), core.value(num).writes);
    f = failure([&] { client.writeResource(t, "Failing", uint64_t(1)); });
    EXPECT_EQ(int32_t(E_error_writing_resource), f.code);
    EXPECT_EQ("resource_write() succeeded but returned an error result for the written resource", f.message);
    f = failure([&] { client.findResourceById(t, 99); });
    EXPECT_EQ(int32_t(E_unknown_resource_id), f.code);
    EXPECT_EQ("unknown resource id 99", f.message);
}

// Seeded names holding ".", "*" and "?", and patterns of them with ?, *, sets, ranges, negated sets
// and backslash escapes; every key a resource can be found under is judged by fnmatch.
TEST_F(ClientResources, WildcardSpecificationsAgreeWithFnmatch) {
    std::mt19937 rng(16130);
    std::set<std::string> names;
    while (names.size() < 12)
        names.insert(randomName(rng, "ab.*?"));
    std::vector<std::string> list(names.begin(), names.end());
    for (const std::string& name : list)
        core.add("G", name);
    std::vector<std::string> patterns;
    for (int i = 0; i < 400; ++i)
        patterns.push_back(randomPattern(rng, "ab.*?", list));
    // Every key: the names, the group-qualified names and crn:0 of the last resource.
    std::vector<std::pair<std::string, uint64_t>> keys;
    for (size_t i = 0; i < list.size(); ++i) {
        keys.emplace_back(list[i], i);
        keys.emplace_back("G." + list[i], i);
    }
    keys.emplace_back("crn:0", list.size() - 1);
    std::vector<std::pair<std::string, std::string>> questions;
    for (const std::string& p : patterns)
        for (const auto& key : keys)
            questions.emplace_back(p, key.first);
    const std::vector<bool> matches = fnmatchOracle(questions);
    ASSERT_EQ(questions.size(), matches.size());

    size_t q = 0, unique = 0, ambiguous = 0;
    for (const std::string& p : patterns) {
        std::set<uint64_t> hit;
        bool exact = false;
        uint64_t exactId = 0;
        for (const auto& key : keys) {
            if (matches[q++]) hit.insert(key.second);
            if (key.first == p) exact = true, exactId = key.second;
        }
        if (exact) {
            EXPECT_EQ(exactId, resolve(p)) << p;
        } else if (hit.size() == 1) {
            ++unique;
            EXPECT_EQ(*hit.begin(), resolve(p)) << p;
        } else {
            ambiguous += hit.size() > 1;
            const Failure f = failure([&] { resolve(p); });
            EXPECT_EQ(int32_t(E_unknown_resource_name), f.code) << p;
            EXPECT_NE(std::string::npos, f.message.find(hit.empty() ? "does not match any resource"
                                                                    : "matches more than one resource"))
                << p << ": " << f.message;
        }
    }
    EXPECT_GT(unique, 20u);
    EXPECT_GT(ambiguous, 20u);
}

} // namespace
} // namespace gitest
