// The call-logging proxy: identifier tables, filter file, call window, the frame of every call and
// the registration of callback objects.

#include "debug/rebo_log/rebo_logger.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <type_traits>

using namespace ruravi;

namespace REBO2Logger {

// The position of a name is the index of its flag in interfaceFlags_, so the order is part of the
// contract: the group setters below address the flags by bare number, and 45 has to stay
// REBOGetParameterInfo for setParameterLogging to reach it. The texts are the keys a filter file
// uses, and they can differ from the element written to the log: the key "REBOXfaceGetFeature"
// governs the element "REBOXfaceGetFeatures". Append new names at the end.
const std::array<const char*, kInterfaceIdentifiers> kInterfaceIdentifierNames = {
    "REBOGetParameters",        "REBOSetParameters",        "REBOXfaceGetFeature",
    "REBOXfaceGetError",        "REBOXfaceAddCallback",     "REBOXfaceRemoveCallback",
    "REBOXfaceBypass",          "REBOBptGetList",           "REBOBptSet",
    "REBOBptClear",             "REBOBptConfigure",         "REBOExecGetModes",
    "REBOExecGetResetLevels",   "REBOExecSetMode",          "REBOExecGetMode",
    "REBOExecSingleStep",       "REBOExecReset",            "REBOExecContinue",
    "REBOExecStop",             "REBOExecGetExeptions",     "REBOExecAssertException",
    "REBOExecGetPipeStages",    "REBOExecGetPipeStageFields", "REBOGetInstructionCount",
    "REBOGetCycleCount",        "REBORegGetGroups",         "REBORegGetMap",
    "REBORegGetCompound",       "REBORegWrite",             "REBORegRead",
    "REBOGetPC",                "REBOGetPC_bool",           "REBOMemGetSpaces",
    "REBOMemGetBlocks",         "REBOMemWrite",             "REBOMemRead",
    "REBOMemGetOverlays",       "REBOGetCacheInfo",         "REBOCacheRead",
    "REBOCacheWrite",           "REBOVirtualToPhysical",    "REBOPhysicalToVirtual",
    "REBOGetDisassembler",      "REBO_ObtainInterface",     "REBOExecGetLoadedApplication",
    "REBOGetParameterInfo",     "REBOGetParameterValues",   "REBO_GetTargetInfo",
    "REBOBptRead",              "REBOExecLoadApplication",  "REBOExecUnloadApplication",
    "REBOGetCommitedPCs",
};

// In the order of DisassemblerMethod: index 4 is "GetDisassembly" here and kDisGetDisassembly
// there. Filter lines are compared with these texts letter by letter, so respelling an entry makes
// filter files that use the present spelling miss it.
const std::array<const char*, kDisassemblerIdentifiers> kDisassemblerIdentifierNames = {
    "GetType",
    "GetModeCount",
    "GetModeNames",
    "GetCurrentMode",
    "GetDisassembly",
    "GetSourceReferenceForAddress",
    "GetAddressForSourceReference",
    "RecuieveModeName",
    "RecieveSourceReference",
    "RecieveDisassembly",
    "REBODISASSEMBLER_ObtainInterface",
    "GetInstructionType",
};

// Keys of the callback flags, again by position. In a filter file they share one namespace with
// the two tables above and are looked up last, so a name added here must not also appear in either
// of the others.
const std::array<const char*, kCallbackIdentifiers> kCallbackIdentifierNames = {
    "AppliOpen",    "AppliInput", "AppliOutput",  "AppliClose", "ModeChange", "Reset",
    "CycleTick",    "KillInterface", "Bypass",    "LookupSymbol", "DoString", "Refresh",
    "REBOCALLBACK_ObtainInterface",
};

namespace {

// Inverts a name table into name to index, for the filter file's lookups. With emplace the first
// of two equal names would win, leaving the later flag out of a filter file's reach, so the names
// within one table must differ.
template <size_t N> std::map<std::string, int> identifierTable(const std::array<const char*, N>& names) {
    std::map<std::string, int> table;
    for (size_t i = 0; i < N; ++i) table.emplace(names[i], int(i));
    return table;
}

// The window bounds: strtol's decimal conversion, kept to 32 bits.
uint32_t windowBound(const std::string& text) {
    // Leading blanks are skipped and reading stops at the first character that is no digit, so
    // "100 # start" gives 100. Text without a number gives 0, which is a valid bound and is not
    // reported.
    return uint32_t(std::strtol(text.c_str(), nullptr, 10));
}

} // namespace

// The steps depend on each other: the identifier tables must exist before the filter file is read,
// the flags must be on before it switches some off, and the writer must have its environment and
// lookup tables before the log is opened. The target is checked first, so a null one throws before
// a log has been created.
REBOLogger::REBOLogger(REBO* target, const std::string& logName, const std::string& filterFileName,
                       std::shared_ptr<const XmlLogEnvironment> environment)
    : target_(target) {
    if (!target_) throw REBOLoggerException("Uninitialised REBO object");
    interfaceIds_ = identifierTable(kInterfaceIdentifierNames);
    disassemblerIds_ = identifierTable(kDisassemblerIdentifierNames);
    callbackIds_ = identifierTable(kCallbackIdentifierNames);
    // Everything starts switched on, because a filter file can just clear flags. Filling the
    // arrays after reading the file would undo its choices.
    callbackFlags_.fill(1);
    disassemblerFlags_.fill(1);
    interfaceFlags_.fill(1);
    readFilterFile(filterFileName);
    writer_ = std::make_shared<REBO2LoggerXmlGenRun>(logName);
    if (environment) writer_->setEnvironment(std::move(environment));
    // The writer gets the addresses of these three maps, not copies: names and cache geometry
    // learned from later calls become available to it without another call. The maps are therefore
    // changed under mutex_, which is also held whenever a call frame writes.
    writer_->setLookupTables(&memSpaceNames, &registerNames, &cacheInfos);
    writer_->openLog();
}

const std::string& REBOLogger::fileName() const {
    return writer_->fileName();
}

// The log is closed first, under the mutex, which is let go again before anything is destroyed.
// The target goes before the callback wrappers because it may still hold pointers to them, and use
// them, until it is gone.
REBOLogger::~REBOLogger() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writer_->closeLog();
    }
    // Destroys the wrappers that REBOGetDisassembler handed out, so those pointers end with the
    // proxy. It comes before the target is deleted because each wrapper keeps a pointer to the
    // target's disassembler.
    disassemblerLoggers.clear();
    // A target that is not owned outlives the proxy. It may then still hold the wrappers deleted
    // below, so its callbacks have to be out of use by this point.
    if (ownsTarget_) delete target_;
    for (REBOCallbackLogger* wrapper : callbackLoggers_) delete wrapper;
    // These are the wrappers whose removal the target refused. They left the active list at that
    // time but were kept alive until here.
    for (REBOCallbackLogger* wrapper : removedCallbackLoggers_) delete wrapper;
    callbackLoggers_.clear();
    removedCallbackLoggers_.clear();
}

// ---- Filter file, window, flags --------------------------------------------------------------------

