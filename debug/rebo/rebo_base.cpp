/*
 * Implements the debug interface of one target and passes its calls on to ports that connect it
 * with the simulation and the component. Memory accesses and application loading are packed into a
 * runnable and handed over when isProxyingOK says so; otherwise they run in the calling thread.
 * Most port calls are preceded by a check for an unbound behaviour, which usually gives a "not
 * supported" status. In the other direction, notices from the execution port become callbacks to
 * the registered debuggers. Debug writes to memory are also told to a process-wide list of
 * listeners.
 */
#include "debug/rebo/rebo_base.h"

#include "debug/rebo/rebo_runnables.h"
#include "debug/rebo/srebo.h"
#include "framework/component/component_base.h"
#include "framework/component/process_singleton.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace vk {

using namespace ruravi;

namespace {

// Marks a register number, memory space or interface revision that does not exist.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Copies a value into a response buffer of maxLength bytes, always terminated inside it: the
// value's status when it fits, 9 when it was cut (nothing is written into an empty buffer).
REBOReturn_t copyResponse(const std::string& value, uint32_t maxLength, char* response, REBOReturn_t fitted) {
    // The comparison is strict because the terminator needs a byte too: a 4-character value needs
    // a buffer of 5. With a buffer of 4, "abcdef" is cut to "abc".
    if (value.size() < maxLength) {
        std::memcpy(response, value.c_str(), value.size() + 1);
        return fitted;
    }
    if (maxLength > 0) {
        std::memcpy(response, value.data(), maxLength - 1);
        response[maxLength - 1] = '\0';
    }
    return REBO_STATUS_BufferSize;
}

std::string formatText(const char* prefix, const char* format, va_list args) {
    char buffer[REBO_TEXT_SIZE];
    // The prefix must be shorter than the buffer, since its length is subtracted from the room for
    // the message. A message that is too long is cut.
    const int used = std::snprintf(buffer, sizeof buffer, "%s", prefix);
    std::vsnprintf(buffer + used, sizeof buffer - used, format, args);
    return buffer;
}

} // namespace

// ---- construction ----

REBOBase::REBOBase(const std::string& instanceName, ComponentBase* provider)
    : instanceName_(instanceName), provider_(provider), traceQueries_(*this), parameterAdoption_(*this) {
    std::memset(static_cast<void*>(&features_), 0, sizeof features_);
    features_.nPCRegNum = kNone;
    features_.nExtendedTargetFeaturesRegNum = kNone;

    callbacks_.setOwner(this);
    REBOCopyText(features_.targetName, "REBO");
    REBOCopyText(features_.targetVersion, "1.0");
    features_.nrResetLevels = 1;
    features_.nrExecModes = 6;
    // A name's position is the mode number that REBOExecGetModes reports, and "Run" at 1 is the
    // value that execModeIsRunning tests. The number of names must match nrExecModes above.
    execModeNames_ = {"Stop", "Run", "Bpt", "Error", "HighLevelStep", "ResetDone"};
    resetLevelNames_ = {"Hard reset"};

    execPort_.callbackModeChangeRun.addBehaviour(BehaviourBinding(this, &REBOBase::signalModeChangeRun));
    execPort_.callbackModeChangeStop.addBehaviour(BehaviourBinding(this, &REBOBase::signalModeChangeStop));
    execPort_.callbackReset.addBehaviour(BehaviourBinding(this, &REBOBase::onCallbackReset));
    execPort_.callbackKillInterface.addBehaviour(BehaviourBinding(this, &REBOBase::signalKillInterface));
    execPort_.callbackMessage.addBehaviour(BehaviourBinding(this, &REBOBase::signalMessage));
    execPort_.callbackCancelSteps.addBehaviour(BehaviourBinding(this, &REBOBase::cancelSteps));
    reboPort_.simShutdown.addBehaviour(BehaviourBinding(this, &REBOBase::onSimShutdown));
    reboPort_.reboRefresh.addBehaviour(BehaviourBinding(this, &REBOBase::onReboRefresh));

    // Without a provider both ports stay unconnected here, and the calls that need them fall back
    // on their checks for unbound behaviours.
    if (provider) {
        execPort_.connect(provider->findPort("reboExec"));
        simExecPort_.connect(provider->findPort("simExec"));
    }
    // The two behaviours that other threads use are resolved here, on the constructing thread, so that
    // their first call elsewhere does not rebind them.
    execPort_.getProxyingOK.bind();
    execPort_.runRunnable.bind();

    srebo_.reset(new SREBO(this));
    registry_.reset(new CAInterfaceRegistry(instanceName_, false));
    registry_->RegisterInterface("ruravi.CAInterface", 0, this);
    registry_->RegisterInterface(REBO::kInterfaceName, REBO::kInterfaceRevision, this);
    // The trace object is registered under this literal name as well as its own. Revision 2 is
    // also the limit that ObtainInterface reports when a newer one is asked for, so the two must
    // change together.
    registry_->RegisterInterface("ComponentTraceInterface1", 2, &trace_);
    registry_->RegisterInterface(ComponentTrace::kInterfaceName, ComponentTrace::kInterfaceRevision, &trace_);
    registry_->RegisterInterface(SREBO::kInterfaceName, SREBO::kInterfaceRevision, srebo_.get());
    // How the trace framework, which sits below this library, asks for the target texts.
    registry_->RegisterInterface(DebugTargetQueries::kInterfaceName, DebugTargetQueries::kInterfaceRevision,
                                 &traceQueries_);
    registry_->RegisterInterface(DebugParameterTable::kInterfaceName, DebugParameterTable::kInterfaceRevision,
                                 &parameterAdoption_);
    trace_.setOwnerInterface(this);
}

