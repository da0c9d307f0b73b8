#pragma once
// fs::REBOInterface: the debug interface of hand-written library components.  The component's debug
// class lists its registers one call at a time, group by group; each register is served by the read
// and write handlers (member functions of the debug class) of its group, which receive the register's
// offset.  Fields belong to the register added last and reach that register's handlers.

#include "debug/rebo/rebo_base.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vk {
class SimulationContext;
}

namespace fs {

class REBOInterface : public vk::REBOBase {
public:
    // (offset, value buffer, doSideEffects, offset again, pass-through argument) -> 0 for success.  The
    // buffer holds 64-bit words for number registers, at most 255 characters and a NUL for a text read,
    // the written characters for a text write.
    using HandlerFunction = uint32_t (REBOInterface::*)(uint32_t, void*, bool, uint32_t, void*);
    struct Handler {
        REBOInterface* object = nullptr;
        HandlerFunction function = nullptr;
        bool isNull() const { return !object && !function; }
        uint32_t operator()(uint32_t offset, void* buffer, bool side, uint32_t offset2, void* extra) const {
            return (object && function) ? (object->*function)(offset, buffer, side, offset2, extra) : 0;
        }
    };
    // A handler from a member function of a derived debug class.
    template <class D>
    static Handler handler(D* object, uint32_t (D::*function)(uint32_t, void*, bool, uint32_t, void*)) {
        return Handler{object, static_cast<HandlerFunction>(function)};
    }

    struct RegisterEntry {
        Handler readHandler;
        Handler writeHandler;
        uint32_t offset = 0;
        std::string group;
        std::string name;
        std::string description;
        uint32_t index = 0; // also the register id known to vk::REBOBase
        std::vector<std::string> symbols;
    };

    REBOInterface(const std::string& name, vk::SimulationContext* context);
    ~REBOInterface() override;

    // A null handler keeps the previous group's one in force.
    void setRegisterGroup(const char* groupName, Handler readHandler, Handler writeHandler, bool isPseudo);
    void setRegisterGroupString(const std::string& groupName, Handler readHandler, Handler writeHandler,
                                bool isPseudo);

    // Each returns the new entry's index.  C-string forms reject null texts with std::logic_error.
    uint32_t addRegister(const std::string& name, uint32_t offset, uint32_t bitsWide,
                         const std::string& description, uint32_t attribute, bool hasSideEffects,
                         uint32_t display, int32_t dwarfIndex);
    uint32_t addRegister(const char* name, uint32_t offset, uint32_t bitsWide, const char* description,
                         uint32_t attribute, bool hasSideEffects, uint32_t display, int32_t dwarfIndex);
    uint32_t addRegister(const std::string& name, uint32_t offset, uint32_t bitsWide,
                         const std::string& description, uint32_t attribute, int32_t dwarfIndex,
                         bool hasSideEffects, uint32_t display);
    uint32_t addRegister(const char* name, uint32_t offset, uint32_t bitsWide, const char* description,
                         uint32_t attribute, int32_t dwarfIndex, bool hasSideEffects, uint32_t display);
    uint32_t addFloatRegister(const std::string& name, uint32_t offset, uint32_t bitsWide,
                              const std::string& description, uint32_t attribute, bool hasSideEffects);
    uint32_t addStringRegister(const std::string& name, uint32_t offset, uint32_t bitsWide,
                               const std::string& description, uint32_t attribute, bool hasSideEffects);
    uint32_t addSymbolicRegister(const std::string& name, uint32_t offset, uint32_t bitsWide,
                                 const std::string& description, const std::string& symbols,
                                 uint32_t attribute, bool hasSideEffects, int32_t dwarfIndex);
    // A symbolic field of the last register.
    uint32_t addRegisterField(const std::string& name, uint32_t lsb, uint32_t bitsWide,
                              const std::string& description, const std::string& symbols,
                              bool hasSideEffects);
    uint32_t addRegisterField(const std::string& name, uint32_t lsb, uint32_t bitsWide,
                              const std::string& description, const char* symbols, bool hasSideEffects) {
        return addRegisterField(name, lsb, bitsWide, description, std::string(symbols ? symbols : ""),
                                hasSideEffects);
    }
    // A plain field of the last register.
    uint32_t addRegisterField(const std::string& name, uint32_t lsb, uint32_t bitsWide,
                              const std::string& description, bool hasSideEffects, uint32_t display);

    // Empty when the index names no entry.
    std::string getRegisterName(uint32_t index) const;
    void setupParameters(const std::vector<ruravi::REBOParameterInfo_t>& descriptions,
                         const vk::Params& initial);

    // Entries that name no register answer 0 without effect.  The number forms always answer 0.
    uint32_t RegisterRead(uint32_t registerId, uint64_t* words, bool doSideEffects) override;
    uint32_t RegisterReadString(uint32_t registerId, std::string& text, bool doSideEffects) override;
    uint32_t RegisterWrite(uint32_t registerId, const uint64_t* words, bool doSideEffects) override;
    uint32_t RegisterWriteString(uint32_t registerId, const std::string& text, bool doSideEffects) override;

    // The handlers of groups that name none: nothing is read or written.
    virtual uint32_t defaultRegisterRead(uint32_t offset, void* buffer, bool doSideEffects, uint32_t offset2,
                                         void* extra);
    virtual uint32_t defaultRegisterWrite(uint32_t offset, void* buffer, bool doSideEffects, uint32_t offset2,
                                          void* extra);

    const std::vector<RegisterEntry*>& entries() const { return entries_; }

private:
    // Default handlers that reach the (possibly overridden) virtual defaults.
    uint32_t callDefaultRead(uint32_t offset, void* buffer, bool side, uint32_t offset2, void* extra) {
        return defaultRegisterRead(offset, buffer, side, offset2, extra);
    }
    uint32_t callDefaultWrite(uint32_t offset, void* buffer, bool side, uint32_t offset2, void* extra) {
        return defaultRegisterWrite(offset, buffer, side, offset2, extra);
    }
    RegisterEntry* makeEntry(const std::string& name, const std::string& description, bool isRegister,
                             uint32_t offset);
    uint32_t addToBase(RegisterEntry* entry, uint32_t bitsWide, uint32_t display, uint32_t attribute,
                       bool hasSideEffects, int32_t dwarfIndex, const std::string& fpFormat);
    uint32_t addField(const std::string& name, uint32_t lsb, uint32_t bitsWide,
                      const std::string& description, const std::string& symbols, bool hasSideEffects,
                      uint32_t display);

    std::vector<RegisterEntry*> entries_;
    std::string groupName_;
    Handler groupRead_;
    Handler groupWrite_;
    bool groupPseudo_ = false;
    RegisterEntry* lastRegister_ = nullptr;
};

} // namespace fs