void REBOLogger::readFilterFile(const std::string& fileName) {
    // Without a file name all flags stay on and the window keeps its initial bounds.
    if (fileName.empty()) return;
    std::ifstream in(fileName);
    // A file that cannot be opened does not stop the proxy: the message goes to stderr and logging
    // goes on as if no filter had been given.
    if (!in) {
        std::cerr << "Unable to open parameter file \"" << fileName << "\"" << std::endl;
        return;
    }
    static const std::string kFrom = "fromCallNo=";
    static const std::string kTo = "toCallNo=";
    std::string line;
    while (std::getline(in, line)) {
        // The '#' counts in the first column alone. A line with a blank before it gets past this
        // test and is still searched for the window keys.
        if (!line.empty() && line[0] == '#') continue;
        // The key may stand anywhere in the line, so this test has to come before the one that
        // drops lines beginning with a blank. For "  fromCallNo=100" the key is found at 2, its 11
        // characters are skipped and "100" is converted. If the key occurs on several lines, the
        // last one counts.
        if (size_t at = line.find(kFrom); at != std::string::npos) {
            windowFrom_ = windowBound(line.substr(at + kFrom.size()));
            continue;
        }
        if (size_t at = line.find(kTo); at != std::string::npos) {
            windowTo_ = windowBound(line.substr(at + kTo.size()));
            continue;
        }
        // Empty lines and lines starting with a blank are passed over silently; what remains must
        // be a method name.
        if (line.empty() || line[0] == ' ') continue;
        // Naming a method switches it off. The whole line must equal the key, case included, so
        // "REBOGetPC " with a trailing blank matches nothing and is reported on stdout. The tables
        // are tried in the order interface, disassembler, callback, and the first hit ends the
        // search.
        if (auto i = interfaceIds_.find(line); i != interfaceIds_.end())
            interfaceFlags_[size_t(i->second)] = 0;
        else if (auto d = disassemblerIds_.find(line); d != disassemblerIds_.end())
            disassemblerFlags_[size_t(d->second)] = 0;
        else if (auto c = callbackIds_.find(line); c != callbackIds_.end())
            callbackFlags_[size_t(c->second)] = 0;
        else
            std::cout << line << " does not represent a valid method identifier, unable to process the line."
                      << std::endl;
    }
}

// Asks about the writer's current call number, which is not necessarily that of the call being
// logged: other threads may have begun calls since. The caller holds mutex_, as the counter
// belongs to the writer.
bool REBOLogger::isCallInWindowLocked() const {
    return isCallNumberInWindow(writer_->callNumber());
}

// Equal bounds mean no restriction, so 5 and 5 lets every call through, not just call 5. With from
// below to, both ends are included: 10 to 20 takes 10 and 20 but not 21. With from above to, the
// upper bound is ignored and the window is open-ended: 100 and 0 takes everything from 100 on.
bool REBOLogger::isCallNumberInWindow(uint32_t n) const {
    if (windowFrom_ == windowTo_) return true;
    if (windowFrom_ < windowTo_) return windowFrom_ <= n && n <= windowTo_;
    return n >= windowFrom_;
}

bool REBOLogger::isCallInWindow() {
    return isCallInWindowLocked();
}

// Takes the mutex itself, so that the comment cannot land in the middle of a group another thread
// is writing. It must not be called from code that already holds mutex_, which is a plain
// std::mutex and cannot be locked twice by one thread.
void REBOLogger::comment(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    writer_->writeComment(text);
}

// Counts the active wrappers. Those kept back after a refused removal are in the other list and
// are not included.
size_t REBOLogger::callbackWrapperCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return callbackLoggers_.size();
}

// The ids come from the literal lists below; at() turns a number beyond the table into a
// std::out_of_range exception instead of a write outside the array.
void REBOLogger::setFlags(std::initializer_list<int> ids, bool on) {
    for (int id : ids) interfaceFlags_.at(size_t(id)) = on ? 1 : 0;
}
// Both ends are included: 32 to 36 sets five flags.
void REBOLogger::setFlagRange(int first, int last, bool on) {
    for (int id = first; id <= last; ++id) interfaceFlags_.at(size_t(id)) = on ? 1 : 0;
}
// Here the id comes from outside, so one that is out of range is ignored without a message, unlike
// in the two helpers above.
void REBOLogger::setMethodLogging(int id, bool on) {
    if (id >= 0 && id < kInterfaceIdentifiers) interfaceFlags_[size_t(id)] = on ? 1 : 0;
}
void REBOLogger::setAllMethodLogging(bool on) { setFlagRange(0, kInterfaceIdentifiers - 1, on); }
// 0 and 1 are REBOGetParameters and REBOSetParameters; 45 and 46, further down the table, are
// REBOGetParameterInfo and REBOGetParameterValues.
void REBOLogger::setParameterLogging(bool on) { setFlags({0, 1, 45, 46}, on); }
// Covers the REBOXface calls and, at 47, REBO_GetTargetInfo. REBO_ObtainInterface is not in this
// group; it has a setter of its own.
void REBOLogger::setInterfaceLogging(bool on) { setFlags({2, 3, 4, 5, 6, 47}, on); }
void REBOLogger::setBreakpointLogging(bool on) { setFlags({7, 8, 9, 10, 48}, on); }
// The range runs from REBOExecGetModes to REBOGetCycleCount and so takes in both counters, 23 and
// 24. The calls for loaded applications sit apart in the table, at 44, 49 and 50.
void REBOLogger::setExecutionLogging(bool on) {
    setFlagRange(11, 24, on);
    setFlags({44, 49, 50}, on);
}
// The range ends with the two forms of REBOGetPC, 30 and 31, so the program counter is switched
// with the registers. 51 is REBOGetCommitedPCs.
void REBOLogger::setRegisterLogging(bool on) {
    setFlagRange(25, 31, on);
    setFlags({51}, on);
}
void REBOLogger::setMemoryLogging(bool on) { setFlagRange(32, 36, on); }
// Affects what is written and nothing else: REBOGetCacheInfo goes on recording the geometry in
// cacheInfos while its flag is off.
void REBOLogger::setCacheLogging(bool on) { setFlagRange(37, 39, on); }
void REBOLogger::setAddressTranslationLogging(bool on) { setFlagRange(40, 41, on); }
// Switches two levels at once: the call that hands out the disassembler, and the twelve operations
// made through it. As those flags live in the logger, wrappers already handed out are affected
// too.
void REBOLogger::setDisassemblerLogging(bool on) {
    setFlags({kIdGetDisassembler}, on);
    disassemblerFlags_.fill(on ? 1 : 0);
}
void REBOLogger::setObtainInterfaceLogging(bool on) { setFlags({kIdObtainInterface}, on); }

// ---- The frame ---------------------------------------------------------------------------------------

void REBOLogger::writeStatus(REBOReturn_t status) {
    writer_->writeReturnStatus("return", status);
}

// The frame of nearly every call. It writes the opening part, runs `forward` without the mutex,
// then writes the closing part under the mutex again. `in` and `after` are run with the mutex held
// and may use the writer but must not lock. With `logged` false the element is still written and
// still uses up a call number; just its values are left out. The caller must not hold mutex_.
template <class Forward, class In, class After>
auto REBOLogger::logCall(std::string_view element, bool logged, In in, Forward forward, After after) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The number is kept for the closing part. Between the two parts other threads, and callbacks
    // arriving during the call, may write elements of their own, and the number tells the writer
    // which call is returning.
    const uint32_t number = writer_->beginCall(element);
    // inParams_ governs this group alone: with it off, the values after the call are still
    // written.
    if (logged && isCallInWindowLocked() && inParams_) {
        writer_->writeTag("in_params", true, true);
        in();
        writer_->writeTag("in_params", false, true);
    }
    writer_->writeTrailer(false, element);
    // The mutex must be free while the target runs. Several `forward` functions lock it
    // themselves, such as those of REBOXfaceAddCallback, REBORegGetMap and REBOGetCacheInfo, and
    // would otherwise block on their own thread. A call that takes long would also hold up the
    // logging of all other threads.
    lock.unlock();
    // A target that throws leaves the mutex free: it is not held here.
    auto result = forward();
    lock.lock();
    // The writer chooses the name of the returning element, and the closing tag below has to use
    // that same name. It is closed even if the values were skipped.
    const std::string name = writer_->returnFromCall(number, element);
    // The window is asked again: calls that began meanwhile moved the counter.
    if (logged && isCallInWindowLocked()) after(result);
    writer_->writeTag(name, false, true);
    writer_->writeTrailer(true, "");
    return result;
}


// ---- Calls with their values -----------------------------------------------------------------------

