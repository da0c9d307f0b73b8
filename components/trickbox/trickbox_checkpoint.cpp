/*
 * Saves and restores the device's state with one set of functions for both directions: each field
 * call passes a variable by reference, and the stream decides whether it is written or filled.
 * TrickboxCheckpoint opens the stream and hands it to RegisterFile::serialize, which handles text
 * lines, plain words, timers and signal drivers and then calls serializeRegisters for the rest.
 * Steps with effects outside the fields, such as rearming timers or driving outputs, follow the
 * fields they depend on. Optional parts are skipped when absent, so a restore needs a device with
 * the same parts as the one saved.
 */
#include "components/trickbox/trickbox_checkpoint.h"

#include "components/trickbox/interrupt_drivers.h"
#include "components/trickbox/trickbox_component.h"
#include "components/trickbox/trickbox_random.h"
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

// The same call serves a save and a restore; serialize asks the stream which one it is.
void TrickboxCheckpoint::serializeState() {
    registers_.serialize(*openStream("root"));
}

namespace {

// N is deduced from the array itself, so the number of values is fixed by the member's
// declaration, and changing that declaration changes the checkpoint's layout.
template <typename T, size_t N>
void serializeArray(cp::SerializationInterface& s, const char* name, T (&values)[N]) {
    cp::start_array_of(s, name, N, "values");
    for (T& value : values)
        s.field(nullptr, value);
    s.end_array(name);
}

template <typename T>
void serializeVector(cp::SerializationInterface& s, const char* name, std::vector<T>& values) {
    uint64_t count = values.size();
    // On a save count goes out as the vector's size; on a restore it is the length the elements
    // below are read with.
    s.start_array(name, &count);
    if (!s.isSaving()) {
        // Checked before the allocation, so a damaged count throws instead of asking for huge
        // memory. Exactly 1048576 elements are still accepted.
        if (count > (uint64_t(1) << 20)) throw std::runtime_error(std::string("'") + name + "' is too long");
        values.assign(size_t(count), T());
    }
    for (T& value : values)
        s.field(nullptr, value);
    s.end_array(name);
}

void serializeBits(cp::SerializationInterface& s, const char* name, std::vector<bool>& bits, size_t expected) {
    // The elements of a std::vector<bool> cannot be bound to a bool reference, so the bits travel
    // as bytes.
    std::vector<uint8_t> values(bits.begin(), bits.end());
    serializeVector(s, name, values);
    if (s.isSaving()) return;
    // Thrown before a bit is changed, and it keeps the loop below within both vectors.
    if (values.size() != expected)
        throw std::runtime_error(std::string("'") + name + "' holds " + std::to_string(values.size()) +
                                 " values, not " + std::to_string(expected));
    for (size_t i = 0; i < expected; ++i)
        bits[i] = values[i] != 0;
}

void serializePins(cp::SerializationInterface& s, PinStatus& pins) {
    // Without a name, because the callers place it as an element of an array.
    s.start_object(nullptr);
    s.field("value", pins.value);
    s.field("raw", pins.raw);
    s.end_object(nullptr);
}

} // namespace

// Completes the warning at the end of serialize, after the words "does not hold", so it has to
// remain a noun phrase.
const char* const RegisterFile::kNotCheckpointed =
    "the test engine's protection regions, observers, event generators and access records";