// The body runs before the members are destroyed, so trace_ no longer refers to this object while
// it is taken apart.
REBOBase::~REBOBase() { trace_.setOwnerInterface(nullptr); }

// ---- interfaces ----

CAInterface* REBOBase::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    if (!ifName || !*ifName)
        return nullptr;
    if (CAInterface* found = registry_->ObtainInterface(ifName, minRev, actualRev))
        return found;
    // Reached only when the registry found nothing. A message is printed just for the two trace
    // interfaces, and only if the revision was too new: asking for ComponentTraceInterface1 at
    // revision 3 reports 2 as available. Any other name gives null silently.
    uint32_t available = kNone;
    if (std::strcmp(ifName, "SystemTraceInterface1") == 0 && minRev > 0)
        available = 0;
    else if (std::strcmp(ifName, "ComponentTraceInterface1") == 0 && minRev > 2)
        available = 2;
    if (available != kNone)
        std::printf("Error: Newer revision '%u' of interface '%s' requested than available (%u).\n"
                    "You need a newer release of the model to work with this trace plugin.\n",
                    minRev, ifName, available);
    return nullptr;
}

CAInterface* REBOBase::TraceQueries::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    return owner_.ObtainInterface(ifName, minRev, actualRev);
}

uint32_t REBOBase::TraceQueries::getTargetFeatureTexts(char* targetName, char* targetVersion) {
    REBOTargetFeatures_t features;
    std::memset(static_cast<void*>(&features), 0, sizeof features);
    // This takes the public path, so a pending merge and the component's own changes to the
    // features are included. On failure the caller's texts are left untouched.
    const uint32_t status = owner_.REBOXfaceGetFeatures(&features);
    if (status == REBO_STATUS_OK) {
        REBOCopyText(targetName, kTextSize, features.targetName);
        REBOCopyText(targetVersion, kTextSize, features.targetVersion);
    }
    return status;
}

uint32_t REBOBase::TraceQueries::getTargetInfoName(char* targetName) {
    REBOTargetInfo_t info;
    const uint32_t status = owner_.REBOGetTargetInfo(&info);
    if (status == REBO_STATUS_OK)
        REBOCopyText(targetName, kTextSize, info.targetName);
    return status;
}

const char* REBOBase::TraceQueries::getDebugInstanceName() { return owner_.instanceName_.c_str(); }

// ---- features, errors, callbacks ----

void REBOBase::countSpaces() {
    if (spacesCounted_)
        return;
    spacesCounted_ = true;
    features_.nrMemSpaces = static_cast<uint32_t>(spaces_.size());
}

void REBOBase::mergeIfPending() {
    // The merge is put off until a query needs it, and is skipped once merged_ is set.
    if (mergeRequested_ && !merged_)
        mergeChildResources();
}

REBOReturn_t REBOBase::REBOXfaceGetFeatures(REBOTargetFeatures_t* features) {
    // The merge must precede countSpaces, because the count is not taken again for spaces that
    // arrive later. It happens even when the argument turns out to be null.
    mergeIfPending();
    if (!features)
        return REBO_STATUS_IllegalArgument;
    countSpaces();
    *features = features_;
    if (userPort_.REBOModifyTargetFeatures.isUnbound())
        return REBO_STATUS_OK;
    try {
        // The component's hook edits the caller's copy, so features_ keeps its values for the next
        // query. An exception does not reach the debugger: its text is kept for REBOXfaceGetError
        // and the call returns a general error.
        return userPort_.REBOModifyTargetFeatures(features);
    } catch (const std::exception& error) {
        lastError_ = error.what();
    } catch (...) {
        lastError_ = "Unknown exception occurred.";
    }
    return REBO_STATUS_GeneralError;
}