CAInterface* REBOLogger::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    // A null name is written as "NULL" and still forwarded: the target decides what it means.
    auto writeName = [&](std::string_view name) {
        if (ifName)
            writer_->writeString(name, ifName);
        else
            writer_->writeNull(name);
    };
    // The target is asked, and the call logged, in every case, even where its answer is then
    // replaced by the proxy. So actualRev is what the target wrote. The element name differs from
    // the filter key of this call, which is "REBO_ObtainInterface".
    CAInterface* found = logCall(
        "REBO.CAInterface.ObtainInterface", interfaceFlag(kIdObtainInterface),
        [&] {
            writeName("ifName");
            writer_->writeUnsigned("minRev", minRev);
            writer_->writeUnsignedOrNull("actualRev", actualRev);
        },
        [&] { return target_->ObtainInterface(ifName, minRev, actualRev); },
        [&](CAInterface*) {
            writeName("ifName[in]");
            writer_->writeUnsigned("minRev[in]", minRev);
            writer_->writeUnsignedOrNull("actualRev[out]", actualRev);
        });
    // The caller keeps talking through the proxy for the debug interface itself.
    if (ifName && std::string_view(ifName) == REBO::kInterfaceName && minRev == 0) return this;
    // For any other interface, or a minRev other than 0, the caller gets the target's pointer as
    // it is, and calls made through that pointer do not pass through this proxy.
    return found;
}

// The target is given a wrapper in place of the debugger's callback object, while the log shows
// the debugger's own pointer. One callback has at most one active wrapper, so adding it again, for
// instance with other enable flags, hands the target the pointer it already has. A null callback
// is passed on as null.
REBOReturn_t REBOLogger::REBOXfaceAddCallback(REBOCallbackObj* callback, const uint8_t* enable) {
    const char* enableChars = reinterpret_cast<const char*>(enable);
    REBOCallbackObj* wrapper = nullptr;
    return logCall(
        "REBOXfaceAddCallback", interfaceFlag(kIdXfaceAddCallback),
        [&] {
            writer_->writePointer("callback", callback);
            // Sixteen entries are taken from `enable` whatever the target uses, so the caller's
            // array must be at least that long.
            writer_->writeCharArray("enable", enableChars, 16);
        },
        [&] {
            {
                // The wrapper list is read and changed only under the mutex.
                std::lock_guard<std::mutex> lock(mutex_);
                auto found = std::find_if(callbackLoggers_.begin(), callbackLoggers_.end(),
                                          [&](REBOCallbackLogger* w) { return w->wrapped() == callback; });
                if (found != callbackLoggers_.end())
                    wrapper = *found;
                else if (callback) {
                    // Listed before the target is asked and left there whatever it answers. A
                    // later add of the same callback then reuses the wrapper, and the destructor
                    // deletes it if no remove has done so.
                    callbackLoggers_.push_back(new REBOCallbackLogger(this, callback));
                    wrapper = callbackLoggers_.back();
                }
            }
            // The inner lock has ended by now, so a target that calls back while registering finds
            // the mutex free.
            return target_->REBOXfaceAddCallback(wrapper, enable);
        },
        [&](REBOReturn_t status) {
            writer_->writePointer("callback[in]", callback);
            writer_->writeCharArray("enable[in]", enableChars, 16);
            writeStatus(status);
        });
}

// The target knows the wrapper, not the debugger's object, so the wrapper is looked up and passed
// on instead. The mutex is held for the lookup and again for the bookkeeping, but not during the
// target's call in between.
REBOReturn_t REBOLogger::REBOXfaceRemoveCallback(REBOCallbackObj* callback) {
    return logCall(
        "REBOXfaceRemoveCallback", interfaceFlag(kIdXfaceRemoveCallback),
        [&] { writer_->writePointer("callback", callback); },
        [&] {
            REBOCallbackLogger* wrapper = nullptr;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                auto found = std::find_if(callbackLoggers_.begin(), callbackLoggers_.end(),
                                          [&](REBOCallbackLogger* w) { return w->wrapped() == callback; });
                if (found != callbackLoggers_.end()) wrapper = *found;
            }
            // A callback that has no active wrapper reaches the target as null, and the target's
            // status for that is returned.
            const REBOReturn_t status = target_->REBOXfaceRemoveCallback(wrapper);
            if (wrapper) {
                std::lock_guard<std::mutex> lock(mutex_);
                // The earlier search result cannot be reused, because the list may have changed
                // while the mutex was free and a vector's iterators do not survive that. The
                // wrapper itself is searched for this time, not the callback it wraps.
                auto listed = std::find(callbackLoggers_.begin(), callbackLoggers_.end(), wrapper);
                // Another thread's remove may have taken it meanwhile; then that call owns it.
                if (listed != callbackLoggers_.end()) {
                    // Taken off the list whatever the status, so adding the same callback later
                    // creates a new wrapper, even after a refused removal.
                    callbackLoggers_.erase(listed);
                    // Once the target let go of it nothing calls it any more; after a refusal the target
                    // may still do so, so it lives as long as the proxy.
                    if (status == REBO_STATUS_OK)
                        delete wrapper;
                    else
                        removedCallbackLoggers_.push_back(wrapper);
                }
            }
            return status;
        },
        [&](REBOReturn_t status) {
            writer_->writePointer("callback[in]", callback);
            writeStatus(status);
        });
}

// ---- Calls with single values ---------------------------------------------------------------------

namespace {

// The names of one group of values: before the call as the interface names the parameters, after it
// with the parameter's direction appended.
struct GroupNames {
    // False for the group written before the call, true for the one after it; valuedCall builds
    // one object for each.
    bool after;
    // No direction after the call either (REBOGetParameters, as logs in use have it).
    bool plain = false;
    std::string in(const char* name) const { return with(name, "[in]"); }
    std::string out(const char* name) const { return with(name, "[out]"); }
    std::string inOut(const char* name) const { return with(name, "[in/out]"); }
    // For "regCount" with "[in]" the result is "regCount" before the call and "regCount[in]" after
    // it; with `plain` set it is "regCount" both times.
    std::string with(const char* name, const char* suffix) const {
        return after && !plain ? std::string(name) + suffix : std::string(name);
    }
};

// A caller's text buffer: it need hold no terminator, so it is read no further than its length.
void writeBoundedText(REBO2LoggerXmlGenRun& writer, std::string_view name, const char* text, uint32_t length) {
    // With length 8, a buffer holding "abc" and a terminator is written as 3 characters, and one
    // without any terminator as 8. The limit is the size the caller passed in, not a length
    // reported by the target.
    if (text)
        writer.writeString(name, std::string_view(text, strnlen(text, length)));
    else
        writer.writeNull(name);
}

void writeCounter(REBO2LoggerXmlGenRun& writer, std::string_view name, const uint64_t* counter) {
    if (counter)
        writer.writeUnsigned(name, *counter);
    else
        writer.writeNull(name);
}

// A flag the interface passes as a number is written as that number.
uint64_t flagNumber(int8_t flag) {
    // The step through uint8_t keeps a negative flag small: -1 is written as 255, where a direct
    // conversion to 64 bits would give 18446744073709551615.
    return uint8_t(flag);
}

} // namespace

// Runs the same `values` function twice, before and after the call, so both groups list the same
// parameters in the same order and differ in the names GroupNames builds. Output parameters are
// therefore also written before the call, with whatever the caller's memory holds then. `values`
// must do no more than write, as the flag or the window can cause either run to be skipped.
template <class Forward, class Values>
auto REBOLogger::valuedCall(std::string_view element, int flag, Values values, Forward forward) {
    using Result = decltype(forward());
    // The result's type selects the writeResult overload: a program counter is written in
    // hexadecimal, a translated address with the address writer, a status by its own form. A call
    // with a new result type needs an overload for it.
    return logCall(
        element, interfaceFlag(flag), [&] { values(GroupNames{false}); }, forward,
        [&](const Result& result) {
            values(GroupNames{true});
            writeResult(result);
        });
}