// Handles the register groups, then, on a restore alone, drives the outputs that follow from them.
// serialize calls it last, after the signal drivers.
void RegisterFile::serializeRegisters(cp::SerializationInterface& s) {
    const bool saving = s.isSaving();
    s.start_object("core_control");
    serializeArray(s, "core_config", coreConfig_);
    serializeArray(s, "auth9", auth9_);
    serializeArray(s, "auth10", auth10_);
    s.field("debug_control", debugControl_);
    s.field("dbgreq_status", dbgreqStatus_);
    s.field("asyncvicsel", asyncvicsel_);
    s.field("wake_selector", wakeSelector_);
    // The expected length is that of this device, so a checkpoint with another number of wake
    // levels is refused.
    serializeBits(s, "wake_levels", wakeLevels_, wakeLevels_.size());
    serializeArray(s, "stimulus_id", stimulusId_);
    serializeArray(s, "stored_1114", stored1114_);
    s.field("atomic_control", atomicControl_);
    s.field("atomic_control_mask", atomicControlMask_);
    s.end_object("core_control");

    s.start_object("timers");
    // Core 0's instruction ticks, which the cycle timer counts from its base, go on from their
    // saved count in a restored run.
    s.field("cycle_timer_base", cycleTimerBase_);
    // Works on a copy, the seed and the number of draws made from it. The generator is moved to
    // that position only on a restore, once both values have been read.
    RandomPosition random = randomPosition();
    s.field("random_seed", random.seed);
    s.field("random_draws", random.draws);
    if (!saving) setRandomPosition(random);
    s.end_object("timers");

    s.start_object("bus");
    s.field("order_ctl", orderCtl_);
    serializeArray(s, "order_add", orderAdd_);
    cp::start_array_of(s, "ppu", kPpuRegions, "regions");
    for (PpuRegion& region : ppu_) {
        s.start_object(nullptr);
        s.field("mask", region.mask);
        s.field("address", region.address);
        s.field("enable", region.enable);
        s.field("flag1", region.flag1);
        s.field("flag2", region.flag2);
        s.end_object(nullptr);
    }
    s.end_array("ppu");
    s.field("active_ppu_regions", activePpuRegions_);
    serializeArray(s, "capture_address", captureAddress_);
    serializeArray(s, "capture_mask", captureMask_);
    serializeArray(s, "captured", captured_);
    s.field("decode_abort", decodeAbort_);
    s.field("validation_flags", validationAttributes_.flags);
    s.field("validation_master_id", validationAttributes_.masterId);
    s.field("validation_user_flags", validationAttributes_.userFlags);
    s.field("validation_request_class", validationAttributes_.requestClass);
    s.field("validation_extended_id", validationAttributes_.extendedId);
    s.field("validation_address", validationAddress_);
    s.field("validation_data", validationData_);
    s.field("validation_config", validationConfig_);
    s.field("validation_busy", validationBusy_);
    s.field("validation_failed", validationFailed_);
    s.end_object("bus");

    s.start_object("commands");
    s.field("command", command_);
    s.field("argument_count", argCount_);
    s.field("first_argument", firstArgument_);
    s.field("region_number", regionNumber_);
    s.field("region_base_argument", regionBaseArg_);
    s.field("region_size_argument", regionSizeArg_);
    s.field("region_control_argument", regionControlArg_);
    s.field("region_enable_argument", regionEnableArg_);
    // The lists vary in length, so each carries its own count, unlike the fixed arrays above.
    serializeVector(s, "list_a", listA_);
    serializeVector(s, "list_b", listB_);
    serializeVector(s, "list_c", listC_);
    s.field("wide_low", wideLow_);
    s.field("result", result_);
    s.field("region_base", regionBase_);
    s.field("region_size", regionSize_);
    s.field("region_attribute", regionAttribute_);
    s.field("test_engine_in_use", testEngineInUse_);
    serializeVector(s, "observer_results", observerResults_);
    s.field("tcvervalput", tcvervalput_);
    s.end_object("commands");

    s.start_object("pins");
    // Nothing is written for pins the device does not have, and the stream holds no mark of that.
    if (systemPins_) {
        s.start_array("system", nullptr);
        serializePins(s, systemPins_->status());
        s.end_array("system");
    }
    if (eventStatus_) {
        uint32_t selected = eventStatus_->getExtendedTargetCpu();
        s.field("extended_target_cpu", selected);
        // Runs in both directions; on a save it puts back the value just read.
        eventStatus_->setExtendedTargetCpu(selected);
        cp::start_array_of(s, "events", eventStatus_->count(), "cores");
        for (uint32_t n = 0; n < eventStatus_->count(); ++n)
            serializePins(s, eventStatus_->status(n));
        s.end_array("events");
    }
    s.end_object("pins");
    if (power_) power_->serialize(s);
    if (abort_) abort_->serialize(s);

    if (saving) return;
    // The outputs the restored registers drive, and the protection windows looked at again.
    const uint32_t cores = std::min<uint32_t>(params().num_cores, kCores);
    for (uint32_t n = 0; n < cores; ++n) {
        applyCoreConfig(n, coreConfig_[n]);
        // Rebuilds the word with the two values at bits 9 and 10: with both at 1 it is 0x200 |
        // 0x400 = 0x600.
        applyAuthentication(n, (uint32_t(auth9_[n]) << 9) | (uint32_t(auth10_[n]) << 10));
    }
    driveDebugControl();
    // Goes over all windows, not just the active ones; refreshPpu returns at once for those that
    // are disabled.
    for (uint32_t n = 0; n < kPpuRegions; ++n)
        refreshPpu(n);
}