REBOReturn_t REBOBase::REBOXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength,
                                         char* errorMessage) {
    if (!actualMessageLength || !errorMessage)
        return REBO_STATUS_IllegalArgument;
    // The reported length leaves out the terminator and is limited by the buffer size. For a
    // 10-character text, a buffer of 5 reports 5, receives 4 characters and keeps the text; a
    // buffer of 11 receives all 10 and clears it.
    const size_t length = lastError_.size();
    *actualMessageLength = static_cast<uint32_t>(std::min<size_t>(maxMessageLength, length));
    if (maxMessageLength == 0)
        return REBO_STATUS_OK;
    const size_t copied = std::min<size_t>(maxMessageLength - 1, length);
    std::memcpy(errorMessage, lastError_.data(), copied);
    errorMessage[copied] = '\0';
    // A text that did not fit stays, so that the caller can ask again with a larger buffer.
    if (copied == length)
        lastError_.clear();
    return REBO_STATUS_OK;
}

REBOReturn_t REBOBase::REBOXfaceAddCallback(REBOCallbackObj* callback, const uint8_t* enable) {
    if (!callback || !enable)
        return REBO_STATUS_IllegalArgument;
    return callbacks_.addCallback(callback, enable);
}

REBOReturn_t REBOBase::REBOXfaceRemoveCallback(REBOCallbackObj* callback) {
    if (!callback)
        return REBO_STATUS_ArgNotSupported;
    return callbacks_.removeCallback(callback);
}

// Only stores the text, replacing any earlier one, until a debugger fetches it with
// REBOXfaceGetError. Warnings go out at once as a string callback and leave the stored error
// alone.
void REBOBase::reportError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    lastError_ = formatText("Error in REBO: ", format, args);
    va_end(args);
}

void REBOBase::reportWarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = formatText("Warning: ", format, args);
    va_end(args);
    callbacks_.doString(text.c_str());
}

REBOReturn_t REBOBase::AccessFuncResultToReboStatus(uint32_t result) {
    // Access results up to this value are used as status codes unchanged; larger ones are printed
    // and become a general error.
    if (result <= REBO_STATUS_PermissionDenied)
        return result;
    std::fprintf(stderr, "REBOBase::AccessFuncResultToReboStatus(): unknown AccessFuncResult value '%d'\n",
                 static_cast<int>(result));
    return REBO_STATUS_GeneralError;
}

// ---- bypass commands ----

bool REBOBase::matchBypassCommand(uint32_t commandLength, const char* command, const char* prefix,
                                  const char** rest) {
    if (commandLength == 0 || !command || !prefix)
        return false;
    const size_t prefixLength = std::strlen(prefix);
    // The length must exceed the prefix. "LoadApp:" has 8 characters, so a length of 8 is refused;
    // a command without an argument matches only if its length counts the terminator.
    if (prefixLength >= commandLength)
        return false;
    if (rest) {
        if (std::strncmp(command, prefix, prefixLength) != 0)
            return false;
        *rest = command + prefixLength;
        return true;
    }
    return std::strcmp(command, prefix) == 0;
}

REBOReturn_t REBOBase::REBOXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                       char* response) {
    const char* rest = nullptr;
    // Loading is the one bypass command handed over as a whole; the others are answered in the
    // calling thread.
    if (isProxyingOK() && matchBypassCommand(commandLength, command, "LoadApp:", &rest)) {
        REBOXfaceBypassRunnable runnable(*this, commandLength, command, maxResponseLength, response);
        return handOver(runnable, runnable.result);
    }
    return handleBypassCommand(commandLength, command, maxResponseLength, response);
}