// Width 16 is the number of hexadecimal digits in a 64-bit value.
void REBOLogger::writeResult(uint64_t programCounter) {
    writer_->writeHex("return", programCounter, 16);
}

void REBOLogger::writeResult(const REBOAddrComplete_t& address) {
    writer_->writeAddressComplete("return", address);
}

REBOReturn_t REBOLogger::REBOXfaceGetFeatures(REBOTargetFeatures_t* features) {
    return valuedCall(
        "REBOXfaceGetFeatures", kIdXfaceGetFeatures,
        [&](GroupNames n) { writer_->writeTargetFeatures(n.out("features"), features); },
        [&] { return target_->REBOXfaceGetFeatures(features); });
}

REBOReturn_t REBOLogger::REBOXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength, char* message) {
    return valuedCall(
        "REBOXfaceGetError", kIdXfaceGetError,
        [&](GroupNames n) {
            writer_->writeUnsigned(n.in("maxMessageLength"), maxMessageLength);
            writer_->writeUnsignedOrNull(n.out("actualMessageLength"), actualMessageLength);
            // Logged as "errorMessage" although the parameter is `message`. It is bounded by the
            // buffer size, since actualMessageLength may be null and is not set until the target
            // has run.
            writeBoundedText(*writer_, n.out("errorMessage"), message, maxMessageLength);
        },
        [&] { return target_->REBOXfaceGetError(maxMessageLength, actualMessageLength, message); });
}

REBOReturn_t REBOLogger::REBOXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                         char* response) {
    return valuedCall(
        "REBOXfaceBypass", kIdXfaceBypass,
        [&](GroupNames n) {
            writer_->writeUnsigned(n.in("commandLength"), commandLength);
            // The command is bounded by its own length and the response by the size of its buffer.
            // Both are written as text, so bytes after the first zero do not appear in the log.
            writeBoundedText(*writer_, n.in("command"), command, commandLength);
            writer_->writeUnsigned(n.in("maxResponseLength"), maxResponseLength);
            writeBoundedText(*writer_, n.out("response"), response, maxResponseLength);
        },
        [&] { return target_->REBOXfaceBypass(commandLength, command, maxResponseLength, response); });
}

REBOReturn_t REBOLogger::REBOGetTargetInfo(REBOTargetInfo_t* targetInfo) {
    return valuedCall(
        "REBOGetTargetInfo", kIdGetTargetInfo,
        [&](GroupNames n) { writer_->writeTargetInfoOrNull(n.out("targetInfo"), targetInfo); },
        [&] { return target_->REBOGetTargetInfo(targetInfo); });
}

REBOReturn_t REBOLogger::REBOGetParameterInfo(const char* parameterName, REBOParameterInfo_t* param) {
    return valuedCall(
        "REBOGetParameterInfo", kIdGetParameterInfo,
        [&](GroupNames n) {
            // This name comes without a length, so unlike the bounded buffers it has to be a
            // terminated string.
            writer_->writeCString(n.in("parameterName"), parameterName);
            writer_->writeParameterInfoOrNull(n.out("param"), param);
        },
        [&] { return target_->REBOGetParameterInfo(parameterName, param); });
}

REBOReturn_t REBOLogger::REBOSetParameters(uint32_t parameterCount, REBOParameterValue_t* parameters,
                                           REBOFactoryErrorMessage_t* error) {
    // After the call only the count carries its direction (as logs in use have it).
    return valuedCall(
        "REBOSetParameters", kIdSetParameters,
        [&](GroupNames n) {
            writer_->writeUnsigned(n.in("parameterCount"), parameterCount);
            writer_->writeParameterValueList("parameters", parameters, parameterCount);
            writer_->writeFactoryErrorMessageOrNull("error", error);
        },
        [&] { return target_->REBOSetParameters(parameterCount, parameters, error); });
}

REBOReturn_t REBOLogger::REBOExecSetMode(uint32_t execMode) {
    return valuedCall(
        "REBOExecSetMode", kIdExecSetMode, [&](GroupNames n) { writer_->writeExecMode(n.in("execMode"), execMode); },
        [&] { return target_->REBOExecSetMode(execMode); });
}

REBOReturn_t REBOLogger::REBOExecGetMode(uint32_t* execMode) {
    return valuedCall(
        "REBOExecGetMode", kIdExecGetMode,
        [&](GroupNames n) { writer_->writeExecModeOrNull(n.out("execMode"), execMode); },
        [&] { return target_->REBOExecGetMode(execMode); });
}

REBOReturn_t REBOLogger::REBOExecSingleStep(uint32_t instructionCount, int8_t stepCycle, int8_t stepOver) {
    return valuedCall(
        "REBOExecSingleStep", kIdExecSingleStep,
        [&](GroupNames n) {
            writer_->writeUnsigned(n.in("instructionCount"), instructionCount);
            writer_->writeUnsigned(n.in("stepCycle"), flagNumber(stepCycle));
            writer_->writeUnsigned(n.in("stepOver"), flagNumber(stepOver));
        },
        [&] { return target_->REBOExecSingleStep(instructionCount, stepCycle, stepOver); });
}

REBOReturn_t REBOLogger::REBOExecReset(uint32_t resetLevel) {
    // The log calls this value "resetLevel0", and "resetLevel0[in]" after the call, which is not
    // the parameter's name in the code.
    return valuedCall(
        "REBOExecReset", kIdExecReset, [&](GroupNames n) { writer_->writeUnsigned(n.in("resetLevel0"), resetLevel); },
        [&] { return target_->REBOExecReset(resetLevel); });
}

// Calls without parameters: no "in_params" block, only "return" after the call.
REBOReturn_t REBOLogger::REBOExecContinue() {
    // The empty function contributes no values, so what the closing group gets is the "return"
    // that valuedCall adds.
    return valuedCall(
        "REBOExecContinue", kIdExecContinue, [](GroupNames) {}, [&] { return target_->REBOExecContinue(); });
}

REBOReturn_t REBOLogger::REBOExecStop() {
    return valuedCall("REBOExecStop", kIdExecStop, [](GroupNames) {}, [&] { return target_->REBOExecStop(); });
}

// Returns the counter itself and not a status, so "return" is written by the uint64_t overload of
// writeResult.
uint64_t REBOLogger::REBOGetPC() {
    return valuedCall("REBOGetPC", kIdGetPC, [](GroupNames) {}, [&] { return target_->REBOGetPC(); });
}

REBOReturn_t REBOLogger::REBOExecAssertException(uint32_t exception, uint32_t action) {
    return valuedCall(
        "REBOExecAssertException", kIdExecAssertException,
        [&](GroupNames n) {
            writer_->writeUnsigned(n.in("exception"), exception);
            writer_->writeExceptionAction(n.in("action"), action);
        },
        [&] { return target_->REBOExecAssertException(exception, action); });
}

REBOReturn_t REBOLogger::REBOExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                                 const char* parameters) {
    return valuedCall(
        "REBOExecLoadApplication", kIdExecLoadApplication,
        [&](GroupNames n) {
            writer_->writeCString(n.in("filename"), filename);
            writer_->writeBool(n.in("loadData"), loadData);
            writer_->writeBool(n.in("verbose"), verbose);
            writer_->writeCString(n.in("parameters"), parameters);
        },
        [&] { return target_->REBOExecLoadApplication(filename, loadData, verbose, parameters); });
}

REBOReturn_t REBOLogger::REBOExecUnloadApplication(const char* filename) {
    return valuedCall(
        "REBOExecUnloadApplication", kIdExecUnloadApplication,
        [&](GroupNames n) { writer_->writeCString(n.in("filename"), filename); },
        [&] { return target_->REBOExecUnloadApplication(filename); });
}

