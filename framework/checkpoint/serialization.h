#pragma once
// Checkpoint serialization.  An object describes its state once, in a routine that visits its
// fields by name through a SerializationInterface; the serializer decides the direction: save
// builds a JSON tree from the live variables, restore assigns them from a tree, compare reports
// every stored value that differs from the live one.  Every failure is thrown as a
// vk::JSONValue::SerializationException (or a subclass).

#include "framework/json/json_value.h"

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace cp {

class SerializationInterface {
public:
    // Receives the texts a serializer reports (compare-mode differences, messages).
    class Callback {
    public:
        virtual void message(const char* text) = 0;
        virtual ~Callback() = default;
    };

    virtual void message(const char* text) = 0;
    // A null name is the next element of the current array; inside an object every member is named.
    virtual void field(const char* name, uint8_t& value) = 0;
    virtual void field(const char* name, uint16_t& value) = 0;
    virtual void field(const char* name, uint32_t& value) = 0;
    virtual void field(const char* name, uint64_t& value) = 0;
    virtual void field(const char* name, int8_t& value) = 0;
    virtual void field(const char* name, int16_t& value) = 0;
    virtual void field(const char* name, int32_t& value) = 0;
    virtual void field(const char* name, int64_t& value) = 0;
    virtual void field(const char* name, double& value) = 0;
    virtual void field(const char* name, bool& value) = 0;
    virtual void field(const char* name, std::string& value) = 0;
    virtual void start_object(const char* name) = 0;
    virtual void end_object(const char* name) = 0;
    // When restoring, elementCount (if not null) receives the stored array's length.
    virtual void start_array(const char* name, uint64_t* elementCount) = 0;
    virtual void end_array(const char* name) = 0;
    // False only when the live variables are about to be assigned (restore).
    virtual bool isSaving() = 0;
    virtual ~SerializationInterface() = default;
};

// Starts an array that holds exactly `length` elements: a stored array of another length is
// refused (std::runtime_error "'NAME' holds N WHAT, not LENGTH", `what` naming the elements).
void start_array_of(SerializationInterface& s, const char* name, uint64_t length, const char* what);

// What a checkpointed object implements.
class Serializable {
public:
    virtual ~Serializable() = default;
    virtual void serialize(const char* name, SerializationInterface* serializer) = 0;
};

enum Operation { SAVE = 0, RESTORE = 1, COMPARE = 2 };

template <Operation op>
class JSONSerialization : public SerializationInterface {
public:
    // Save: starts from an empty object.
    explicit JSONSerialization(Callback* callback);
    // Restore and compare: a deep copy of the stream's value, or the value itself.
    JSONSerialization(Callback* callback, const vk::JSONValue& stream);
    JSONSerialization(Callback* callback, vk::JSONValue&& stream);
    ~JSONSerialization() override;
    JSONSerialization(const JSONSerialization&) = delete;
    JSONSerialization& operator=(const JSONSerialization&) = delete;

    void message(const char* text) override;
    void field(const char* name, uint8_t& value) override;
    void field(const char* name, uint16_t& value) override;
    void field(const char* name, uint32_t& value) override;
    void field(const char* name, uint64_t& value) override;
    void field(const char* name, int8_t& value) override;
    void field(const char* name, int16_t& value) override;
    void field(const char* name, int32_t& value) override;
    void field(const char* name, int64_t& value) override;
    void field(const char* name, double& value) override;
    void field(const char* name, bool& value) override;
    void field(const char* name, std::string& value) override;
    void start_object(const char* name) override;
    void end_object(const char* name) override;
    void start_array(const char* name, uint64_t* elementCount) override;
    void end_array(const char* name) override;
    bool isSaving() override { return op != RESTORE; }

    const vk::JSONValue& getJSON() const { return root_; }
    // Compare mode: false once any stored value differed from the live one.
    bool isConsistent() const { return consistent_; }
    // The dotted path of name at the current position, e.g. regions[1].base.
    void printPath(std::ostream& out, const char* name) const;

private:
    struct Level {
        vk::JSONValue* container;
        uint64_t resumeCursor;
    };

    template <class T>
    void visit(const char* name, T& value);
    void store(const char* name, vk::JSONValue&& value);
    const vk::JSONValue& stored(const char* name);
    void enter(const char* name, bool isObject);
    vk::JSONValue* leave(const char* call, const char* name);
    // Checks that the container just closed by `call` ("end_object" or "end_array") is the one of
    // that name and kind in the container that is current again.
    void checkClosed(const char* call, const char* name, const vk::JSONValue* closed, bool wantArray) const;

    vk::JSONValue root_;
    std::vector<Level> stack_;
    vk::JSONValue* current_;
    uint64_t cursor_ = 0;
    bool consistent_;
    Callback* callback_;
};

extern template class JSONSerialization<SAVE>;
extern template class JSONSerialization<RESTORE>;
extern template class JSONSerialization<COMPARE>;

// Parses the text of a checkpoint stream for a restore.  Stricter than the general reader: text
// after the value, or a number beyond its type's range, fails as well.
bool parseCheckpointText(std::istream& in, vk::JSONValue& value);

} // namespace cp