REBOReturn_t REBOBase::handleBypassCommand(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                           char* response) {
    // The command must be zero-terminated whatever its length says. The length may count the
    // terminator or leave it out, but may not be shorter than the text.
    if (!command || commandLength == 0 || std::strlen(command) > commandLength)
        return REBO_STATUS_IllegalArgument;
    const char* rest = nullptr;
    if (matchBypassCommand(commandLength, command, "LoadApp:", &rest))
        return REBOExecLoadApplication(rest, true, false, nullptr);
    if (matchBypassCommand(commandLength, command, "GetProperty:", &rest)) {
        if (reboPort_.GetProperty.isUnbound())
            return REBO_STATUS_GeneralError;
        if (!response)
            return REBO_STATUS_IllegalArgument;
        std::string value;
        // The property's own status is returned if the value fits, even when it is a failure; a
        // value that was cut gives the buffer size status instead.
        const REBOReturn_t status = reboPort_.GetProperty(rest, value);
        return copyResponse(value, maxResponseLength, response, status);
    }
    if (matchBypassCommand(commandLength, command, "getSystemProperty:", &rest)) {
        if (execPort_.getSystemProperty.isUnbound())
            return REBO_STATUS_GeneralError;
        if (!response)
            return REBO_STATUS_IllegalArgument;
        return copyResponse(execPort_.getSystemProperty(rest), maxResponseLength, response, REBO_STATUS_OK);
    }
    if (matchBypassCommand(commandLength, command, "GetProfiledRegs", nullptr)) {
        if (!response)
            return REBO_STATUS_IllegalArgument;
        // The buffer must have room for a 4-byte count and 4 bytes per merged register, although
        // only a zero count is written: 10 registers need 44 bytes. The 64-bit sum cannot wrap.
        if (maxResponseLength < 4 + 4 * static_cast<uint64_t>(mergedRegisters_.size()))
            return REBO_STATUS_BufferSize;
        const uint32_t none = 0;
        std::memcpy(response, &none, sizeof none);
        return REBO_STATUS_OK;
    }
    if (matchBypassCommand(commandLength, command, "GetDWARFIndexForRegNumber:", &rest)) {
        if (!response)
            return REBO_STATUS_IllegalArgument;
        // Base 0 lets "16" and "0x10" name the same register; text that is no number reads as 0.
        const unsigned long long wanted = std::strtoull(rest, nullptr, 0);
        const RegisterEntry* found = nullptr;
        for (const RegisterEntry& entry : registers_)
            if (entry.description.registerId == wanted) {
                found = &entry;
                break;
            }
        if (!found)
            return REBO_STATUS_ArgNotSupported;
        // The answer is binary, not text: 4 bytes in host byte order and a closing zero byte.
        if (maxResponseLength < 5)
            return REBO_STATUS_BufferSize;
        const uint32_t index = static_cast<uint32_t>(found->description.dwarfIndex);
        std::memcpy(response, &index, sizeof index);
        response[4] = '\0';
        return REBO_STATUS_OK;
    }
    return REBO_STATUS_UnknownCommand;
}

// ---- execution control ----

bool REBOBase::isProxyingOK() {
    std::lock_guard<std::mutex> lock(handOverMutex_);
    return !execPort_.getProxyingOK.isUnbound() && execPort_.getProxyingOK();
}

// The second argument is a reference because the runnable's result is set only when it runs; a
// copy taken at the call would hold the value from before.
REBOReturn_t REBOBase::handOver(Runnable& runnable, const REBOReturn_t& kept) {
    // Without a way to reach the simulation thread the call is refused rather than made here.
    {
        // The lock covers the check alone. It is released before the runnable starts, since the
        // work may itself call isProxyingOK, and this mutex cannot be taken twice.
        std::lock_guard<std::mutex> lock(handOverMutex_);
        if (execPort_.runRunnable.isUnbound())
            return REBO_STATUS_CmdNotSupported;
    }
    const REBOReturn_t status = execPort_.runRunnable(runnable);
    // A failed hand-over takes precedence; the runnable's own result counts only if it was
    // delivered.
    return status != REBO_STATUS_OK ? status : kept;
}

// An unbound query counts as not running, so the checks for a busy target then let the call
// through.
bool REBOBase::execModeIsRunning() { return !execPort_.getExecMode.isUnbound() && execPort_.getExecMode() == 1; }

REBOReturn_t REBOBase::REBOGetTargetInfo(REBOTargetInfo_t* targetInfo) {
    if (!targetInfo)
        return REBO_STATUS_IllegalArgument;
    if (execPort_.getTargetInfo.isUnbound())
        return REBO_STATUS_CmdNotSupported;
    return execPort_.getTargetInfo(this, targetInfo);
}