// Saves or restores the whole register file. Bad text lines throw before a line buffer is touched,
// but fields read earlier are not rolled back.
void RegisterFile::serialize(cp::SerializationInterface& s) {
    const bool saving = s.isSaving();
    s.start_object("registers");

    // Unfinished TUBE lines, by buffer.
    struct Line {
        uint32_t buffer = 0;
        std::string text;
    };
    std::vector<Line> lines;
    // Empty buffers are left out, so each line has to carry the number of its buffer.
    if (saving)
        for (uint32_t i = 0; i < kLineBuffers; ++i)
            if (lines_[i].length) lines.push_back(Line{i, std::string(lines_[i].text, lines_[i].length)});
    uint64_t count = lines.size();
    s.start_array("tube_lines", &count);
    if (!saving) {
        // Checked before the resize, so the count cannot cause a large allocation.
        if (count > kLineBuffers) throw std::runtime_error("more TUBE lines than line buffers");
        lines.resize(count);
    }
    for (Line& line : lines) {
        s.start_object(nullptr);
        s.field("buffer", line.buffer);
        s.field("text", line.text);
        s.end_object(nullptr);
        // Keeps the copy below inside lines_ and its text. A line that fills the buffer exactly is
        // accepted.
        if (line.buffer >= kLineBuffers || line.text.size() > kLineCapacity)
            throw std::runtime_error("a TUBE line that no line buffer holds");
    }
    s.end_array("tube_lines");
    if (!saving) {
        // Buffers missing from the checkpoint were empty when it was saved, so text from before
        // the restore must not survive in them.
        for (LineBuffer& buffer : lines_)
            buffer.length = 0;
        for (const Line& line : lines) {
            // No terminator is added; the length set next says how much of the buffer counts.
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
    cp::start_array_of(s, "scratchpad", scratchpad_.size(), "words");
    for (uint32_t& word : scratchpad_)
        s.field(nullptr, word);
    s.end_array("scratchpad");

    // The device's own timers (watchdog, event, debug request, random interrupt) in cycles.
    Validation_Pexacore_NMS::TimerControl_D7* timers[Validation_Pexacore_NMS::Component__TrickBox_Pexa::kTimers] = {};
    bool timerSet[Validation_Pexacore_NMS::Component__TrickBox_Pexa::kTimers] = {};
    uint32_t timerRemaining[Validation_Pexacore_NMS::Component__TrickBox_Pexa::kTimers] = {};
    for (uint32_t i = 0; i < Validation_Pexacore_NMS::Component__TrickBox_Pexa::kTimers; ++i) {
        // A port that is missing or of another type gives a null pointer. Its slot is then saved
        // as not set and left alone on a restore.
        timers[i] = dynamic_cast<Validation_Pexacore_NMS::TimerControl_D7*>(
            owner_.internalPort("timer_control[" + std::to_string(i) + "]"));
        // The binding is tested before the call, and remaining() is asked only of a timer that is
        // running.
        if (saving && timers[i] && !timers[i]->isSet.isUnbound() && timers[i]->isSet()) {
            timerSet[i] = true;
            timerRemaining[i] = timers[i]->remaining();
        }
    }
    // Both arrays have kTimers entries whichever timers exist, so the layout does not depend on
    // the ports found.
    serializeArray(s, "timer_set", timerSet);
    serializeArray(s, "timer_remaining", timerRemaining);
    if (!saving)
        for (uint32_t i = 0; i < Validation_Pexacore_NMS::Component__TrickBox_Pexa::kTimers; ++i) {
            if (!timers[i]) continue;
            // A timer saved with 500 cycles left is set to 500 again. One that was not running is
            // cancelled, so that it cannot fire in the restored run.
            if (timerSet[i] && !timers[i]->set.isUnbound())
                timers[i]->set(timerRemaining[i]);
            else if (!timerSet[i] && !timers[i]->cancel.isUnbound())
                timers[i]->cancel();
        }

    s.start_object("drivers");
    // The casts give the list one element type. The order is part of the layout, and absent
    // drivers are skipped.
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
    // Has to run before the test below, since on a restore it is this call that brings back
    // testEngineInUse_.
    serializeRegisters(s);
    s.end_object("registers");
    // Once per save and once per restore, by name: what a restored run has at its reset state, once
    // a program used it.
    if (testEngineInUse_)
        warn(owner_.getHierarchicalName() + ": the checkpoint does not hold " + kNotCheckpointed +
             ": a restored run has them as they are after reset\n");
}

} // namespace Trickbox