REBOReturn_t REBOLogger::REBOExecGetLoadedApplications(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                                       char* filenamesOut, uint32_t filenameLength,
                                                       char* parametersOut, uint32_t parametersLength) {
    return valuedCall(
        "REBOExecGetLoadedApplications", kIdExecGetLoadedApplications,
        [&](GroupNames n) {
            writer_->writeUnsigned(n.in("startIndex"), startIndex);
            writer_->writeUnsigned(n.in("desiredNumberOfApplications"), desired);
            writer_->writeUnsignedOrNull(n.out("actualNumberOfApplicatiosReturneWriteut"), actual);
            // Written up to the first terminator and at most filenameLength characters; the
            // parameter text below is treated the same way with its own length.
            writeBoundedText(*writer_, n.out("filenamesOut"), filenamesOut, filenameLength);
            writer_->writeUnsigned(n.in("filenameLength"), filenameLength);
            writeBoundedText(*writer_, n.out("parametersOut"), parametersOut, parametersLength);
            writer_->writeUnsigned(n.in("parametersLength"), parametersLength);
        },
        [&] {
            return target_->REBOExecGetLoadedApplications(startIndex, desired, actual, filenamesOut, filenameLength,
                                                          parametersOut, parametersLength);
        });
}

REBOReturn_t REBOLogger::REBOGetInstructionCount(uint64_t* instructionCount) {
    return valuedCall(
        "REBOGetInstructionCount", kIdGetInstructionCount,
        [&](GroupNames n) { writeCounter(*writer_, n.out("instructionCount"), instructionCount); },
        [&] { return target_->REBOGetInstructionCount(instructionCount); });
}

REBOReturn_t REBOLogger::REBOGetCycleCount(uint64_t* cycleCount, bool systemCycles) {
    return valuedCall(
        "REBOGetCycleCount", kIdGetCycleCount,
        [&](GroupNames n) {
            writeCounter(*writer_, n.out("cycleCount"), cycleCount);
            writer_->writeBool(n.in("systemCycles"), systemCycles);
        },
        [&] { return target_->REBOGetCycleCount(cycleCount, systemCycles); });
}

// Shares the element name "REBOGetPC" with the form that has no parameter, but has a flag of its
// own, "REBOGetPC_bool" in a filter file. In the log the two can be told apart by is_virtual.
uint64_t REBOLogger::REBOGetPC(bool* isVirtual) {
    return valuedCall(
        "REBOGetPC", kIdGetPCBool, [&](GroupNames n) { writer_->writeBoolOrNull(n.out("is_virtual"), isVirtual); },
        [&] { return target_->REBOGetPC(isVirtual); });
}

REBOReturn_t REBOLogger::REBOMemWrite(REBOAddrComplete_t startAddress, uint32_t unitsToWrite,
                                      uint32_t unitSizeInBytes, const uint8_t* data, uint32_t* written,
                                      int8_t doSideEffects) {
    // "data" lists unitsToWrite bytes whatever the unit size, as logs in use have it.
    return valuedCall(
        "REBOMemWrite", kIdMemWrite,
        [&](GroupNames n) {
            writer_->writeAddressComplete(n.in("startAddress"), startAddress);
            writer_->writeUnsigned(n.in("unitsToWrite"), unitsToWrite);
            writer_->writeUnsigned(n.in("unitSizeInBytes"), unitSizeInBytes);
            // With unitsToWrite 4 and unitSizeInBytes 2 the log shows 4 bytes, while the request
            // passed to the target is for 4 units of 2 bytes.
            writer_->writeUInt8Array(n.in("data"), data, unitsToWrite, true);
            writer_->writeUnsignedOrNull(n.out("actualNumOfUnitsWritten"), written);
            writer_->writeUnsigned(n.in("doSideEffects"), flagNumber(doSideEffects));
        },
        [&] {
            return target_->REBOMemWrite(startAddress, unitsToWrite, unitSizeInBytes, data, written, doSideEffects);
        });
}

REBOReturn_t REBOLogger::REBOBptRead(uint32_t breakpointId, REBOBptRequest_t* requestOut) {
    return valuedCall(
        "REBOBptRead", kIdBptRead,
        [&](GroupNames n) {
            writer_->writeUnsigned(n.in("breakpointId"), breakpointId);
            writer_->writeBptRequest(n.out("requestOut"), requestOut);
        },
        [&] { return target_->REBOBptRead(breakpointId, requestOut); });
}

REBOReturn_t REBOLogger::REBOBptSet(REBOBptRequest_t* request, uint32_t* breakpoint) {
    return valuedCall(
        "REBOBptSet", kIdBptSet,
        [&](GroupNames n) {
            writer_->writeBptRequest(n.in("request"), request);
            writer_->writeUnsignedOrNull(n.out("breakpoint"), breakpoint);
        },
        [&] { return target_->REBOBptSet(request, breakpoint); });
}

REBOReturn_t REBOLogger::REBOBptClear(uint32_t breakpointId) {
    return valuedCall(
        "REBOBptClear", kIdBptClear, [&](GroupNames n) { writer_->writeUnsigned(n.in("breakpointId"), breakpointId); },
        [&] { return target_->REBOBptClear(breakpointId); });
}

REBOReturn_t REBOLogger::REBOBptConfigure(uint32_t breakpointId, REBOBptConfigure_t configuration) {
    return valuedCall(
        "REBOBptConfigure", kIdBptConfigure,
        [&](GroupNames n) {
            writer_->writeUnsigned(n.in("breakpointId"), breakpointId);
            writer_->writeBptConfigure(n.in("configuration"), configuration);
        },
        [&] { return target_->REBOBptConfigure(breakpointId, configuration); });
}

// The element name contains a dot, whereas the filter key is "REBOVirtualToPhysical"; the reverse
// translation below follows the same pattern. The answer is an address, so writeResult uses its
// address overload.
REBOAddrComplete_t REBOLogger::REBOVirtualToPhysical(REBOAddrComplete_t vaddr) {
    return valuedCall(
        "REBO.VirtualToPhysical", kIdVirtualToPhysical,
        [&](GroupNames n) { writer_->writeAddressComplete(n.in("vaddr"), vaddr); },
        [&] { return target_->REBOVirtualToPhysical(vaddr); });
}

REBOAddrComplete_t REBOLogger::REBOPhysicalToVirtual(REBOAddrComplete_t paddr) {
    return valuedCall(
        "REBO.PhysicalToVirtual", kIdPhysicalToVirtual,
        [&](GroupNames n) { writer_->writeAddressComplete(n.in("paddr"), paddr); },
        [&] { return target_->REBOPhysicalToVirtual(paddr); });
}

// ---- Calls with lists -----------------------------------------------------------------------------

ListAfterCall listAfterCall(std::string_view name, const uint32_t* actual, uint32_t desired) {
    // No count pointer means the number of filled entries is unknown: the list keeps its plain
    // name and is written with no entries.
    if (!actual) return {std::string(name), 0};
    // A target may report more entries than were asked for. With desired 8 and *actual 20 the list
    // becomes "[desiredNumber]" with 8 entries, so the caller's array is not read past the part it
    // offered. With *actual 3 the line below gives "[actualNumber]" and 3, and an exact 8 also
    // counts as actual.
    if (*actual > desired) return {std::string(name) + "[desiredNumber]", desired};
    return {std::string(name) + "[actualNumber]", *actual};
}

namespace {

// A list before the call with its desired number of entries, after it by the list rule; `write`
// (name, count) writes it.
template <class Write>
void writeListGroup(const GroupNames& n, const std::string& afterName, const char* name, uint32_t desired,
                    const uint32_t* actual, Write write) {
    // Before the call the list is written with all `desired` entries, so the array has to be
    // readable for that many even though the target has not filled it yet.
    if (!n.after) {
        write(std::string_view(name), desired);
        return;
    }
    // afterName already carries the direction, so the two suffixes add up: "execModes[out]" with 3
    // entries becomes "execModes[out][actualNumber]".
    const ListAfterCall list = listAfterCall(afterName, actual, desired);
    write(std::string_view(list.name), list.count);
}

// A record's name: its text up to the terminator, never beyond the field.
template <size_t N> std::string recordName(const char (&text)[N]) {
    // N is taken from the field's array type. A name that fills its field completely, leaving no
    // room for a terminator, is still copied whole and no further.
    return std::string(text, strnlen(text, N));
}

// The entries a target filled for a table: at most `desired`, none without both pointers.
uint32_t filledEntries(const void* items, const uint32_t* actual, uint32_t desired) {
    // The limit protects the loops that learn names: a target reporting 20 for a request of 8
    // yields 8. The status is not considered, so a failing call contributes whatever its count
    // says.
    return items && actual ? std::min(*actual, desired) : 0;
}

} // namespace

