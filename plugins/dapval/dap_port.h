#pragma once
// What passes between the debug-access-port validation plug-in, the port model and the validation
// library.  The model's component "DebugAccessPortRegistry" answers "DebugAccessPortInterface"; the
// library exports val_init and calls back through a table of 19 functions, each taking the context
// it was given first.

#include "framework/util/ca_interface.h"

#include <cstdint>

namespace dapval {

// A condition of a wait list.
class Condition {
public:
    virtual bool isSatisfied() = 0;

protected:
    ~Condition() = default;
};

// An object of entries 7 and 8: its elements by index, null after the last.
class ElementList {
public:
    virtual void* getElement(uint32_t index, uint64_t x, uint64_t y) = 0;

protected:
    ~ElementList() = default;
};

// The object the port hands to the start callback.
class Access {
public:
    virtual bool read(uint64_t a, uint64_t b, uint64_t d, uint32_t e, uint64_t c, const uint8_t* attributes) = 0;
    virtual bool write(uint64_t a, uint64_t b, uint64_t d, uint32_t e, uint64_t c, const uint8_t* attributes) = 0;
    virtual bool wait(void* waitSet, uint32_t limit) = 0;
    virtual void advanceCycles(uint32_t cycles, uint32_t remainder, uint32_t quantum) = 0;

protected:
    ~Access() = default;
};

typedef uint32_t (*StartCallback)(Access* access, void* context);
typedef void (*StopCallback)();

class DebugAccessPortInterface : public ruravi::CAInterface {
public:
    static constexpr const char* kInterfaceName = "DebugAccessPortInterface";
    static constexpr uint32_t kMinimumRevision = 1;

    virtual uint32_t registerCallbacks(void* context, StartCallback start, StopCallback stop) = 0;
    virtual uint32_t getEntryCount() = 0;
    virtual bool hasEntry(uint32_t index) = 0;
    virtual uint64_t getEntryValue(uint32_t index) = 0;
    virtual uint32_t attributedAccess(uint64_t a, uint64_t b, uint32_t width, uint64_t c, uint64_t d,
                                      const uint8_t* attributes) = 0;
    virtual void* makeWaitSetA(Condition* const* list, uint32_t count, uint32_t limit, uint64_t d, uint64_t e) = 0;
    virtual void* makeWaitSetB(Condition* const* list, uint32_t count, uint32_t limit, uint64_t d, uint64_t e) = 0;
    virtual void* makeWaitSetC(Condition* const* list, uint32_t count, uint32_t limit, uint64_t d, uint64_t e) = 0;
    virtual uint32_t releaseWaitSet(void* waitSet) = 0;
};

// A record of entry 11.
struct EntryRecord {
    uint64_t value;
    uint32_t index;
    uint32_t padding;
};

// The table's functions by entry; the library casts each to its entry's type.
typedef void (*Function)();
typedef uint32_t (*AccessFn)(void* context, uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint32_t e); // 0, 1
typedef uint32_t (*WaitFn)(void* context, Condition* const* list, uint32_t count, uint32_t limit, uint64_t d,
                           uint64_t e);                                                                // 2, 3, 16
typedef uint32_t (*AttributedAccessFn)(void* context, uint64_t a, uint64_t b, uint64_t c, uint64_t d); // 4
typedef void* (*MakeWaitSetFn)(void* context, Condition* const* list, uint32_t count, uint32_t limit, uint64_t d,
                               uint64_t e);                                                     // 5, 6
typedef uint32_t (*CountElementsFn)(void* context, ElementList* object);                          // 7
typedef void* (*ElementFn)(void* context, ElementList* object, uint32_t index, uint64_t x, uint64_t y); // 8
typedef uint32_t (*IsSatisfiedFn)(void* context, Condition* condition);                           // 9
typedef uint32_t (*ReleaseWaitSetFn)(void* context, void* waitSet);                               // 10
typedef uint32_t (*EntriesFn)(void* context, EntryRecord* records, uint32_t capacity);            // 11
typedef void (*PrintFn)(void* context, const char* text);                                         // 12
typedef void (*NothingFn)(void* context);                                                         // 13
typedef void (*FlagFn)(void* context, uint32_t flag);                                             // 14, 15, 17
typedef void (*TwoFlagsFn)(void* context, uint32_t flag1, uint32_t flag2);                        // 18

constexpr uint32_t kTableSize = 19;
typedef uint32_t (*ValInit)(void* context, const Function* table);

} // namespace dapval
