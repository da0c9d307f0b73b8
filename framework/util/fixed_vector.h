#pragma once
// A small list with its first N entries held in place and further entries in growable storage,
// and a walk depth for lists that change while they are walked: a removal during a walk leaves a
// hole (a null entry) instead of moving entries, and the holes are closed when the outermost walk
// ends.  Holes exist only for pointer-like T (T() is the hole).

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace vk {

template <class T, size_t N> class FixedVector {
public:
    // Kept for callers that bound their lists themselves; the list grows into its overflow storage,
    // so nothing here raises it.
    class OutOfSpace : public std::runtime_error {
    public:
        OutOfSpace() : std::runtime_error("FixedVector: out of space") {}
    };

    size_t size() const { return inlineCount_ + overflow_.size(); }
    bool empty() const { return inlineCount_ == 0; }
    // All inline slots are in use (further pushes go to the overflow storage).
    bool full() const { return inlineCount_ == N; }
    T& operator[](size_t i) { return i < N ? items_[i] : overflow_[i - N]; }
    const T& operator[](size_t i) const { return i < N ? items_[i] : overflow_[i - N]; }
    T& back() { return (*this)[size() - 1]; }

    void push_back(const T& value) {
        if (inlineCount_ < N)
            items_[inlineCount_++] = value;
        else
            overflow_.push_back(value);
    }
    void pop_back() {
        if (!overflow_.empty())
            overflow_.pop_back();
        else
            items_[--inlineCount_] = T();
    }
    // Empties the list and frees the overflow storage.
    void clear() {
        for (size_t i = 0; i < inlineCount_; ++i)
            items_[i] = T();
        inlineCount_ = 0;
        std::vector<T>().swap(overflow_);
    }

    // ---- Walks ----
    int32_t walkDepth() const { return depth_; }
    void beginWalk() { ++depth_; }
    void endWalk() {
        if (--depth_ == 0) compact();
    }

    // Removes entry i: outside walks the last entry moves into its place; during a walk it becomes
    // a hole, except that the last entry is taken away together with the holes before it.
    void removeAt(size_t i) {
        if (depth_ == 0) {
            if (i + 1 != size()) (*this)[i] = back();
            pop_back();
        } else if (i + 1 == size()) {
            pop_back();
            dropTrailingHoles();
        } else {
            (*this)[i] = T();
        }
    }
    // Removes the first occurrence; false when there is none.
    bool removeFirst(const T& value) {
        for (size_t i = 0; i < size(); ++i)
            if ((*this)[i] == value) {
                removeAt(i);
                return true;
            }
        return false;
    }
    // Removes every occurrence; answers how many there were.
    size_t removeAll(const T& value) {
        size_t removed = 0;
        for (size_t i = size(); i-- > 0;)
            if (i < size() && (*this)[i] == value) {
                removeAt(i);
                ++removed;
            }
        return removed;
    }
    // Takes the last entry away (with the holes before it during a walk) and answers it; T() when
    // the list held only holes.
    T takeLast() {
        dropTrailingHoles();
        if (size() == 0) return T();
        T value = back();
        pop_back();
        if (depth_ > 0) dropTrailingHoles();
        return value;
    }
    // Fills every hole with the last entry until none is left.
    void compact() {
        dropTrailingHoles();
        for (size_t i = 0; i < size(); ++i)
            if ((*this)[i] == T()) {
                (*this)[i] = back();
                pop_back();
                dropTrailingHoles();
            }
    }

    // Calls f(entry) for every entry, skipping holes; entries may be added or removed meanwhile.
    template <class F> void walk(F f) {
        beginWalk();
        try {
            for (size_t i = 0; i < size(); ++i) {
                T entry = (*this)[i];
                if (entry != T()) f(entry);
            }
        } catch (...) {
            endWalk();
            throw;
        }
        endWalk();
    }

private:
    void dropTrailingHoles() {
        while (size() > 0 && back() == T())
            pop_back();
    }

    T items_[N] = {};
    std::vector<T> overflow_;
    uint32_t inlineCount_ = 0; // beside the depth: no padding in lists held by the thousand
    int32_t depth_ = 0;
};

} // namespace vk
