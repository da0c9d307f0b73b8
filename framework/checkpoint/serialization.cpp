#include "framework/checkpoint/serialization.h"

#include "framework/json/json_reader.h"

#include <sstream>
#include <stdexcept>

namespace cp {
namespace {

using vk::JSONValue;
using Failure = JSONValue::SerializationException;

std::string inQuotes(const char* name) {
    return std::string("\"") + (name ? name : "") + "\"";
}

// Live value to stored value.
JSONValue toJSON(uint8_t v) { return JSONValue(uint64_t(v)); }
JSONValue toJSON(uint16_t v) { return JSONValue(uint64_t(v)); }
JSONValue toJSON(uint32_t v) { return JSONValue(uint64_t(v)); }
JSONValue toJSON(uint64_t v) { return JSONValue(v); }
JSONValue toJSON(int8_t v) { return JSONValue(int64_t(v)); }
JSONValue toJSON(int16_t v) { return JSONValue(int64_t(v)); }
JSONValue toJSON(int32_t v) { return JSONValue(int64_t(v)); }
JSONValue toJSON(int64_t v) { return JSONValue(v); }
JSONValue toJSON(double v) { return JSONValue(v); }
JSONValue toJSON(bool v) { return JSONValue(v); }
JSONValue toJSON(const std::string& v) { return JSONValue(v); }

// Stored value to live type, with the value's range and kind checks.
void fromJSON(const JSONValue& j, uint8_t& v) { v = j.getUint8(); }
void fromJSON(const JSONValue& j, uint16_t& v) { v = j.getUint16(); }
void fromJSON(const JSONValue& j, uint32_t& v) { v = j.getUint32(); }
void fromJSON(const JSONValue& j, uint64_t& v) { v = j.getUint64(); }
void fromJSON(const JSONValue& j, int8_t& v) { v = j.getInt8(); }
void fromJSON(const JSONValue& j, int16_t& v) { v = j.getInt16(); }
void fromJSON(const JSONValue& j, int32_t& v) { v = j.getInt32(); }
void fromJSON(const JSONValue& j, int64_t& v) { v = j.getInt64(); }
void fromJSON(const JSONValue& j, double& v) { v = j.getDouble(); }
void fromJSON(const JSONValue& j, bool& v) { v = j.getBool(); }
void fromJSON(const JSONValue& j, std::string& v) { v = j.getString(); }

// Values in compare messages are printed as a default stream prints them, 8-bit ones as numbers.
template <class T>
void show(std::ostream& out, const T& v) {
    out << v;
}
void show(std::ostream& out, const uint8_t& v) { out << unsigned(v); }
void show(std::ostream& out, const int8_t& v) { out << int(v); }

} // namespace

template <Operation op>
JSONSerialization<op>::JSONSerialization(Callback* callback)
    : root_(JSONValue::makeObject()), current_(&root_), consistent_(false), callback_(callback) {}

template <Operation op>
JSONSerialization<op>::JSONSerialization(Callback* callback, const JSONValue& stream)
    : root_(stream), current_(&root_), consistent_(op == COMPARE), callback_(callback) {}

template <Operation op>
JSONSerialization<op>::JSONSerialization(Callback* callback, JSONValue&& stream)
    : root_(std::move(stream)), current_(&root_), consistent_(op == COMPARE), callback_(callback) {}

template <Operation op>
JSONSerialization<op>::~JSONSerialization() = default;

template <Operation op>
void JSONSerialization<op>::message(const char* text) {
    if (callback_)
        callback_->message(text);
}

template <Operation op>
void JSONSerialization<op>::store(const char* name, JSONValue&& value) {
    if (current_->isArray()) {
        if (name)
            throw Failure("field(" + inQuotes(name) +
                          ", ...) current container is an array, so cannot have named members");
        current_->append(std::move(value));
        ++cursor_;
        return;
    }
    if (!name)
        throw Failure("field(...) current container is an object, so members must be named");
    if (current_->hasMember(name)) throw Failure("field " + inQuotes(name) + " already exists");
    (*current_)[name] = std::move(value);
}

template <Operation op>
const JSONValue& JSONSerialization<op>::stored(const char* name) {
    if (current_->isArray()) {
        const JSONValue& element = current_->getElement(cursor_);
        ++cursor_;
        return element;
    }
    if (!name)
        throw Failure("field(...) current container is not an array, so members must be named");
    return current_->getMember(name);
}

template <Operation op>
template <class T>
void JSONSerialization<op>::visit(const char* name, T& value) {
    if (op == SAVE) {
        store(name, toJSON(value));
        return;
    }
    const JSONValue& s = stored(name);
    T storedValue{};
    fromJSON(s, storedValue); // converted before anything is assigned
    if (op == RESTORE) {
        value = storedValue;
        return;
    }
    if (storedValue == value)
        return;
    consistent_ = false;
    std::ostringstream text;
    printPath(text, name);
    text << " is inconsistent: Expected ";
    show(text, storedValue);
    text << ", found ";
    show(text, value);
    message(text.str().c_str());
}

template <Operation op>
void JSONSerialization<op>::field(const char* name, uint8_t& value) { visit(name, value); }
template <Operation op>
void JSONSerialization<op>::field(const char* name, uint16_t& value) { visit(name, value); }
template <Operation op>
void JSONSerialization<op>::field(const char* name, uint32_t& value) { visit(name, value); }
template <Operation op>
void JSONSerialization<op>::field(const char* name, uint64_t& value) { visit(name, value); }
template <Operation op>
void JSONSerialization<op>::field(const char* name, int8_t& value) { visit(name, value); }
template <Operation op>
void JSONSerialization<op>::field(const char* name, int16_t& value) { visit(name, value); }
template <Operation op>
void JSONSerialization<op>::field(const char* name, int32_t& value) { visit(name, value); }
template <Operation op>
void JSONSerialization<op>::field(const char* name, int64_t& value) { visit(name, value); }
template <Operation op>
void JSONSerialization<op>::field(const char* name, double& value) { visit(name, value); }
template <Operation op>
void JSONSerialization<op>::field(const char* name, bool& value) { visit(name, value); }
template <Operation op>
void JSONSerialization<op>::field(const char* name, std::string& value) { visit(name, value); }

template <Operation op>
void JSONSerialization<op>::enter(const char* name, bool isObject) {
    const std::string call = isObject ? "start_object" : "start_array";
    JSONValue* child;
    if (op == SAVE) {
        JSONValue fresh = isObject ? JSONValue::makeObject() : JSONValue::makeArray(0);
        if (current_->isArray()) {
            if (name)
                throw Failure(call + "(" + inQuotes(name) +
                              ") current container is an array, so cannot have named members");
            current_->append(std::move(fresh));
            child = &current_->getElement(cursor_);
        } else {
            if (!name)
                throw Failure(call + "() current container is an object, so members must be named");
            if (current_->hasMember(name)) throw Failure("member " + inQuotes(name) + " already exists");
            child = &((*current_)[name] = std::move(fresh));
        }
    } else if (current_->isArray()) {
        child = &current_->getElement(cursor_);
    } else {
        if (!name)
            throw Failure(call + "() current container is not an array, so members must be named");
        child = const_cast<JSONValue*>(&current_->getMember(name));
    }
    stack_.push_back(Level{current_, cursor_ + 1});
    current_ = child;
    cursor_ = 0;
}

template <Operation op>
JSONValue* JSONSerialization<op>::leave(const char* call, const char* name) {
    if (stack_.empty()) throw Failure(std::string(call) + "(" + inQuotes(name) + ") has no matching start");
    JSONValue* closed = current_;
    current_ = stack_.back().container;
    cursor_ = stack_.back().resumeCursor;
    stack_.pop_back();
    return closed;
}

template <Operation op>
void JSONSerialization<op>::start_object(const char* name) {
    enter(name, true);
}

template <Operation op>
void JSONSerialization<op>::start_array(const char* name, uint64_t* elementCount) {
    enter(name, false);
    if (op != SAVE && elementCount && current_->isArray())
        *elementCount = current_->size();
}

template <Operation op>
void JSONSerialization<op>::end_object(const char* name) {
    checkClosed("end_object", name, leave("end_object", name), false);
}

template <Operation op>
void JSONSerialization<op>::end_array(const char* name) {
    if (op != SAVE && current_->isArray() && cursor_ != current_->size())
        throw Failure("end_array(" + inQuotes(name) + ") called before all elements were consumed. " +
                      std::to_string(cursor_) + "items consumed but array has " +
                      std::to_string(current_->size()) + " elements");
    checkClosed("end_array", name, leave("end_array", name), true);
}

template <Operation op>
void JSONSerialization<op>::checkClosed(const char* call, const char* name, const JSONValue* closed,
                                        bool wantArray) const {
    const std::string what = wantArray ? "array" : "object";
    const std::string other = wantArray ? "object" : "array";
    if (current_->isObject()) {
        if (!name)
            throw Failure(std::string(call) + "() current container is an object, so members must be named");
        if (closed->isArray() != wantArray)
            throw Failure(std::string(call) + "(" + inQuotes(name) + ") current item is an " + other +
                          " not an " + what);
        if (&current_->getMember(name) != closed)
            throw Failure(std::string(call) + "(" + inQuotes(name) + ") does not match current " + what);
    } else if (current_->isArray() && name) {
        throw Failure(std::string(call) + "(" + inQuotes(name) +
                      ") current container is an array, so cannot have named members");
    }
}

template <Operation op>
void JSONSerialization<op>::printPath(std::ostream& out, const char* name) const {
    bool any = false;
    for (size_t i = 0; i < stack_.size(); ++i) {
        const JSONValue* parent = stack_[i].container;
        const JSONValue* child = i + 1 < stack_.size() ? stack_[i + 1].container : current_;
        if (parent->isArray()) {
            out << '[' << stack_[i].resumeCursor - 1 << ']';
        } else {
            const char* key = "<invalid>";
            if (parent->isObject())
                for (auto it = parent->membersBegin(); it != parent->membersEnd(); ++it)
                    if (&it->second == child) {
                        key = it->first.c_str();
                        break;
                    }
            out << (any ? "." : "") << key;
        }
        any = true;
    }
    if (current_->isArray()) {
        out << '[' << int64_t(cursor_) - 1 << ']';
        any = true;
    }
    if (name)
        out << (any ? "." : "") << name;
}

void start_array_of(SerializationInterface& s, const char* name, uint64_t length, const char* what) {
    uint64_t count = length;
    s.start_array(name, &count);
    if (count != length)
        throw std::runtime_error(std::string("'") + name + "' holds " + std::to_string(count) + " " + what +
                                 ", not " + std::to_string(length));
}

template class JSONSerialization<SAVE>;
template class JSONSerialization<RESTORE>;
template class JSONSerialization<COMPARE>;

bool parseCheckpointText(std::istream& in, JSONValue& value) {
    vk::JSONStreamReader reader(in);
    if (reader.parse(value, false) && !reader.trailingTextFound() && !reader.numberOutOfRange())
        return true;
    value = JSONValue();
    return false;
}

} // namespace cp
