#pragma once
// Typed trace sources: vk::EventSource<uint64_t, bool> fires events of an 8-byte integer and a
// bool with one call.  The template only packs the arguments; one untyped body builds the records
// and feeds the bypass, so every instantiation stays small.

#include "framework/trace/event_source.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vk {

// A byte array of at most N bytes: the count (negative counts carry no bytes) and the data.
template <unsigned N>
struct size_and_pointer {
    size_and_pointer() = default;
    size_and_pointer(int64_t count, const void* data) : size(count), pointer(data) {}
    int64_t size = 0;
    const void* pointer = nullptr;
};

// A text of exactly N characters, then its NUL: the text field takes it without measuring it.
template <unsigned N> struct text_of_length {
    explicit text_of_length(const char* chars) : text(chars) {}
    const char* text;
};

namespace trace_detail {

template <class T, class Enable = void>
struct ArgPacker; // an argument type the trace sources do not take

template <class T> struct IntegerKind;
template <> struct IntegerKind<bool> { static constexpr TraceArg::Kind value = TraceArg::Bool; };
template <> struct IntegerKind<char> { static constexpr TraceArg::Kind value = TraceArg::Char; };
template <> struct IntegerKind<signed char> { static constexpr TraceArg::Kind value = TraceArg::SignedChar; };
template <> struct IntegerKind<unsigned char> { static constexpr TraceArg::Kind value = TraceArg::UnsignedChar; };
template <> struct IntegerKind<short> { static constexpr TraceArg::Kind value = TraceArg::Short; };
template <> struct IntegerKind<unsigned short> { static constexpr TraceArg::Kind value = TraceArg::UnsignedShort; };
template <> struct IntegerKind<int> { static constexpr TraceArg::Kind value = TraceArg::Int; };
template <> struct IntegerKind<unsigned int> { static constexpr TraceArg::Kind value = TraceArg::UnsignedInt; };
template <> struct IntegerKind<long> { static constexpr TraceArg::Kind value = TraceArg::Long; };
template <> struct IntegerKind<unsigned long> { static constexpr TraceArg::Kind value = TraceArg::UnsignedLong; };
template <> struct IntegerKind<long long> { static constexpr TraceArg::Kind value = TraceArg::LongLong; };
template <> struct IntegerKind<unsigned long long> {
    static constexpr TraceArg::Kind value = TraceArg::UnsignedLongLong;
};

// Integers are widened to 64 bits: signed ones sign-extended, unsigned ones zero-extended.
template <class T>
struct ArgPacker<T, typename std::enable_if<std::is_integral<T>::value>::type> {
    typedef typename std::conditional<std::is_signed<T>::value, int64_t, uint64_t>::type Wide;
    static constexpr bool kInteger = true;
    static constexpr bool kDirect = true;
    static constexpr TraceArgType kType{IntegerKind<T>::value, 0};
    static uint64_t widen(T v) { return static_cast<uint64_t>(static_cast<Wide>(v)); }
    static TraceArg pack(T v) { return TraceArg{kType.kind, kType.aux, widen(v), nullptr}; }
    static void put(EventSourceBase::DirectRecord& record, T v) { record.putInteger(widen(v)); }
};

// Enumerations go in as 32-bit values, sign-extended.
template <class E>
struct ArgPacker<E, typename std::enable_if<std::is_enum<E>::value>::type> {
    static constexpr bool kInteger = true;
    static constexpr bool kDirect = true;
    static constexpr TraceArgType kType{TraceArg::Enum, static_cast<uint32_t>(sizeof(E))};
    static uint64_t widen(E v) {
        return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
    }
    static TraceArg pack(E v) { return TraceArg{kType.kind, kType.aux, widen(v), nullptr}; }
    static void put(EventSourceBase::DirectRecord& record, E v) { record.putInteger(widen(v)); }
};

template <>
struct ArgPacker<const char*> {
    static constexpr bool kInteger = false;
    static constexpr bool kDirect = true;
    static TraceArg pack(const char* v) { return TraceArg{TraceArg::String, 0, 0, v}; }
    static void put(EventSourceBase::DirectRecord& record, const char* v) { record.putText(v); }
};

template <unsigned N> struct ArgPacker<text_of_length<N>> {
    static constexpr bool kInteger = false;
    static constexpr bool kDirect = true;
    static TraceArg pack(text_of_length<N> v) { return TraceArg{TraceArg::String, 0, 0, v.text}; }
    static void put(EventSourceBase::DirectRecord& record, text_of_length<N> v) { record.putText<N>(v.text); }
};

template <>
struct ArgPacker<const void*> {
    static constexpr bool kInteger = false;
    static constexpr bool kDirect = false; // never fills its field straight: the general path puts it
    static TraceArg pack(const void* v) { return TraceArg{TraceArg::Pointer, 0, 0, v}; }
};

template <unsigned N>
struct ArgPacker<size_and_pointer<N>> {
    static constexpr bool kInteger = false;
    static constexpr bool kDirect = true;
    static TraceArg pack(const size_and_pointer<N>& v) {
        return TraceArg{TraceArg::Bytes, N, static_cast<uint64_t>(v.size), v.pointer};
    }
    static void put(EventSourceBase::DirectRecord& record, const size_and_pointer<N>& v) {
        record.putBytes(v.size, v.pointer);
    }
};

} // namespace trace_detail

template <class... Args>
class EventSource : public EventSourceBase {
public:
    explicit EventSource(const char* name = "", const char* description = "") : EventSourceBase(name, description) {}

    void fire(Args... args) { fireHere(args...); }

    // fire, its short path copied into the caller: for the firings of every instruction.
    [[gnu::always_inline]] void fireHere(Args... args) {
        if (__builtin_expect(needsFiring(), 0)) {
            if constexpr ((trace_detail::ArgPacker<Args>::kDirect && ...)) {
                // Straight into the record when one class takes every argument, without packing
                // the arguments first.
                DirectRecord record;
                if (beginDirect(sizeof...(Args), record)) {
                    if (record.takesArguments()) (trace_detail::ArgPacker<Args>::put(record, args), ...);
                    endDirect();
                    return;
                }
            }
            fireGeneral(args...);
        }
    }

private:
    [[gnu::noinline]] void fireGeneral(Args... args) {
        if constexpr ((trace_detail::ArgPacker<Args>::kInteger && ...)) {
            // Integers travel as bare 64-bit values; their types are one table per source type.
            static constexpr TraceArgType kTypes[sizeof...(Args) + 1] = {
                trace_detail::ArgPacker<Args>::kType...};
            const uint64_t values[sizeof...(Args) + 1] = {trace_detail::ArgPacker<Args>::widen(args)...};
            fireIntegers(values, kTypes, sizeof...(Args));
        } else {
            const TraceArg packed[sizeof...(Args) + 1] = {trace_detail::ArgPacker<Args>::pack(args)...};
            fireTypedArgs(packed, sizeof...(Args));
        }
    }
};

} // namespace vk
