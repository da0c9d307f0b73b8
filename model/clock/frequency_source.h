#pragma once
// Frequency sources of the clock library: the observer bookkeeping every source shares, the
// constant 1 Hz root, and the answers of sources that are not ours.

#include "framework/component/scheduler_interface.h"

#include <set>
#include <string>

namespace vk {

// A source that tells its observers about changes and, while it is destroyed, about its end.  It
// adds to the scheduler's source contract the validity of the frequency and a text naming the chain
// of sources.
class FrequencySourceWithObservers : public v1_scheduler::FrequencySource {
public:
    FrequencySourceWithObservers();
    // Tells every observer that the source is gone, one after the other.
    ~FrequencySourceWithObservers() override;
    FrequencySourceWithObservers(const FrequencySourceWithObservers&) = delete;
    FrequencySourceWithObservers& operator=(const FrequencySourceWithObservers&) = delete;

    // Null, a second registration and registrations during destruction change nothing.
    void addObserver(v1_scheduler::FrequencyObserver* observer) override;
    // May be called from inside a notification, for any observer.
    void removeObserver(v1_scheduler::FrequencyObserver* observer) override;

    // The frequency, or exactly -1.0 when the source knows it has no valid frequency.
    virtual double getValidFrequency() const { return getFrequency(); }
    virtual const char* getClockPath() { return ""; }
    virtual void notifyObservers();

    size_t observerCount() const { return observers_.size(); }

private:
    using Observers = std::set<v1_scheduler::FrequencyObserver*>;

    Observers observers_;
    Observers::iterator nextObserver_;
    bool destroying_ = false;
};

// The root of a clock tree: 1 Hz for ever.
class FrequencyConstant1Hz : public FrequencySourceWithObservers {
public:
    explicit FrequencyConstant1Hz(const std::string& name) : name_(name) {}

    const char* getName() const override { return name_.c_str(); }
    double getFrequency() const override { return 1.0; }
    const char* getClockPath() override { return name_.c_str(); }

private:
    std::string name_;
};

// What any source answers: a source of the clock library answers for itself; other sources (the
// scheduler's own) give their frequency and the empty path.  Null gives -1.0 and "".
double getValidFrequencyOf(const v1_scheduler::FrequencySource* source);
const char* getClockPathOf(v1_scheduler::FrequencySource* source);

} // namespace vk
