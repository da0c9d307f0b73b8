#pragma once
// What the client-side helper tests share: a target instance with resources whose delegates answer
// from and record into plain values, exception capture, and glibc fnmatch as a wildcard oracle.

#include "debug/tolvi/services/tolvi_resource_service.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "tests/support/temp_dir.h"

#include <deque>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace gitest {

using namespace tolvi::r0main;

// What a resource's read delegate answers and what its write delegate saw.
struct ResourceValue {
    std::vector<uint64_t> data;
    std::vector<std::string> strings;
    uint32_t code = 0;
    std::vector<std::string> writes;
};

inline uint32_t readResourceValue(void* object, const ResourceInfo&, ResourceReadResult& result) {
    const ResourceValue& v = *static_cast<ResourceValue*>(object);
    result.data.insert(result.data.end(), v.data.begin(), v.data.end());
    result.strings.insert(result.strings.end(), v.strings.begin(), v.strings.end());
    return v.code;
}

inline uint32_t writeResourceValue(void* object, const ResourceInfo&, const ResourceWriteValue& value) {
    ResourceValue& v = *static_cast<ResourceValue*>(object);
    v.writes.push_back(value.str ? "str " + *value.str : "data " + std::to_string(value.data[0]));
    return v.code;
}

// An instance registered at the global instance with the resource service.
struct ResourceTarget {
    ResourceTarget(TolviConnectionInterface& connection, const std::string& name)
        : instance(&connection, name, kTolviThrowOnFailedRegistration), resources(&instance) {}

    // rscIds are the service's indices, so values are found by rscId too.
    ResourceEntry& add(const std::string& group, const std::string& name, const std::string& type = "numeric",
                       uint64_t bitWidth = 64) {
        resources.beginResourceGroup(group, std::string(), TolviInstanceResource::kNone);
        ResourceEntry& entry = resources.addResource(type, name, "a resource");
        entry.info.bitWidth = bitWidth;
        values.emplace_back();
        entry.readDelegate = ResourceReadDelegate{&values.back(), &readResourceValue};
        entry.writeDelegate = ResourceWriteDelegate{&values.back(), &writeResourceValue};
        return entry;
    }
    // The service adds a resource to one group only; a target may list it in more.
    void alsoList(const std::string& group, uint64_t rscId) {
        for (const ResourceGroupInfo& g : resources.getGroups())
            if (g.name == group) const_cast<ResourceGroupInfo&>(g).rscIds.push_back(rscId);
    }
    ResourceValue& value(uint64_t rscId) { return values[size_t(rscId)]; }
    uint64_t id() const { return instance.getInstanceId(); }

    TolviInstance instance;
    TolviInstanceResource resources;
    std::deque<ResourceValue> values;
};

struct Failure {
    int32_t code = 0;
    std::string message = "no exception";
};

template <typename F> Failure failure(F f) {
    try {
        f();
    } catch (const TolviErrorException& e) {
        return Failure{e.getErrorCode(), e.getMessage()};
    }
    return Failure();
}

inline std::string randomName(std::mt19937& rng, const std::string& alphabet) {
    std::string name;
    const size_t length = 1 + rng() % 4;
    for (size_t i = 0; i < length; ++i)
        name += alphabet[rng() % alphabet.size()];
    return name;
}

// A well-formed pattern: literals (special ones escaped), ?, *, [set], [!set] with ranges, and now
// and then a known name with one character replaced, so that many patterns match something.
inline std::string randomPattern(std::mt19937& rng, const std::string& alphabet,
                                 const std::vector<std::string>& names) {
    if (!names.empty() && rng() % 3 == 0) {
        std::string p = names[rng() % names.size()];
        const size_t at = rng() % p.size();
        static const char* const kReplacements[] = {"?", "*", "[ab]", "[!a]", "[a-b]", "\\"};
        std::string r = kReplacements[rng() % 6];
        if (r == "\\") r += p[at];
        return p.substr(0, at) + r + p.substr(at + 1);
    }
    std::string pattern;
    const size_t length = 1 + rng() % 4;
    for (size_t i = 0; i < length; ++i) {
        switch (rng() % 7) {
        case 0:
            pattern += '?';
            break;
        case 1:
            pattern += '*';
            break;
        case 2:
            pattern += (rng() % 2 ? "[!" : "[") + std::string(rng() % 2 ? "a" : "b.") + "]";
            break;
        case 3:
            pattern += (rng() % 2 ? "[!" : "[") + std::string("a-b") + "]";
            break;
        case 4:
            pattern += std::string("\\") + alphabet[rng() % alphabet.size()];
            break;
        default: {
            const char c = alphabet[rng() % alphabet.size()];
            if (c == '*' || c == '?') pattern += '\\';
            pattern += c;
        }
        }
    }
    return pattern;
}

inline std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? std::string("-") : out;
}

// fnmatch(pattern, name, 0) of glibc for each pair, in order; empty when the oracle fails.
inline std::vector<bool> fnmatchOracle(const std::vector<std::pair<std::string, std::string>>& questions) {
    vltest::TempDir dir;
    std::string input;
    for (const auto& q : questions)
        input += hexOf(q.first) + " " + hexOf(q.second) + "\n";
    dir.write("in", input);
    const auto run = vltest::runCommand(
        vltest::python() + " " + vltest::shellQuote(vltest::sourceDir() + "/tests/debug/tolvi/global/fnmatch_oracle.py") +
        " < " + vltest::shellQuote(dir.file("in")));
    std::vector<bool> out;
    if (run.status != 0) return out;
    for (const std::string& line : vltest::splitLines(run.output))
        if (line == "0" || line == "1") out.push_back(line == "1");
    return out;
}

} // namespace gitest
