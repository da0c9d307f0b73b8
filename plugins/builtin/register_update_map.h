#pragma once
// The values of system-register updates seen in a trace, by (is64, register): the 32-bit update
// events store under is64 false, the 64-bit ones under true.  Iteration runs over the false keys
// before the true ones, each by register number.

#include <cstddef>
#include <cstdint>
#include <map>

class RegisterUpdateMap {
public:
    struct Key {
        bool is64;
        uint32_t reg;
        bool operator<(const Key& other) const { return is64 != other.is64 ? !is64 : reg < other.reg; }
        bool operator==(const Key& other) const { return is64 == other.is64 && reg == other.reg; }
    };
    typedef std::map<Key, uint64_t>::const_iterator const_iterator;

    // Replaces the value of a present key, else inserts it.
    void store(bool is64, uint32_t reg, uint64_t value) { values_[Key{is64, reg}] = value; }
    // Null when the key is absent.
    const uint64_t* find(bool is64, uint32_t reg) const {
        const auto it = values_.find(Key{is64, reg});
        return it == values_.end() ? nullptr : &it->second;
    }
    size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    void clear() { values_.clear(); }
    const_iterator begin() const { return values_.begin(); }
    const_iterator end() const { return values_.end(); }

private:
    std::map<Key, uint64_t> values_;
};
