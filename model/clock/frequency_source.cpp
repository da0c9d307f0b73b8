/*
 * Keeps a frequency source's observers in a set and calls them one by one when the source changes
 * or ends. An observer may unregister from inside its call: notifyObservers parks its next
 * position in nextObserver_, which removeObserver moves on, and the destructor starts from the
 * front each round.
 */
#include "model/clock/frequency_source.h"

namespace vk {

FrequencySourceWithObservers::FrequencySourceWithObservers() : nextObserver_(observers_.end()) {}

FrequencySourceWithObservers::~FrequencySourceWithObservers() {
    // Set first, so that an observer called below cannot register again and keep the loop going.
    destroying_ = true;
    while (!observers_.empty()) {
        v1_scheduler::FrequencyObserver* observer = *observers_.begin();
        observer->notifyFrequencySourceDestroyed(this);
        // By key, because the observer may have removed itself during the call.
        observers_.erase(observer);
    }
}

void FrequencySourceWithObservers::addObserver(v1_scheduler::FrequencyObserver* observer) {
    if (!observer || destroying_) return;
    observers_.insert(observer);
}

void FrequencySourceWithObservers::removeObserver(v1_scheduler::FrequencyObserver* observer) {
    auto entry = observers_.find(observer);
    if (entry == observers_.end()) return;
    // A running notification continues behind the removed observer.
    if (entry == nextObserver_) ++nextObserver_;
    observers_.erase(entry);
}

void FrequencySourceWithObservers::notifyObservers() {
    auto entry = observers_.begin();
    while (entry != observers_.end()) {
        // Fetched before the call: an observer that removes itself invalidates entry.
        nextObserver_ = std::next(entry);
        (*entry)->notifyFrequencyChanged(this);
        entry = nextObserver_;
    }
    nextObserver_ = observers_.end();
}

double getValidFrequencyOf(const v1_scheduler::FrequencySource* source) {
    if (!source) return -1.0;
    if (auto* ours = dynamic_cast<const FrequencySourceWithObservers*>(source))
        return ours->getValidFrequency();
    return source->getFrequency();
}

const char* getClockPathOf(v1_scheduler::FrequencySource* source) {
    // The cast of a null source gives null, so null ends at the empty path.
    if (auto* ours = dynamic_cast<FrequencySourceWithObservers*>(source)) return ours->getClockPath();
    return "";
}

} // namespace vk
