#pragma once
// JSONValue to JSON text, compact or indented, with unsigned numbers optionally in hexadecimal.

#include "framework/json/json_value.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace vk {

class JSONStreamWriter {
public:
    JSONStreamWriter(bool hexUnsigned, bool indent);

    // Prints the value, restores the stream's format flags and flushes it.  Members and elements are
    // printed through this same virtual call, so a subclass sees nested values too.
    virtual std::ostream& write(std::ostream& out, const JSONValue& value);
    virtual ~JSONStreamWriter();

protected:
    // An object with "component" first and "version" second, then the other members in key order,
    // always with " : " after the key.
    void writeCheckpointObject(std::ostream& out, const JSONValue& object);
    void writeObject(std::ostream& out, const JSONValue& object);
    void writeArray(std::ostream& out, const JSONValue& array);
    static void writeString(std::ostream& out, const std::string& text);

    void indent() { ++level_; }
    void outdent() {
        if (level_ > 0)
            --level_;
    }
    // With indentation on: a newline and four spaces per level.
    void newLine(std::ostream& out);

private:
    void writeMember(std::ostream& out, const std::string& key, const JSONValue& value, const char* colon);

    bool indent_;
    uint32_t level_ = 0;
    bool hexUnsigned_;
    std::string separator_;
};

// The writer of checkpoint streams: objects at every depth print "component" and "version" first.
class JSONCheckpointWriter : public JSONStreamWriter {
public:
    JSONCheckpointWriter(bool hexUnsigned, bool indent) : JSONStreamWriter(hexUnsigned, indent) {}
    std::ostream& write(std::ostream& out, const JSONValue& value) override;
};

} // namespace vk