// The common form of the calls that return a list piece by piece. `leading` is an additional first
// parameter, such as a group or a memory space; if names.leading is null it is not written, and
// the callers pass 0 for it. `names` and the functions are used before the full expression ends,
// so passing temporaries is fine.
template <class Write, class Forward>
REBOReturn_t REBOLogger::listCall(std::string_view element, int flag, const ListNames& names, uint32_t leading,
                                  uint32_t start, uint32_t desired, uint32_t* actual, Write write, Forward forward) {
    return valuedCall(
        element, flag,
        [&](GroupNames n) {
            // `n` is this function's own copy, so the setting lasts for one group. It suppresses
            // the directions but not the list suffix: REBOGetParameters still writes
            // "params[actualNumber]" after the call.
            n.plain = names.plain;
            if (names.leading) writer_->writeUnsigned(n.in(names.leading), leading);
            writer_->writeUnsigned(n.in(names.start), start);
            writer_->writeUnsigned(n.in(names.desired), desired);
            writer_->writeUnsignedOrNull(n.out(names.actual), actual);
            writeListGroup(n, n.out(names.list), names.list, desired, actual, write);
        },
        forward);
}

// The list writers of the proxy's writer, as `write` (name, count) of one array.
#define VL_LIST(writerOperation, items) \
    [&](std::string_view name, uint32_t count) { writer_->writerOperation(name, items, count); }
// For number arrays, whose writers take one more argument than the list writers above. Both macros
// refer to writer_ and capture by reference, so they work inside member functions and the function
// they produce must not outlive the call. They are undefined again after the last list call.
#define VL_NUMBERS(writerOperation, items) \
    [&](std::string_view name, uint32_t count) { writer_->writerOperation(name, items, count, false); }

REBOReturn_t REBOLogger::REBOGetParameters(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                           REBOParameterInfo_t* params) {
    // The last `true` sets names.plain, so this call's values carry no direction after the call;
    // the other list calls leave it off.
    return listCall("REBOGetParameters", kIdGetParameters,
                    {nullptr, "startIndex", "desiredNumOfParams", "actualNumOfParams", "params", true}, 0,
                    startIndex, desired, actual, VL_LIST(writeParameterInfoList, params),
                    [&] { return target_->REBOGetParameters(startIndex, desired, actual, params); });
}
REBOReturn_t REBOLogger::REBOExecGetModes(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                          REBOExecMode_t* modes) {
    return listCall("REBOExecGetModes", kIdExecGetModes,
                    {nullptr, "startModeIndex", "desiredNumOfModes", "actualNumOfModes", "execModes"}, 0,
                    startIndex, desired, actual, VL_LIST(writeExecModeList, modes),
                    [&] { return target_->REBOExecGetModes(startIndex, desired, actual, modes); });
}
REBOReturn_t REBOLogger::REBOExecGetResetLevels(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                                REBOResetLevel_t* levels) {
    return listCall("REBOExecGetResetLevels", kIdExecGetResetLevels,
                    {nullptr, "startResetLevelIndex", "desiredNumOfResetLevels", "actualNumOfResetLevels",
                     "resetLevels"},
                    0, startIndex, desired, actual, VL_LIST(writeResetLevelList, levels),
                    [&] { return target_->REBOExecGetResetLevels(startIndex, desired, actual, levels); });
}
REBOReturn_t REBOLogger::REBOExecGetExceptions(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                               REBOExceptionInfo_t* exceptions) {
    return listCall("REBOExecGetExceptions", kIdExecGetExceptions,
                    {nullptr, "startExceptionIndex", "desiredNumOfExceptions", "actualNumOfExceptions",
                     "exceptions"},
                    0, startIndex, desired, actual, VL_LIST(writeExceptionInfoList, exceptions),
                    [&] { return target_->REBOExecGetExceptions(startIndex, desired, actual, exceptions); });
}
REBOReturn_t REBOLogger::REBOExecGetPipeStages(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                               REBOPipeStageInfo_t* stages) {
    return listCall("REBOExecGetPipeStages", kIdExecGetPipeStages,
                    {nullptr, "startPipeStageIndex", "desiredNumOfPipeStages", "actualNumOfPipeStages",
                     "pipeStages"},
                    0, startIndex, desired, actual, VL_LIST(writePipeStageList, stages),
                    [&] { return target_->REBOExecGetPipeStages(startIndex, desired, actual, stages); });
}
REBOReturn_t REBOLogger::REBOExecGetPipeStageFields(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                                    REBOPipeStageFieldInfo_t* fields) {
    return listCall("REBOExecGetPipeStageFields", kIdExecGetPipeStageFields,
                    {nullptr, "startPipeStageFieldIndex", "desiredNumOfPipeStageFields",
                     "actualNumOfPipeStageFields", "pipeStageFields"},
                    0, startIndex, desired, actual, VL_LIST(writePipeStageFieldList, fields),
                    [&] { return target_->REBOExecGetPipeStageFields(startIndex, desired, actual, fields); });
}
REBOReturn_t REBOLogger::REBORegGetGroups(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                          REBORegGroup_t* groups) {
    return listCall("REBORegGetGroups", kIdRegGetGroups,
                    {nullptr, "groupIndex", "desiredNumOfRegGroups", "actualNumOfRegGroups", "reg"}, 0, startIndex,
                    desired, actual, VL_LIST(writeRegGroupList, groups),
                    [&] { return target_->REBORegGetGroups(startIndex, desired, actual, groups); });
}
REBOReturn_t REBOLogger::REBORegGetMap(uint32_t groupID, uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                       REBORegInfo_t* registers) {
    // groupID is the leading parameter, written ahead of the start index in both groups.
    return listCall("REBORegGetMap", kIdRegGetMap,
                    {"groupID", "startRegisterIndex", "desiredNumOfRegisters", "actualNumOfRegisters", "reg"},
                    groupID, startIndex, desired, actual, VL_LIST(writeRegInfoList, registers), [&] {
                        // The target is called first and without the mutex, which is then taken to
                        // update registerNames. This happens inside `forward`, before the closing
                        // group is written, so the new names are already known there.
                        const REBOReturn_t status = target_->REBORegGetMap(groupID, startIndex, desired, actual,
                                                                           registers);
                        // Whatever the status, the flag and the window: later register values are named.
                        std::lock_guard<std::mutex> lock(mutex_);
                        // Entries are keyed by register number, not by position, so requests for
                        // several groups or ranges add to one table. If a number comes up again,
                        // the most recent name replaces the earlier one.
                        for (uint32_t i = 0; i < filledEntries(registers, actual, desired); ++i)
                            registerNames[registers[i].regNumber] = recordName(registers[i].name);
                        return status;
                    });
}
REBOReturn_t REBOLogger::REBORegGetCompound(uint32_t reg, uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                            uint32_t* components) {
    return listCall("REBORegGetCompound", kIdRegGetCompound,
                    {"reg", "componentIndex", "desiredNumOfComponents", "actualNumOfcomponents", "components"}, reg,
                    startIndex, desired, actual, VL_NUMBERS(writeUInt32Array, components),
                    [&] { return target_->REBORegGetCompound(reg, startIndex, desired, actual, components); });
}
REBOReturn_t REBOLogger::REBOGetCommitedPCs(uint32_t startIndex, uint32_t desired, uint32_t* actual, uint64_t* pcs) {
    // The element is "REBOCommitedPCs", while the filter key is "REBOGetCommitedPCs".
    return listCall("REBOCommitedPCs", kIdGetCommitedPCs,
                    {nullptr, "startIndex", "desiredCount", "actualCount", "pcs"}, 0, startIndex, desired, actual,
                    VL_NUMBERS(writeUInt64Array, pcs),
                    [&] { return target_->REBOGetCommitedPCs(startIndex, desired, actual, pcs); });
}
REBOReturn_t REBOLogger::REBOMemGetSpaces(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                          REBOMemSpaceInfo_t* spaces) {
    return listCall("REBOMemGetSpaces", kIdMemGetSpaces,
                    {nullptr, "startMemSpaceIndex", "desiredNumOfMemSpaces", "actualNumOfMemSpaces", "memSpaces"},
                    0, startIndex, desired, actual, VL_LIST(writeMemSpaceInfoList, spaces), [&] {
                        const REBOReturn_t status = target_->REBOMemGetSpaces(startIndex, desired, actual, spaces);
                        // Whatever the status, the flag and the window: later addresses are named.
                        std::lock_guard<std::mutex> lock(mutex_);
                        // Filled as registerNames is, with the space's id as the key. Ids that
                        // were not reported by a call through this proxy have no entry.
                        for (uint32_t i = 0; i < filledEntries(spaces, actual, desired); ++i)
                            memSpaceNames[spaces[i].memSpaceId] = recordName(spaces[i].memSpaceName);
                        return status;
                    });
}
REBOReturn_t REBOLogger::REBOMemGetBlocks(uint32_t space, uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                          REBOMemBlockInfo_t* blocks) {
    return listCall("REBOMemGetBlocks", kIdMemGetBlocks,
                    {"memorySpace", "memBlockIndex", "desiredNumOfMemBlocks", "actualNumOfMemBlocks", "memBlocks"},
                    space, startIndex, desired, actual, VL_LIST(writeMemBlockInfoList, blocks),
                    [&] { return target_->REBOMemGetBlocks(space, startIndex, desired, actual, blocks); });
}
REBOReturn_t REBOLogger::REBOMemGetOverlays(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                            uint32_t* overlays) {
    // Written as "REBOGetOverlays"; a filter file has to name "REBOMemGetOverlays" to switch it
    // off.
    return listCall("REBOGetOverlays", kIdMemGetOverlays,
                    {nullptr, "activeOverlayIndex", "desiredNumOfActiveOverlays", "actualNumOfActiveOverlays",
                     "overlays"},
                    0, startIndex, desired, actual, VL_LIST(writeOverlayIdList, overlays),
                    [&] { return target_->REBOMemGetOverlays(startIndex, desired, actual, overlays); });
}
REBOReturn_t REBOLogger::REBOBptGetList(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                        REBOBptDescription_t* breakpoints) {
    return listCall("REBOBptGetList", kIdBptGetList,
                    {nullptr, "startIndex", "desiredNumOfBpts", "actualNumOfBpts", "breakpoints"}, 0, startIndex,
                    desired, actual, VL_LIST(writeBptDescriptionList, breakpoints),
                    [&] { return target_->REBOBptGetList(startIndex, desired, actual, breakpoints); });
}