REBOReturn_t REBOBase::REBOExecGetModes(uint32_t start, uint32_t desired, uint32_t* actual, REBOExecMode_t* modes) {
    if (!actual || !modes)
        return REBO_STATUS_IllegalArgument;
    uint32_t filled = 0;
    // The 64-bit index cannot wrap for a large start. With six modes, start 4 and desired 5 fill
    // two entries, numbers 4 and 5; a start beyond the end gives zero entries and still OK.
    for (uint64_t index = start; index < execModeNames_.size() && filled < desired; ++index, ++filled) {
        modes[filled].number = static_cast<uint32_t>(index);
        REBOCopyText(modes[filled].name, execModeNames_[index].c_str());
    }
    *actual = filled;
    return REBO_STATUS_OK;
}

REBOReturn_t REBOBase::REBOExecGetResetLevels(uint32_t start, uint32_t desired, uint32_t* actual,
                                              REBOResetLevel_t* levels) {
    if (!actual || !levels)
        return REBO_STATUS_IllegalArgument;
    uint32_t filled = 0;
    for (uint64_t index = start; index < resetLevelNames_.size() && filled < desired; ++index, ++filled) {
        levels[filled].number = static_cast<uint32_t>(index);
        REBOCopyText(levels[filled].name, resetLevelNames_[index].c_str());
    }
    *actual = filled;
    return REBO_STATUS_OK;
}

REBOReturn_t REBOBase::REBOExecSetMode(uint32_t execMode) {
    if (execMode == REBO_EXECMODE_Run)
        return REBOExecContinue();
    if (execMode == REBO_EXECMODE_Stop)
        return REBOExecStop();
    return REBO_STATUS_ArgNotSupported;
}

REBOReturn_t REBOBase::REBOExecGetMode(uint32_t* execMode) {
    if (!execMode)
        return REBO_STATUS_IllegalArgument;
    if (execPort_.getExecMode.isUnbound())
        return REBO_STATUS_CmdNotSupported;
    *execMode = execPort_.getExecMode();
    return REBO_STATUS_OK;
}

REBOReturn_t REBOBase::REBOExecReset(uint32_t resetLevel) {
    if (resetLevel >= features_.nrResetLevels)
        return REBO_STATUS_ArgNotSupported;
    if (execPort_.reset.isUnbound())
        return REBO_STATUS_CmdNotSupported;
    const REBOReturn_t status = execPort_.reset(resetLevel);
    if (status != REBO_STATUS_OK)
        return status;
    // A reset can change registers and memory, so watched values are refreshed, but only after one
    // that succeeded.
    refreshWatchedValues();
    return REBO_STATUS_OK;
}

REBOReturn_t REBOBase::REBOExecContinue() {
    if (execModeIsRunning())
        return REBO_STATUS_TargetBusy;
    if (execPort_.run.isUnbound())
        return REBO_STATUS_CmdNotSupported;
    return execPort_.run();
}

REBOReturn_t REBOBase::REBOExecStop() {
    if (execPort_.stop.isUnbound())
        return REBO_STATUS_CmdNotSupported;
    return execPort_.stop();
}

REBOReturn_t REBOBase::REBOExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                               const char* parameters) {
    // Arguments are checked in doLoadApplication, on whichever side runs it, so both paths give
    // the same answers. The file name and parameters are passed as plain pointers.
    if (isProxyingOK()) {
        REBOExecLoadApplicationRunnable runnable(*this, filename, loadData, verbose, parameters);
        return handOver(runnable, runnable.result);
    }
    return doLoadApplication(filename, loadData, verbose, parameters);
}

REBOReturn_t REBOBase::doLoadApplication(const char* filename, bool loadData, bool, const char* parameters) {
    if (!filename)
        return REBO_STATUS_IllegalArgument;
    // Loading without data and command line parameters are both refused, and the verbose flag is
    // ignored.
    if (!loadData || parameters)
        return REBO_STATUS_ArgNotSupported;
    if (execModeIsRunning())
        return REBO_STATUS_TargetBusy;
    if (reboPort_.LoadApplicationFile.isUnbound())
        return REBO_STATUS_CmdNotSupported;
    // What the component makes of the file is not passed on: OK means that the load was requested.
    reboPort_.LoadApplicationFile(filename);
    return REBO_STATUS_OK;
}

