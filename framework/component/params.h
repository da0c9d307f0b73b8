#pragma once
// Construction parameters of a component: a map from parameter name to value text.  Values are
// always stored as text; typed reads convert on every read and never fail, typed writes store text.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace vk {

class ParamRef;

class Params : public std::map<std::string, std::string> {
public:
    struct SubstitutionError {
        std::string text; // the name concerned, empty when none could be taken, or the unterminated rest
        size_t position;  // index in the unedited input text
    };

    // The value text, or the shared empty text; never creates an entry.
    const std::string& text(const std::string& name) const;
    const std::string& get(const std::string& name) const { return text(name); }

    // One parameter, for typed reads and writes.
    ParamRef operator[](const std::string& name);

    // "name=value" with both sides trimmed of blanks, tabs and newlines; false (and nothing written)
    // without '=' or with an empty name or value.
    bool parseAssignment(const std::string& text);
    // Writes every entry of `other` here, replacing texts of names present in both.
    void merge(const Params& other);
    // Writes every entry of `other` here as prefix + "." + name.
    void addSubParams(const std::string& prefix, const Params& other);
    // Entries named prefix + "." + rest, as rest; the prefix is the part before the name's first dot.
    Params subParams(const std::string& prefix) const;
    // Entries whose name begins with prefix + ".", as the rest; the prefix may hold dots.
    Params subParamsByPrefix(const std::string& prefix) const;

    // Replaces $name, ${name} and $$ in the text by values of this map.  Each fault is appended to
    // `errors`; references that cannot be resolved stay in the text.  Inserted values are not scanned
    // again.  References whose '$' lies at or past `end` (an index of the input text) are left alone.
    std::string substitute(std::string text, std::vector<SubstitutionError>& errors, size_t start = 0,
                           size_t end = std::string::npos) const;
};

// One parameter of a Params map, looked up again by every operation.
class ParamRef {
public:
    ParamRef(Params& params, std::string name) : params_(&params), name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    bool exists() const;

    // The stored text, or the shared empty text.
    const std::string& text() const;
    operator std::string() const { return text(); }

    // False (argument untouched) when absent.  Booleans read with the shared boolean vocabulary
    // ("off", "no", "n", "f", "0", "false" and "" are false); integers as C's strtoll/strtoull with
    // base 0, a boolean word reading 1 or 0; the 32-bit forms keep the low 32 bits of the unsigned
    // reading.
    bool get(std::string& value) const;
    bool get(bool& value) const;
    bool get(long long& value) const;
    bool get(long& value) const;
    bool get(unsigned long long& value) const;
    bool get(unsigned long& value) const;
    bool get(int& value) const;
    bool get(unsigned int& value) const;

    // Absent: false or 0.
    operator bool() const;
    operator int() const;
    operator unsigned int() const;
    operator long() const;
    operator unsigned long() const;
    operator long long() const;
    operator unsigned long long() const;

    // Writes insert or replace; integers in plain decimal, booleans as "1"/"0".
    ParamRef& set(const std::string& value);
    ParamRef& set(const char* value); // std::logic_error for null, nothing written
    ParamRef& set(long long value);
    ParamRef& set(unsigned long long value);
    ParamRef& set(long value);
    ParamRef& set(unsigned long value);
    ParamRef& set(int value);
    ParamRef& set(unsigned int value);
    ParamRef& set(bool value);
    ParamRef& set(const ParamRef& other); // the other's text; "" when absent

private:
    const std::string* find() const;

    Params* params_; // not owned
    std::string name_;
};

} // namespace vk