// The calls whose count comes first.

REBOReturn_t REBOLogger::REBOGetParameterValues(uint32_t count, uint32_t* actual, REBOParameterValue_t* values) {
    return valuedCall(
        "REBOGetParameterValues", kIdGetParameterValues,
        [&](GroupNames n) {
            writer_->writeUnsigned(n.in("parameterCount"), count);
            writer_->writeUnsignedOrNull(n.out("actualNumOfParamsRead"), actual);
            // `count` plays the part of the desired number. With count 5 and *actual 2 the closing
            // group has "paramValuesOut[out][actualNumber]" with 2 entries.
            writeListGroup(n, n.out("paramValuesOut"), "paramValuesOut", count, actual,
                           VL_LIST(writeParameterValueList, values));
        },
        [&] { return target_->REBOGetParameterValues(count, actual, values); });
}

// REBORegWrite and REBORegRead: `actualName` is the count pointer's name.
template <class Forward>
REBOReturn_t REBOLogger::registerValuesCall(std::string_view element, int flag, const char* actualName,
                                            uint32_t count, REBOReg_t* regs, uint32_t* actual, int8_t doSideEffects,
                                            Forward forward) {
    return valuedCall(
        element, flag,
        [&](GroupNames n) {
            writer_->writeUnsigned(n.in("regCount"), count);
            // The registers are both input and output: the caller sets the numbers, and the values
            // are filled in by a read or supplied for a write. Before the call all `count` entries
            // are written; with count 4 and *actual 2 the closing group has
            // "reg[in/out][actualNumber]" with 2.
            writeListGroup(n, n.inOut("reg"), "reg", count, actual, VL_LIST(writeRegValueList, regs));
            writer_->writeUnsignedOrNull(n.out(actualName), actual);
            writer_->writeUnsigned(n.in("doSideEffects"), flagNumber(doSideEffects));
        },
        forward);
}
REBOReturn_t REBOLogger::REBORegWrite(uint32_t count, REBOReg_t* regs, uint32_t* written, int8_t doSideEffects) {
    return registerValuesCall("REBORegWrite", kIdRegWrite, "numOfRegsWritten", count, regs, written, doSideEffects,
                              [&] { return target_->REBORegWrite(count, regs, written, doSideEffects); });
}
REBOReturn_t REBOLogger::REBORegRead(uint32_t count, REBOReg_t* regs, uint32_t* read, int8_t doSideEffects) {
    return registerValuesCall("REBORegRead", kIdRegRead, "numRegsRead", count, regs, read, doSideEffects,
                              [&] { return target_->REBORegRead(count, regs, read, doSideEffects); });
}

REBOReturn_t REBOLogger::REBOMemRead(REBOAddrComplete_t startAddress, uint32_t units, uint32_t unitSize,
                                     uint8_t* data, uint32_t* read, int8_t doSideEffects) {
    // "data" lists as many bytes as units, whatever the unit size, as REBOMemWrite does.
    return valuedCall(
        "REBOMemRead", kIdMemRead,
        [&](GroupNames n) {
            writer_->writeAddressComplete(n.in("startAddress"), startAddress);
            writer_->writeUnsigned(n.in("unitsToRead"), units);
            writer_->writeUnsigned(n.in("unitSizeInBytes"), unitSize);
            // Bytes are counted as units here. For 4 units of 4 bytes, all read, the log shows 4
            // of the 16 bytes; if the target reports 2 units, it shows 2.
            writeListGroup(n, n.out("data"), "data", units, read,
                           [&](std::string_view name, uint32_t count) {
                               writer_->writeUInt8Array(name, data, count, true);
                           });
            writer_->writeUnsignedOrNull(n.out("actualNumOfUnitsRead"), read);
            writer_->writeUnsigned(n.in("doSideEffects"), flagNumber(doSideEffects));
        },
        [&] { return target_->REBOMemRead(startAddress, units, unitSize, data, read, doSideEffects); });
}

#undef VL_LIST
#undef VL_NUMBERS

// ---- Caches ------------------------------------------------------------------------------------------

REBOReturn_t REBOLogger::REBOGetCacheInfo(uint32_t space, REBOCacheInfo_t* info) {
    return valuedCall(
        "REBOGetCacheInfo", kIdGetCacheInfo,
        [&](GroupNames n) {
            writer_->writeUnsigned(n.in("memSpaceID"), space);
            writer_->writeCacheInfo(n.out("cacheInfo"), info);
        },
        [&] {
            const REBOReturn_t status = target_->REBOGetCacheInfo(space, info);
            // Whatever the status, the flag and the window: the cache calls of the space use it.
            if (info) {
                std::lock_guard<std::mutex> lock(mutex_);
                // A copy is stored, so it does not depend on how long the caller keeps the
                // structure. Each further query for the same space replaces the entry.
                cacheInfos[space] = *info;
            }
            return status;
        });
}