REBOReturn_t REBOBase::REBOExecGetLoadedApplications(uint32_t start, uint32_t desired, uint32_t* actual,
                                                     char* filenames, uint32_t filenameLength, char* parameters,
                                                     uint32_t parametersLength) {
    if (!actual || !filenames || !parameters || filenameLength == 0 || parametersLength == 0)
        return REBO_STATUS_IllegalArgument;
    *actual = 0;
    if (desired == 0)
        return REBO_STATUS_OK;
    if (execModeIsRunning())
        return REBO_STATUS_TargetBusy;
    // A component that cannot list its applications is reported as having none, not as an error.
    if (reboPort_.GetApplicationsAndCommandLineParams.isUnbound())
        return REBO_STATUS_OK;
    ApplicationMap applications;
    reboPort_.GetApplicationsAndCommandLineParams(applications);
    uint32_t position = 0;
    for (const auto& application : applications) {
        // Entries before start are skipped in the map's order. With three applications, start 1
        // and desired 1 return the second. To see every text a caller must ask for one at a time
        // with a rising start.
        if (position++ < start)
            continue;
        if (*actual >= desired)
            break;
        // Each buffer holds one text; later entries replace earlier ones.
        REBOCopyText(filenames, filenameLength, application.first.c_str());
        REBOCopyText(parameters, parametersLength, application.second.c_str());
        ++*actual;
    }
    return REBO_STATUS_OK;
}

REBOReturn_t REBOBase::REBOGetInstructionCount(uint64_t* instructionCount) {
    if (!instructionCount)
        return REBO_STATUS_IllegalArgument;
    // The component's own counter comes first and the general port is the fallback;
    // REBOGetCycleCount keeps the same order.
    if (!userPort_.REBOGetInstructionCount.isUnbound())
        return userPort_.REBOGetInstructionCount(*instructionCount);
    if (!reboPort_.GetInstructionCount.isUnbound())
        return reboPort_.GetInstructionCount(*instructionCount);
    return REBO_STATUS_CmdNotSupported;
}

REBOReturn_t REBOBase::REBOGetCycleCount(uint64_t* cycleCount, bool systemCycles) {
    if (!cycleCount)
        return REBO_STATUS_IllegalArgument;
    if (!userPort_.REBOGetCycleCount.isUnbound())
        return userPort_.REBOGetCycleCount(*cycleCount, systemCycles);
    if (!reboPort_.GetCycleCount.isUnbound())
        return reboPort_.GetCycleCount(*cycleCount, systemCycles);
    return REBO_STATUS_CmdNotSupported;
}

// The register number comes from the queried features, so a change made by the component's hook is
// respected. Any failure gives 0, which cannot be told from a real address of 0.
uint64_t REBOBase::REBOGetPC() {
    REBOTargetFeatures_t features;
    if (REBOXfaceGetFeatures(&features) != REBO_STATUS_OK)
        return 0;
    REBOReg_t value;
    // Cleared first, so that bytes which the read does not fill count as zero in the address.
    std::memset(&value, 0, sizeof value);
    value.regNumber = features.nPCRegNum;
    uint32_t read = 0;
    if (REBORegRead(1, &value, &read, 0) != REBO_STATUS_OK || read != 1)
        return 0;
    uint64_t pc = 0;
    // The value is stored with its lowest byte first, so it is assembled from byte 7 down: bytes
    // 34 12 followed by zeros (in hex) give 0x1234.
    for (int i = 7; i >= 0; --i)
        pc = (pc << 8) | value.bytes[i];
    return pc;
}

uint64_t REBOBase::REBOGetPC(bool* is_virtual) {
    // The address is reported as virtual in every case, even when reading it failed; a null
    // pointer is allowed.
    if (is_virtual)
        *is_virtual = true;
    return REBOGetPC();
}

REBODisassembler* REBOBase::REBOGetDisassembler() {
    return userPort_.REBOGetDisassembler.isUnbound() ? nullptr : userPort_.REBOGetDisassembler();
}

