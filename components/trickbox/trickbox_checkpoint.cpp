#include "components/trickbox/trickbox_checkpoint.h"

#include "components/trickbox/interrupt_drivers.h"
#include "components/trickbox/trickbox_component.h"
#include "components/trickbox/trickbox_register_file.h"
#include "framework/checkpoint/serialization.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

namespace Trickbox {

TrickboxCheckpoint::TrickboxCheckpoint(RegisterFile& registers, ruravi::CAInterface* owner)
    : cp::BaseCheckpoint(owner), registers_(registers) {}

void TrickboxCheckpoint::serializeState() {
    registers_.serialize(*openStream("root"));
}

namespace {

template <typename T, size_t N>
void serializeArray(cp::SerializationInterface& s, const char* name, T (&values)[N]) {
    uint64_t count = N;
    s.start_array(name, &count);
    if (count != N)
        throw std::runtime_error(std::string("'") + name + "' holds " + std::to_string(count) + " values, not " +
                                 std::to_string(N));
    for (T& value : values)
        s.field(nullptr, value);
    s.end_array(name);
}

} // namespace

void RegisterFile::serialize(cp::SerializationInterface& s) {
    const bool saving = s.isSaving();
    s.start_object("registers");

    // Unfinished TUBE lines, by buffer.
    struct Line {
        uint32_t buffer = 0;
        std::string text;
    };
    std::vector<Line> lines;
    if (saving)
        for (uint32_t i = 0; i < kLineBuffers; ++i)
            if (lines_[i].length) lines.push_back(Line{i, std::string(lines_[i].text, lines_[i].length)});
    uint64_t count = lines.size();
    s.start_array("tube_lines", &count);
    if (!saving) {
        if (count > kLineBuffers) throw std::runtime_error("more TUBE lines than line buffers");
        lines.resize(count);
    }
    for (Line& line : lines) {
        s.start_object(nullptr);
        s.field("buffer", line.buffer);
        s.field("text", line.text);
        s.end_object(nullptr);
        if (line.buffer >= kLineBuffers || line.text.size() > kLineCapacity)
            throw std::runtime_error("a TUBE line that no line buffer holds");
    }
    s.end_array("tube_lines");
    if (!saving) {
        for (LineBuffer& buffer : lines_)
            buffer.length = 0;
        for (const Line& line : lines) {
            std::copy(line.text.begin(), line.text.end(), lines_[line.buffer].text);
            lines_[line.buffer].length = uint32_t(line.text.size());
        }
    }

    s.field("exit_pattern", exitPattern_);
    s.field("target_cpu", targetCpu_);
    s.field("counter", counter_);
    s.field("mailbox", mailbox_);
    s.field("irqs", irqsWord_);
    serializeArray(s, "wait", wait_);
    serializeArray(s, "stored", stored_);
    uint64_t words = scratchpad_.size();
    s.start_array("scratchpad", &words);
    if (words != scratchpad_.size()) throw std::runtime_error("'scratchpad' has the wrong length");
    for (uint32_t& word : scratchpad_)
        s.field(nullptr, word);
    s.end_array("scratchpad");

    // The device's own timers (watchdog, event, debug request, random interrupt) in cycles.
    Validation_Pexacore_NMS::TimerControl_D7* timers[Validation_Pexacore_NMS::Component__TrickBox_Pexa::kTimers] = {};
    bool timerSet[Validation_Pexacore_NMS::Component__TrickBox_Pexa::kTimers] = {};
    uint32_t timerRemaining[Validation_Pexacore_NMS::Component__TrickBox_Pexa::kTimers] = {};
    for (uint32_t i = 0; i < Validation_Pexacore_NMS::Component__TrickBox_Pexa::kTimers; ++i) {
        timers[i] = dynamic_cast<Validation_Pexacore_NMS::TimerControl_D7*>(
            owner_.internalPort("timer_control[" + std::to_string(i) + "]"));
        if (saving && timers[i] && !timers[i]->isSet.isUnbound() && timers[i]->isSet()) {
            timerSet[i] = true;
            timerRemaining[i] = timers[i]->remaining();
        }
    }
    serializeArray(s, "timer_set", timerSet);
    serializeArray(s, "timer_remaining", timerRemaining);
    if (!saving)
        for (uint32_t i = 0; i < Validation_Pexacore_NMS::Component__TrickBox_Pexa::kTimers; ++i) {
            if (!timers[i]) continue;
            if (timerSet[i] && !timers[i]->set.isUnbound())
                timers[i]->set(timerRemaining[i]);
            else if (!timerSet[i] && !timers[i]->cancel.isUnbound())
                timers[i]->cancel();
        }

    s.start_object("drivers");
    for (SignalDriver* driver : {static_cast<SignalDriver*>(irq_.get()), static_cast<SignalDriver*>(fiq_.get()),
                                 static_cast<SignalDriver*>(irqNmi_.get()), static_cast<SignalDriver*>(fiqNmi_.get()),
                                 static_cast<SignalDriver*>(serror_.get())}) {
        if (!driver) continue;
        std::string name = driver->name();
        for (char& c : name)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        // The core mask first: restored outputs are the mask's.
        uint32_t mask = driver->coreMask();
        s.field((name + "_coremask").c_str(), mask);
        driver->setCoreMask(mask);
        driver->serialize(s);
    }
    s.end_object("drivers");
    s.end_object("registers");
}

} // namespace Trickbox
