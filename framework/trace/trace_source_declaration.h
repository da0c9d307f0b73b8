#pragma once
// Declared trace sources.  A model declares each source as a class over the event's signature and
// describes its fields in argument order:
//
//   struct CACHE_READ_MISS_t : trace_source_t<void(bool, unsigned long)> {
//       void describe() override {
//           describeSource("CACHE_READ_MISS", "A line read miss occurred");
//           describeField(0, "ns", field_description("Non-secure."));
//           describeField(1, "addr", field_description("Address of transaction"));
//       }
//   };
//
// Type code, size and maximum of each field follow from the argument type; a field given value
// labels becomes an enumeration field.

#include "framework/trace/typed_event_source.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// A text argument of at most N bytes (the NUL included); fired as const char*.
template <unsigned N>
struct trace_fixed_length_string {};

namespace trace_source_details {

// A copy of the label that lives until process exit.
const char* internString(const char* text);
const char* internString(const char* text, size_t length);

struct field_description {
    field_description() = default;
    explicit field_description(const char* text) : description(text ? text : "") {}
    explicit field_description(std::string text) : description(std::move(text)) {}

    field_description& addFieldEnumValue(uint32_t value, const char* label);
    field_description& addFieldEnumValue(uint32_t value, const char* label, size_t length);

    std::string description;
    std::vector<std::pair<uint32_t, const char*>> labels; // interned, in declaration order
};

struct field_kind {
    uint32_t type;
    uint16_t size;
    uint16_t maxSize;
};

template <class T, class Enable = void>
struct arg_traits; // an argument type a declaration does not take

template <class T>
struct integer_arg_traits {
    typedef T event_type;
    static constexpr field_kind kind() { return {0, sizeof(T), 0}; }
};
template <> struct arg_traits<unsigned char> : integer_arg_traits<unsigned char> {};
template <> struct arg_traits<unsigned short> : integer_arg_traits<unsigned short> {};
template <> struct arg_traits<unsigned int> : integer_arg_traits<unsigned int> {};
template <> struct arg_traits<unsigned long> : integer_arg_traits<unsigned long> {};
template <>
struct arg_traits<bool> {
    typedef bool event_type;
    static constexpr field_kind kind() { return {2, 1, 0}; }
};
template <class E>
struct arg_traits<E, typename std::enable_if<std::is_enum<E>::value>::type> {
    typedef E event_type;
    static constexpr field_kind kind() { return {0, sizeof(E), 0}; }
};
template <unsigned N>
struct arg_traits<vk::size_and_pointer<N>> {
    static_assert(N > 0 && N <= 0xFFFF, "a byte array field holds 1 to 65535 bytes");
    typedef vk::size_and_pointer<N> event_type;
    static constexpr field_kind kind() { return {0, 0, N}; }
};
template <unsigned N>
struct arg_traits<trace_fixed_length_string<N>> {
    static_assert(N > 0 && N <= 0xFFFF, "a text field holds 1 to 65535 bytes");
    typedef const char* event_type;
    static constexpr field_kind kind() { return {5, 0, N}; }
};

struct default_allocator {};

class base {
public:
    base() = default;
    base(const base&) = delete;
    base& operator=(const base&) = delete;
    virtual ~base();
    // Names the source and declares its fields, once, before it is added to its component.
    virtual void describe() = 0;

    // Adds the field to the source; with labels it becomes an enumeration field (type 3) whose
    // label texts this object keeps.
    void registerFields(vk::EventSourceBase& source, const char* name, const field_description& description,
                        uint32_t type, uint16_t size, uint16_t maxSize);

private:
    std::vector<char*> labelCopies_;
};

} // namespace trace_source_details

template <class Signature, class Allocator = trace_source_details::default_allocator>
class trace_source_t;

template <class... Args, class Allocator>
class trace_source_t<void(Args...), Allocator>
    : public trace_source_details::base,
      public vk::EventSource<typename trace_source_details::arg_traits<Args>::event_type...> {
public:
    typedef vk::EventSource<typename trace_source_details::arg_traits<Args>::event_type...> event_source_type;

    trace_source_t() : event_source_type("", "") {}

    vk::EventSourceBase& eventSource() { return *this; }

protected:
    // A name or description set before describe() stays.
    void describeSource(const char* name, const char* description) {
        if (!*this->getName())
            this->setName(name);
        if (!*this->getDescription())
            this->setDescription(description);
    }
    // Field index is the argument position; call in argument order.
    void describeField(unsigned index, const char* name, const trace_source_details::field_description& d) {
        static constexpr trace_source_details::field_kind kinds[sizeof...(Args) + 1] = {
            trace_source_details::arg_traits<Args>::kind()...};
        if (index < sizeof...(Args))
            registerFields(*this, name, d, kinds[index].type, kinds[index].size, kinds[index].maxSize);
    }
};

namespace vk {
// The label of the first entry with that value, null when none.
const char* lookupEnumLabel(const trace_source_details::field_description& description, uint32_t value);
} // namespace vk