// Shared by REBOCacheRead and REBOCacheWrite. The number of data bytes depends on the line size,
// which the cache calls do not receive, so it comes from an earlier REBOGetCacheInfo for the same
// memory space.
template <class Forward>
REBOReturn_t REBOLogger::cacheCall(std::string_view element, int flag, const CacheLines& lines, Forward forward) {
    // The geometry is looked up once, before the call: both groups show the lines the same way.
    std::optional<REBOCacheInfo_t> geometry;
    {
        // The lock ends with this block because valuedCall takes the same mutex. The entry is
        // copied out, so a REBOGetCacheInfo on another thread cannot change the line size between
        // the two groups.
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto found = cacheInfos.find(lines.addr.location.space); found != cacheInfos.end())
            geometry = found->second;
    }
    return valuedCall(
        element, flag,
        [&](GroupNames n) {
            writer_->writeAddressComplete(n.in("addr"), lines.addr);
            writer_->writeUnsigned(n.in(lines.countName), lines.count);
            // After the call the lines are written only when the target said how many it handled.
            if (n.after && !lines.done) {
                writer_->writeUnsignedOrNull(n.out(lines.doneName), lines.done);
                writer_->writeBool(n.in("doSideEffects"), lines.doSideEffects != 0);
                return;
            }
            // The target's count is limited by the requested one: of 4 lines requested, a reported
            // 6 shows 4 and a reported 2 shows 2. Reading *lines.done is possible because the
            // branch above has already returned for a null pointer after the call.
            const uint32_t shown = n.after ? std::min(lines.count, *lines.done) : lines.count;
            // The suffix is passed in because the direction differs: "data[out]" and "tags[out]"
            // for a read, "[in]" for a write.
            const std::string dataName = n.with("data", lines.dataSuffix);
            const std::string tagsName = n.with("tags", lines.dataSuffix);
            // Reached if REBOGetCacheInfo was not called for this space before. Without a line
            // size the number of bytes is unknown, so a fixed text stands in for data and tags;
            // the target's call goes ahead regardless.
            if (!geometry) {
                writer_->writeString(dataName, "unknown ChacheInfo");
                writer_->writeString(tagsName, "unknown ChacheInfo");
            } else {
                // Data is counted in bytes and tags in lines: 2 lines of 64 bytes give 128 data
                // bytes and 2 tags.
                writer_->writeUInt8Array(dataName, lines.data, shown * geometry->cacheLineSize, true);
                writer_->writeUInt64Array(tagsName, lines.tags, shown, true);
            }
            // One entry per line and independent of the line size, so the two flag arrays are
            // written even if the geometry is unknown. After the call they are marked "[out]" for
            // reads and writes alike.
            writer_->writeBoolArray(n.out("is_dirty"), lines.dirty, shown);
            writer_->writeBoolArray(n.out("is_valid"), lines.valid, shown);
            writer_->writeUnsignedOrNull(n.out(lines.doneName), lines.done);
            writer_->writeBool(n.in("doSideEffects"), lines.doSideEffects != 0);
        },
        forward);
}

REBOReturn_t REBOLogger::REBOCacheRead(REBOAddrComplete_t addr, uint32_t linesToRead, uint8_t* data, uint64_t* tags,
                                       bool* isDirty, bool* isValid, uint32_t* linesRead, int8_t doSideEffects) {
    return cacheCall(
        "REBOCacheRead", kIdCacheRead,
        {addr, "linesToRead", linesToRead, "[out]", data, tags, isDirty, isValid, "numLinesRead", linesRead,
         doSideEffects},
        [&] {
            return target_->REBOCacheRead(addr, linesToRead, data, tags, isDirty, isValid, linesRead, doSideEffects);
        });
}

REBOReturn_t REBOLogger::REBOCacheWrite(REBOAddrComplete_t addr, uint32_t linesToWrite, const uint8_t* data,
                                        const uint64_t* tags, const bool* isDirty, const bool* isValid,
                                        uint32_t* linesWritten, int8_t doSideEffects) {
    // The braces fill CacheLines by position, so the order here must match its members. Compared
    // with the read, the differences are the two names and the "[in]" for data and tags.
    return cacheCall(
        "REBOCacheWrite", kIdCacheWrite,
        {addr, "linesToWrite", linesToWrite, "[in]", data, tags, isDirty, isValid, "numLinesWritten", linesWritten,
         doSideEffects},
        [&] {
            return target_->REBOCacheWrite(addr, linesToWrite, data, tags, isDirty, isValid, linesWritten,
                                           doSideEffects);
        });
}

// Logged only while its flag is on and the most recently begun call lies in the window (asked once:
// an element that was opened is closed); the target's disassembler is handed out wrapped, one
// wrapper per disassembler.
REBODisassembler* REBOLogger::REBOGetDisassembler() {
    static constexpr std::string_view kElement = "REBOGetDisassembler";
    std::unique_lock<std::mutex> lock(mutex_);
    // Decided before beginCall, so the window is tested against the number of the preceding call.
    // If the answer is no, nothing at all is written and no call number is used, unlike in
    // logCall, where the element appears in any case.
    const bool logged = interfaceFlag(kIdGetDisassembler) && isCallInWindowLocked();
    const uint32_t number = logged ? writer_->beginCall(kElement) : 0;
    if (logged) writer_->writeTrailer(false, kElement);
    // Released for the target's call as in logCall, then taken again; it stays held to the end and
    // so also covers the wrapper table below.
    lock.unlock();
    REBODisassembler* disassembler = target_->REBOGetDisassembler();
    lock.lock();
    if (logged) {
        const std::string name = writer_->returnFromCall(number, kElement);
        // The log shows the target's own disassembler; the caller receives the wrapper, whose
        // address is a different one.
        writer_->writePointer("return", disassembler);
        writer_->writeTag(name, false, true);
        writer_->writeTrailer(true, "");
    }
    if (!disassembler) return nullptr;
    // Looking up a new disassembler inserts an empty entry, which the next line fills. Asking
    // again for the same disassembler returns the same wrapper. The table owns it, so callers must
    // not delete it and may use it until the proxy is destroyed.
    std::unique_ptr<REBODisassemblerLogger>& wrapper = disassemblerLoggers[disassembler];
    if (!wrapper) wrapper = std::make_unique<REBODisassemblerLogger>(disassembler, this);
    return wrapper.get();
}

// ---- One logger per target ---------------------------------------------------------------------------

std::shared_ptr<REBOLogger> sharedCallLogger(REBO* target, const std::string& instanceName) {
    // Held through lookup and creation, so two threads asking for the same target at once get one
    // logger and one log instead of two. It is separate from the mutex_ inside each logger.
    static std::mutex mutex;
    // Weak references: the table finds a logger that is in use but does not keep it alive. It is
    // closed when the last caller lets go of its pointer.
    static std::map<REBO*, std::weak_ptr<REBOLogger>> loggers;
    std::lock_guard<std::mutex> lock(mutex);
    // An entry may be present although its logger is gone; lock() then gives null and a new logger
    // is created. While one is alive it is returned as it is and instanceName has no effect.
    if (auto found = loggers.find(target); found != loggers.end())
        if (std::shared_ptr<REBOLogger> logger = found->second.lock()) return logger;
    // For the instance name "core0" the log name is "REBOlog-core0". The empty filter name means
    // that everything is logged until flags are changed.
    auto logger = std::make_shared<REBOLogger>(target, "REBOlog-" + instanceName, "");
    // Assignment also replaces an expired entry for the same target, for example if a new target
    // was created at the address of an old one.
    loggers[target] = logger;
    // Forget loggers already closed, so the table stays as small as the live set.
    for (auto i = loggers.begin(); i != loggers.end();)
        i = i->second.expired() ? loggers.erase(i) : std::next(i);
    return logger;
}

} // namespace REBO2Logger