// This and the following operations, down to reservedOperation, are refused outright. Their output
// arguments are left untouched, so callers must check the status before they read a count.
REBOReturn_t REBOBase::REBOExecGetExceptions(uint32_t, uint32_t, uint32_t*, REBOExceptionInfo_t*) {
    return REBO_STATUS_CmdNotSupported;
}
REBOReturn_t REBOBase::REBOExecAssertException(uint32_t, uint32_t) { return REBO_STATUS_CmdNotSupported; }
REBOReturn_t REBOBase::REBOExecGetPipeStages(uint32_t, uint32_t, uint32_t*, REBOPipeStageInfo_t*) {
    return REBO_STATUS_CmdNotSupported;
}
REBOReturn_t REBOBase::REBOExecGetPipeStageFields(uint32_t, uint32_t, uint32_t*, REBOPipeStageFieldInfo_t*) {
    return REBO_STATUS_CmdNotSupported;
}
REBOReturn_t REBOBase::REBOExecUnloadApplication(const char*) { return REBO_STATUS_CmdNotSupported; }
REBOReturn_t REBOBase::REBOGetCommitedPCs(uint32_t, uint32_t, uint32_t*, uint64_t*) {
    return REBO_STATUS_CmdNotSupported;
}
REBOReturn_t REBOBase::REBOMemGetOverlays(uint32_t, uint32_t, uint32_t*, uint32_t*) {
    return REBO_STATUS_CmdNotSupported;
}
REBOReturn_t REBOBase::REBOGetCacheInfo(uint32_t, REBOCacheInfo_t*) { return REBO_STATUS_CmdNotSupported; }
REBOReturn_t REBOBase::REBOCacheRead(REBOAddrComplete_t, uint32_t, uint8_t*, uint64_t*, bool*, bool*, uint32_t*,
                                     int8_t) {
    return REBO_STATUS_CmdNotSupported;
}
REBOReturn_t REBOBase::REBOCacheWrite(REBOAddrComplete_t, uint32_t, const uint8_t*, const uint64_t*, const bool*,
                                      const bool*, uint32_t*, int8_t) {
    return REBO_STATUS_CmdNotSupported;
}
REBOReturn_t REBOBase::reservedOperation(void*) { return REBO_STATUS_CmdNotSupported; }

REBOAddrComplete_t REBOBase::REBOPhysicalToVirtual(REBOAddrComplete_t) {
    REBOAddrComplete_t result{};
    // A space number that does not exist tells the caller that there is no translation.
    result.location.space = kNone;
    return result;
}

// ---- memory hand-over ----

namespace {

// The head of a list linked through the listeners' own next_ fields, with the mutex that guards
// both.
struct MemoryWriteListeners {
    std::mutex mutex;
    REBOBase::MemoryWriteListener* first = nullptr;
};

// One list in the process: memories and cores may sit in different copies of this code (the
// executable, a core-model library).  Never released; found on first use.
MemoryWriteListeners& memoryWriteListeners() {
    // The initialisation of a local static runs once even if several threads arrive together. The
    // handle is never deleted, so the list can still be used while static objects are destroyed at
    // exit.
    static ProcessSingleton::Pointer<MemoryWriteListeners>* const handle = [] {
        auto* pointer = new ProcessSingleton::Pointer<MemoryWriteListeners>();
        pointer->acquire("MemoryWriteListeners", sizeof(MemoryWriteListeners));
        return pointer;
    }();
    return **handle;
}

} // namespace

void REBOBase::listenToMemoryWrites(ComponentBase* provider, MemoryWriteListener* listener) {
    MemoryWriteListeners& listeners = memoryWriteListeners();
    std::lock_guard<std::mutex> lock(listeners.mutex);
    // The list does not own the listener, which must stay alive until stopListening. It must not
    // be in the list already: it has a single next_ link, and overwriting that would damage the
    // chain.
    listener->provider_ = provider;
    listener->next_ = listeners.first;
    listeners.first = listener;
}

void REBOBase::stopListening(MemoryWriteListener* listener) {
    MemoryWriteListeners& listeners = memoryWriteListeners();
    std::lock_guard<std::mutex> lock(listeners.mutex);
    // Walking over the links instead of the listeners lets the first entry be removed like any
    // other. A listener that is not in the list is ignored. The lock also makes the caller wait
    // until a notification in progress has ended.
    for (MemoryWriteListener** at = &listeners.first; *at; at = &(*at)->next_) {
        if (*at == listener) {
            *at = listener->next_;
            return;
        }
    }
}

REBOReturn_t REBOBase::writeMemoryHere(REBOAddrComplete_t address, uint32_t units, uint32_t unitSize,
                                       const uint8_t* data, uint32_t* actual, int8_t doSideEffects) {
    const REBOReturn_t status = doMemWrite(address, units, unitSize, data, actual, doSideEffects);
    // The count decides, not the status: a write that failed halfway is still announced for the
    // part that was done. Without a count pointer nobody is told.
    if (!actual || *actual == 0 || !provider_) return status;
    // Held while the listeners are told: none goes meanwhile.
    MemoryWriteListeners& listeners = memoryWriteListeners();
    // A listener must not add or remove listeners from its callback, nor write memory through this
    // path, because the mutex is already held.
    std::lock_guard<std::mutex> lock(listeners.mutex);
    for (MemoryWriteListener* listener = listeners.first; listener; listener = listener->next_)
        if (listener->provider_ == provider_)
            listener->debugMemoryWritten(*this, address.location.addr, uint64_t(*actual) * unitSize);
    return status;
}

