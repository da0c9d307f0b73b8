#pragma once
// Intrusive building blocks for objects that are linked and counted without allocation of their
// own: a plain (not thread-safe) reference counter whose last release calls the object's destroy,
// and a doubly linked list of objects that carry their own node.

#include <cstdint>

namespace fs {

// Count with plain arithmetic (Atomic = false is the only form); a release that brings it to zero
// calls T::destroy().  Starts at 1: the creator's reference.
template <class T, class Count = unsigned int, bool Atomic = false> class ReferenceCounter {
    static_assert(!Atomic, "only the single-threaded counter is provided");

public:
    void addRef() { ++count_; }
    // True when this released the last reference (the object is then gone).
    bool release() {
        if (--count_ != 0) return false;
        static_cast<T*>(this)->destroy();
        return true;
    }
    Count refCount() const { return count_; }

protected:
    ReferenceCounter() = default;
    ~ReferenceCounter() = default;

private:
    Count count_ = 1;
};

// The list node an element carries: {previous, next}, both null while unlinked.  A node that is
// still linked when destroyed unlinks itself.
template <class T, class Tag = int, bool AutoUnlink = true> class list_mixin {
public:
    list_mixin() = default;
    list_mixin(const list_mixin&) = delete;
    list_mixin& operator=(const list_mixin&) = delete;
    ~list_mixin() {
        if (AutoUnlink) unlink();
    }

    bool isLinked() const { return prev_ != nullptr || next_ != nullptr; }
    void unlink() {
        if (prev_) prev_->next_ = next_;
        if (next_) next_->prev_ = prev_;
        prev_ = next_ = nullptr;
    }

private:
    template <class, class, bool> friend class IntrusiveList;
    list_mixin* prev_ = nullptr;
    list_mixin* next_ = nullptr;
};

// A list bounded by a head and a tail sentinel; elements are appended before the tail.  Destroying
// the list deletes every element still linked in it, from the first.
template <class T, class Tag = int, bool AutoUnlink = true> class IntrusiveList {
    using Node = list_mixin<T, Tag, AutoUnlink>;

public:
    IntrusiveList() {
        head_.next_ = &tail_;
        tail_.prev_ = &head_;
    }
    IntrusiveList(const IntrusiveList&) = delete;
    IntrusiveList& operator=(const IntrusiveList&) = delete;
    ~IntrusiveList() {
        while (T* element = first()) {
            static_cast<Node*>(element)->unlink();
            delete element;
        }
        // Sentinels must not unlink into each other's freed neighbours.
        head_.next_ = nullptr;
        tail_.prev_ = nullptr;
    }

    bool empty() const { return head_.next_ == &tail_; }
    T* first() const { return empty() ? nullptr : static_cast<T*>(head_.next_); }
    // The element after `element` in this list, null at the end.
    T* next(T* element) const {
        Node* n = static_cast<Node*>(element)->next_;
        return n == &tail_ ? nullptr : static_cast<T*>(n);
    }
    void pushBack(T* element) {
        Node* n = static_cast<Node*>(element);
        n->unlink();
        n->prev_ = tail_.prev_;
        n->next_ = &tail_;
        tail_.prev_->next_ = n;
        tail_.prev_ = n;
    }
    static void unlink(T* element) { static_cast<Node*>(element)->unlink(); }

private:
    Node head_;
    Node tail_;
};

} // namespace fs
