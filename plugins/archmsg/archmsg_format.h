#pragma once
// How an architecture message looks and when it is a repeat.  A source's description may carry a
// display template ("DISPLAY" ...) that places field values into free text, and a "PRIMARY KEY"
// line naming the field that identifies the call site.  Both are read once per source; each message
// is then one TraceFormat run.

#include "plugins/builtin/trace_format.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace YOL {
namespace v1 {
class EventClass;
class TraceSource;
} // namespace v1
} // namespace YOL

namespace archmsg {

// One reference of a template, "%{NAME[7:4.0](off|on):dx}".
struct FieldReference {
    std::string name;
    // (shift, mask) per bit selection, in the order written; the first is the most significant.
    std::vector<std::pair<int32_t, uint64_t>> selections;
    std::vector<std::string> valueNames; // the texts of the values 0, 1, ...
    bool decimal = false;                // option d
    bool rawEnum = false;                // option x
};

// A template in pieces: literal text (newlines included as written) and references, alternating
// as they appear; a literal piece may be empty.
struct Template {
    std::vector<std::string> literals; // literals.size() == references.size() + 1
    std::vector<FieldReference> references;
};

// The template of a description, or false when it has none.
bool parseTemplate(const std::string& description, Template& out);

// The field named by the description's "PRIMARY KEY" line, or "KEY" without one.
std::string primaryKeyName(const std::string& description);

// The patterns of a space-, tab- or newline-separated list; empty pieces dropped.
std::vector<std::string> splitPatterns(const std::string& text);

// The value a reference with selections or value names shows for a field value of `size` bytes.
struct ValueDecoder {
    std::vector<std::pair<int32_t, uint64_t>> selections;
    std::vector<std::string> names;
    uint32_t size;
    char scratch[17];

    // The text for a value; stays valid until the next call.
    const char* decode(uint64_t value, uint64_t* length);
};

// The repeat filter of one source: isRepeat is asked once per message before it is written.
class KeyCompare {
public:
    virtual ~KeyCompare() = default;
    virtual bool isRepeat(const uint8_t* record) = 0;
    virtual bool lastResult() const = 0;
};

// A main source's filter: the first message for each value of the key field passes.
template <class Key> class KeyCompareImpl : public KeyCompare {
public:
    explicit KeyCompareImpl(uint64_t offset) : offset_(offset) {}
    bool isRepeat(const uint8_t* record) override;
    bool lastResult() const override { return last_; }

private:
    uint64_t offset_;
    std::map<Key, uint32_t> counts_;
    bool last_ = false;
};

// A continuation is dropped exactly when the message it continues was.
class SupplementalKeyCompare : public KeyCompare {
public:
    explicit SupplementalKeyCompare(const KeyCompare* parent) : parent_(parent) {}
    bool isRepeat(const uint8_t*) override {
        if (parent_) last_ = parent_->lastResult();
        return last_;
    }
    bool lastResult() const override { return last_; }

private:
    const KeyCompare* parent_; // the main source's, not owned; null: never a repeat
    bool last_ = false;
};

// The compiled message of one source: the line prefix and the body, with the decoders its items use.
class MessageFormat {
public:
    // categoryAndPrefix: the text before the body of a main source's messages; supplemental sources
    // start with four spaces instead and indent the template's line breaks.
    MessageFormat(const YOL::v1::TraceSource& source, const YOL::v1::EventClass& eventClass,
                  const std::string& linePrefix, bool supplemental);
    ~MessageFormat();
    MessageFormat(const MessageFormat&) = delete;
    MessageFormat& operator=(const MessageFormat&) = delete;

    // Appends the message of one record, its newline included.
    void run(TraceTextBuffer& out, const uint8_t* record) { format_.run(out, record); }

private:
    void addReference(const YOL::v1::EventClass& eventClass, const FieldReference& reference);

    TraceFormat format_;
    std::vector<std::unique_ptr<ValueDecoder>> decoders_;
};

// The main source's filter for its key field of 1, 2, 4 or 8 bytes; null without a usable one.
std::unique_ptr<KeyCompare> makeKeyCompare(const YOL::v1::TraceSource& source,
                                           const YOL::v1::EventClass& eventClass);

} // namespace archmsg