REBOReturn_t REBOBase::REBOMemWrite(REBOAddrComplete_t address, uint32_t units, uint32_t unitSize,
                                    const uint8_t* data, uint32_t* actual, int8_t doSideEffects) {
    // Both paths are meant to end in writeMemoryHere's kind of work; here the direct one tells the
    // listeners before it returns.
    if (!isProxyingOK())
        return writeMemoryHere(address, units, unitSize, data, actual, doSideEffects);
    REBOMemWriteRunnable runnable(*this, address, units, unitSize, data, actual, doSideEffects);
    return handOver(runnable, runnable.result);
}

REBOReturn_t REBOBase::REBOMemRead(REBOAddrComplete_t address, uint32_t units, uint32_t unitSize, uint8_t* data,
                                   uint32_t* actual, int8_t doSideEffects) {
    // Unlike a write, a direct read goes straight to the access function, as listeners are told of
    // writes only.
    if (!isProxyingOK())
        return doMemRead(address, units, unitSize, data, actual, doSideEffects);
    REBOMemReadRunnable runnable(*this, address, units, unitSize, data, actual, doSideEffects);
    return handOver(runnable, runnable.result);
}

// ---- notices ----

void REBOBase::signalModeChangeRun() { callbacks_.modeChange(REBO_EXECMODE_Run, 0); }
// A breakpoint stop is told as a breakpoint only by the target whose breakpoint it was (its hit,
// signalBreakpointHit); every other target's debuggers learn of the stop alone.
void REBOBase::signalModeChangeStop() { callbacks_.modeChange(REBO_EXECMODE_Stop, 0); }
void REBOBase::signalKillInterface() { callbacks_.killInterfaceAll(); }

void REBOBase::signalMessage(const std::string& text) {
    if (callbacks_.isEnabledFor(REBO_CB_String))
        callbacks_.doString(text.c_str());
}

void REBOBase::signalResetDone() { callbacks_.modeChange(REBO_EXECMODE_ResetDone, 0); }
void REBOBase::signalModeChange(uint32_t mode, uint32_t bptNumber) { callbacks_.modeChange(mode, bptNumber); }

int REBOBase::requestSimShutdown() {
    // The result is 1 when there is no simulation to ask and 0 once the request was made.
    if (simExecPort_.simShutdown.isUnbound())
        return 1;
    simExecPort_.simShutdown();
    return 0;
}

uint32_t REBOBase::signalRefresh(uint32_t reason) {
    // A debugger's refresh callback may cause another refresh. The nested call returns the depth,
    // 1, without a second round of callbacks, which ends the recursion.
    if (refreshDepth_ > 0)
        return refreshDepth_;
    ++refreshDepth_;
    uint32_t mode = 0;
    uint32_t result = REBOExecGetMode(&mode);
    if (result == REBO_STATUS_OK) {
        // Debuggers are refreshed only while the target is stopped. Otherwise the mode number is
        // returned in place of a status, so a running target gives 1.
        if (mode == REBO_EXECMODE_Stop)
            callbacks_.refresh(reason);
        else
            result = mode;
    }
    --refreshDepth_;
    return result;
}

void REBOBase::signalBreakpointHit(uint32_t bptNumber) {
    // A hit on the pending step's own breakpoint is not reported as a breakpoint, as no debugger
    // user set it.
    if (bptNumber == pendingStepId_)
        return;
    callbacks_.modeChange(REBO_EXECMODE_Bpt, bptNumber);
}

// Does nothing without a connected simulation; requestStop makes the same request but reports that
// case. Both use the simulation's port, while REBOExecStop goes through the execution port.
void REBOBase::requestSimStop() {
    if (!simExecPort_.stop.isUnbound())
        simExecPort_.stop();
}

REBOReturn_t REBOBase::requestStop() {
    if (simExecPort_.stop.isUnbound())
        return REBO_STATUS_CmdNotSupported;
    simExecPort_.stop();
    return REBO_STATUS_OK;
}

void REBOBase::onCallbackReset(uint32_t) { signalResetDone(); }
// A shutdown arriving at the component's port is passed on to the simulation's port; whether
// anyone was connected there is ignored.
void REBOBase::onSimShutdown() { requestSimShutdown(); }
void REBOBase::onReboRefresh(uint32_t reason) { signalRefresh(reason); }

} // namespace vk
