#include "framework/trace/activation_flag_monitor.h"

#include <algorithm>

namespace vk {

// ---- observer list

void ActivationFlagMonitor::ObserverList::append(ActivationFlagObserver* observer) {
    if (!fixed_.full())
        fixed_.push_back(observer);
    else
        overflow_.push_back(observer);
}

void ActivationFlagMonitor::ObserverList::popBack() {
    if (!overflow_.empty())
        overflow_.pop_back();
    else
        fixed_.pop_back();
}

void ActivationFlagMonitor::ObserverList::dropTrailingNulls() {
    while (size() != 0 && at(size() - 1) == nullptr)
        popBack();
}

void ActivationFlagMonitor::ObserverList::remove(ActivationFlagObserver* observer) {
    size_t n = size();
    size_t i = 0;
    while (i < n && at(i) != observer)
        ++i;
    if (i == n)
        return;
    if (depth == 0) {
        at(i) = at(n - 1);
        popBack();
    } else if (i == n - 1) {
        popBack();
        dropTrailingNulls();
    } else {
        at(i) = nullptr; // closed when the pass ends
    }
}

void ActivationFlagMonitor::ObserverList::compact() {
    dropTrailingNulls();
    for (size_t i = 0; i < size(); ++i) {
        if (at(i) == nullptr) {
            at(i) = at(size() - 1);
            popBack();
            dropTrailingNulls();
        }
    }
}

// ---- monitor

ActivationFlagMonitor::ActivationFlagMonitor(bool active) : active_(active) {}

ActivationFlagMonitor::ActivationFlagMonitor(ActivationFlagMonitor* source, bool polarity) : active_(false) {
    if (source) {
        addInput(source, polarity);
        update();
    }
}

ActivationFlagMonitor::ActivationFlagMonitor(const ActivationFlagMonitor& other) : active_(false) {
    *this = other;
}

ActivationFlagMonitor& ActivationFlagMonitor::operator=(const ActivationFlagMonitor& other) {
    if (this == &other)
        return *this;
    while (inputs_.prev() != &inputs_)
        delete inputs_.prev()->self();
    for (auto* n = other.inputs_.next(); n != &other.inputs_; n = n->next()) {
        MonitorEntry* e = n->self();
        if (e->getSource())
            addInput(e->getSource(), e->getPolarity());
    }
    update();
    return *this;
}

ActivationFlagMonitor::~ActivationFlagMonitor() {
    while (inputs_.prev() != &inputs_)
        delete inputs_.prev()->self();
    notifyPass([](ActivationFlagObserver* o) { o->monitorDestroyed(); });
}

template <class Notify>
void ActivationFlagMonitor::notifyPass(Notify notify) {
    struct Depth {
        ObserverList& list;
        explicit Depth(ObserverList& l) : list(l) { ++list.depth; }
        ~Depth() {
            if (--list.depth == 0)
                list.compact();
        }
    } depth(observers_);
    // Entries appended during the pass are reached in it; removed ones are null and skipped.
    for (size_t i = 0; i < observers_.size(); ++i) {
        ActivationFlagObserver* o = observers_.at(i);
        if (o)
            notify(o);
    }
}

void ActivationFlagMonitor::change(bool active) {
    active_ = active;
    notifyPass([active](ActivationFlagObserver* o) { o->activationChanged(active); });
}

void ActivationFlagMonitor::addObserver(ActivationFlagObserver* observer) {
    if (observer)
        observers_.append(observer);
}

void ActivationFlagMonitor::removeObserver(ActivationFlagObserver* observer) {
    observers_.remove(observer);
}

size_t ActivationFlagMonitor::getNumObservers() const {
    return const_cast<ObserverList&>(observers_).size();
}

ActivationFlagMonitor::MonitorEntry* ActivationFlagMonitor::addInput(ActivationFlagMonitor* source, bool polarity) {
    auto* e = new MonitorEntry(this, source, polarity);
    e->insertBefore(&inputs_);
    if (e->contributes())
        ++contributing_;
    return e;
}

ActivationFlagMonitor::MonitorEntry* ActivationFlagMonitor::addInputAndUpdate(ActivationFlagMonitor* source,
                                                                             bool polarity) {
    if (!source)
        return nullptr;
    MonitorEntry* e = addInput(source, polarity);
    update();
    return e;
}

void ActivationFlagMonitor::removeInput(MonitorEntry* entry) {
    delete entry;
    update();
}

void ActivationFlagMonitor::removeInputsFrom(ActivationFlagMonitor* source) {
    if (!source)
        return;
    for (auto* n = inputs_.prev(); n != &inputs_;) {
        auto* prev = n->prev();
        if (n->self()->getSource() == source) {
            delete n->self();
            update();
        }
        n = prev;
    }
}

void ActivationFlagMonitor::removeAllInputs() {
    while (inputs_.prev() != &inputs_)
        delete inputs_.prev()->self();
    update();
}

// ---- entry

ActivationFlagMonitor::MonitorEntry::MonitorEntry(ActivationFlagMonitor* monitor, ActivationFlagMonitor* source,
                                                  bool polarity)
    : monitor_(monitor), source_(source), polarity_(polarity) {
    if (source_)
        source_->observers_.append(this);
}

ActivationFlagMonitor::MonitorEntry::~MonitorEntry() {
    if (source_) {
        source_->observers_.remove(this);
        if (contributes())
            --monitor_->contributing_;
    }
    unlink();
}

void ActivationFlagMonitor::MonitorEntry::activationChanged(bool active) {
    if (active == polarity_)
        ++monitor_->contributing_;
    else
        --monitor_->contributing_;
    monitor_->setActive(monitor_->contributing_ != 0);
}

void ActivationFlagMonitor::MonitorEntry::monitorDestroyed() {
    if (contributes())
        --monitor_->contributing_;
    source_ = nullptr;
    ActivationFlagMonitor* monitor = monitor_;
    delete this;
    monitor->setActive(monitor->contributing_ != 0);
}

} // namespace vk
