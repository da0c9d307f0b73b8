#pragma once
// An observable boolean.  Every trace source owns one that says whether anybody consumes its
// events; a monitor can also combine other monitors (its inputs), being active while at least one
// input is in the state its polarity names.

#include "framework/util/fixed_vector.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace vk {

// Intrusive circular doubly linked list node; a lone node is a list of one.
template <class T> class LinkedListNode {
public:
    LinkedListNode() : prev_(this), next_(this) {}
    LinkedListNode(const LinkedListNode&) = delete;
    LinkedListNode& operator=(const LinkedListNode&) = delete;
    ~LinkedListNode() { unlink(); }

    // Inserts this (alone) before node, i.e. at the end of the list whose head is node.
    void insertBefore(LinkedListNode* node) {
        unlink();
        prev_ = node->prev_;
        next_ = node;
        node->prev_->next_ = this;
        node->prev_ = this;
    }
    void unlink() {
        prev_->next_ = next_;
        next_->prev_ = prev_;
        prev_ = next_ = this;
    }
    LinkedListNode* prev() const { return prev_; }
    LinkedListNode* next() const { return next_; }
    T* self() { return static_cast<T*>(this); }

private:
    LinkedListNode* prev_;
    LinkedListNode* next_;
};

class ActivationFlagObserver {
public:
    virtual void activationChanged(bool active) = 0;
    // The observed monitor is going away; it must not be used afterwards.
    virtual void monitorDestroyed() = 0;
    virtual ~ActivationFlagObserver() = default;
};

class ActivationFlagMonitor {
public:
    class MonitorEntry;

    explicit ActivationFlagMonitor(bool active = false);
    ActivationFlagMonitor(ActivationFlagMonitor* source, bool polarity);
    ActivationFlagMonitor(const ActivationFlagMonitor& other);
    // Takes over the other monitor's inputs (not its observers).
    ActivationFlagMonitor& operator=(const ActivationFlagMonitor& other);
    ActivationFlagMonitor& operator=(bool active) {
        setActive(active);
        return *this;
    }
    ~ActivationFlagMonitor();

    bool isActive() const { return active_; }
    operator bool() const { return active_; }
    void setActive(bool active) {
        if (active != active_) change(active);
    }

    void addObserver(ActivationFlagObserver* observer);
    void removeObserver(ActivationFlagObserver* observer);
    size_t getNumObservers() const;

    // The source must not be null; the value is not re-evaluated.
    MonitorEntry* addInput(ActivationFlagMonitor* source, bool polarity);
    // Null for a null source.
    MonitorEntry* addInputAndUpdate(ActivationFlagMonitor* source, bool polarity);
    void removeInput(MonitorEntry* entry);
    void removeInputsFrom(ActivationFlagMonitor* source);
    void removeAllInputs();
    void update() { setActive(contributing_ != 0); }
    int32_t getNumContributingInputs() const { return contributing_; }

    class MonitorEntry : public ActivationFlagObserver, public LinkedListNode<MonitorEntry> {
    public:
        MonitorEntry(ActivationFlagMonitor* monitor, ActivationFlagMonitor* source, bool polarity);
        ~MonitorEntry() override;
        void activationChanged(bool active) override;
        void monitorDestroyed() override;
        bool contributes() const { return source_ && source_->active_ == polarity_; }
        ActivationFlagMonitor* getSource() const { return source_; }
        bool getPolarity() const { return polarity_; }

    private:
        ActivationFlagMonitor* monitor_;
        ActivationFlagMonitor* source_;
        bool polarity_;
    };

private:
    // Up to four observers in place; more in an overflow array.  Slots of observers removed during
    // a notification pass are null until the pass ends.
    class ObserverList {
    public:
        size_t size() const { return fixed_.size() + overflow_.size(); }
        ActivationFlagObserver*& at(size_t i) { return i < 4 ? fixed_[i] : overflow_[i - 4]; }
        void append(ActivationFlagObserver* observer);
        void remove(ActivationFlagObserver* observer);
        void compact();
        int32_t depth = 0;

    private:
        void popBack();
        void dropTrailingNulls();
        FixedVector<ActivationFlagObserver*, 4> fixed_;
        std::vector<ActivationFlagObserver*> overflow_;
    };

    void change(bool active);
    template <class Notify> void notifyPass(Notify notify);

    bool active_;
    ObserverList observers_;
    int32_t contributing_ = 0;
    LinkedListNode<MonitorEntry> inputs_; // head
};

} // namespace vk
