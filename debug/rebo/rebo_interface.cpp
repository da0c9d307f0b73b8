#include "debug/rebo/rebo_interface.h"

#include "framework/component/simulation_context.h"

#include <cstring>
#include <stdexcept>

namespace fs {

using namespace ruravi;

namespace {

std::string checkedText(const char* text) {
    if (!text) throw std::logic_error("basic_string::_M_construct null not valid");
    return text;
}

// "A,B" -> {"A", "B"}; empty pieces are kept, an empty text gives none.
std::vector<std::string> splitSymbols(const std::string& symbols) {
    std::vector<std::string> out;
    if (symbols.empty()) return out;
    size_t start = 0;
    for (;;) {
        const size_t comma = symbols.find(',', start);
        out.push_back(symbols.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

constexpr size_t kTextBufferSize = 256;

} // namespace

REBOInterface::REBOInterface(const std::string& name, vk::SimulationContext* context)
    : vk::REBOBase(name, context ? context->getSimulationEngine() : nullptr) {
    groupRead_ = handler(this, &REBOInterface::callDefaultRead);
    groupWrite_ = handler(this, &REBOInterface::callDefaultWrite);
}

REBOInterface::~REBOInterface() {
    for (RegisterEntry* entry : entries_)
        delete entry;
}

void REBOInterface::setRegisterGroup(const char* groupName, Handler readHandler, Handler writeHandler,
                                     bool isPseudo) {
    setRegisterGroupString(checkedText(groupName), readHandler, writeHandler, isPseudo);
}

void REBOInterface::setRegisterGroupString(const std::string& groupName, Handler readHandler,
                                           Handler writeHandler, bool isPseudo) {
    groupName_ = groupName;
    groupPseudo_ = isPseudo;
    if (!readHandler.isNull()) groupRead_ = readHandler;
    if (!writeHandler.isNull()) groupWrite_ = writeHandler;
}

REBOInterface::RegisterEntry* REBOInterface::makeEntry(const std::string& name,
                                                       const std::string& description, bool isRegister,
                                                       uint32_t offset) {
    auto* entry = new RegisterEntry();
    entry->group = groupName_;
    entry->name = name;
    entry->description = description;
    entry->index = static_cast<uint32_t>(entries_.size());
    if (isRegister) {
        entry->readHandler = groupRead_;
        entry->writeHandler = groupWrite_;
        entry->offset = offset;
        lastRegister_ = entry;
    } else if (lastRegister_) {
        entry->readHandler = lastRegister_->readHandler;
        entry->writeHandler = lastRegister_->writeHandler;
        entry->offset = lastRegister_->offset;
    }
    entries_.push_back(entry);
    return entry;
}

uint32_t REBOInterface::addToBase(RegisterEntry* entry, uint32_t bitsWide, uint32_t display,
                                  uint32_t attribute, bool hasSideEffects, int32_t dwarfIndex,
                                  const std::string& fpFormat) {
    RegisterDescription d;
    d.name = entry->name;
    d.groups = entry->group;
    d.description = entry->description;
    d.registerId = entry->index;
    d.bitsWide = bitsWide;
    d.display = display;
    d.attribute = attribute;
    d.fpFormat = fpFormat;
    d.symbols = entry->symbols;
    d.groupFlag = groupPseudo_;
    d.hasSideEffects = hasSideEffects;
    d.dwarfIndex = dwarfIndex;
    RegisterAccess access;
    if (display != REBO_REGTYPE_STRING) {
        // Text registers go through RegisterReadString/RegisterWriteString by register id instead.
        access.wordRead = [entry](uint32_t, uint64_t* words, bool side) {
            return entry->readHandler(entry->offset, words, side, entry->offset, nullptr);
        };
        access.wordWrite = [entry](uint32_t, const uint64_t* words, bool side) {
            return entry->writeHandler(entry->offset, const_cast<uint64_t*>(words), side, entry->offset,
                                       nullptr);
        };
        d.hasAccessFunctions = true;
    }
    AddRegister(d, access);
    return entry->index;
}

uint32_t REBOInterface::addRegister(const std::string& name, uint32_t offset, uint32_t bitsWide,
                                    const std::string& description, uint32_t attribute, bool hasSideEffects,
                                    uint32_t display, int32_t dwarfIndex) {
    RegisterEntry* entry = makeEntry(name, description, true, offset);
    return addToBase(entry, bitsWide, display, attribute, hasSideEffects, dwarfIndex, std::string());
}

uint32_t REBOInterface::addRegister(const char* name, uint32_t offset, uint32_t bitsWide,
                                    const char* description, uint32_t attribute, bool hasSideEffects,
                                    uint32_t display, int32_t dwarfIndex) {
    return addRegister(checkedText(name), offset, bitsWide, checkedText(description), attribute,
                       hasSideEffects, display, dwarfIndex);
}

uint32_t REBOInterface::addRegister(const std::string& name, uint32_t offset, uint32_t bitsWide,
                                    const std::string& description, uint32_t attribute, int32_t dwarfIndex,
                                    bool hasSideEffects, uint32_t display) {
    return addRegister(name, offset, bitsWide, description, attribute, hasSideEffects, display, dwarfIndex);
}

uint32_t REBOInterface::addRegister(const char* name, uint32_t offset, uint32_t bitsWide,
                                    const char* description, uint32_t attribute, int32_t dwarfIndex,
                                    bool hasSideEffects, uint32_t display) {
    return addRegister(checkedText(name), offset, bitsWide, checkedText(description), attribute,
                       hasSideEffects, display, dwarfIndex);
}

uint32_t REBOInterface::addFloatRegister(const std::string& name, uint32_t offset, uint32_t bitsWide,
                                         const std::string& description, uint32_t attribute,
                                         bool hasSideEffects) {
    RegisterEntry* entry = makeEntry(name, description, true, offset);
    return addToBase(entry, bitsWide, REBO_REGTYPE_FLOAT, attribute, hasSideEffects, -1, "%g");
}

uint32_t REBOInterface::addStringRegister(const std::string& name, uint32_t offset, uint32_t bitsWide,
                                          const std::string& description, uint32_t attribute,
                                          bool hasSideEffects) {
    RegisterEntry* entry = makeEntry(name, description, true, offset);
    return addToBase(entry, bitsWide, REBO_REGTYPE_STRING, attribute, hasSideEffects, -1, std::string());
}

uint32_t REBOInterface::addSymbolicRegister(const std::string& name, uint32_t offset, uint32_t bitsWide,
                                            const std::string& description, const std::string& symbols,
                                            uint32_t attribute, bool hasSideEffects, int32_t dwarfIndex) {
    RegisterEntry* entry = makeEntry(name, description, true, offset);
    entry->symbols = splitSymbols(symbols);
    return addToBase(entry, bitsWide, REBO_REGTYPE_SYMBOL, attribute, hasSideEffects, dwarfIndex,
                     std::string());
}

uint32_t REBOInterface::addField(const std::string& name, uint32_t lsb, uint32_t bitsWide,
                                 const std::string& description, const std::string& symbols,
                                 bool hasSideEffects, uint32_t display) {
    if (!lastRegister_)
        throw std::logic_error("fs::REBOInterface: a register field needs a register before it");
    RegisterEntry* entry = makeEntry(name, description, false, 0);
    entry->symbols = splitSymbols(symbols);
    RegisterDescription d;
    d.name = name;
    d.description = description;
    d.registerId = lastRegister_->index;
    d.parentCompoundId = static_cast<int32_t>(lastRegister_->index);
    d.bitsWide = bitsWide;
    d.lsbOffset = lsb;
    d.display = display;
    d.symbols = entry->symbols;
    d.hasSideEffects = hasSideEffects;
    d.dwarfIndex = -1;
    AddRegister(d, RegisterAccess());
    return entry->index;
}

uint32_t REBOInterface::addRegisterField(const std::string& name, uint32_t lsb, uint32_t bitsWide,
                                         const std::string& description, const std::string& symbols,
                                         bool hasSideEffects) {
    return addField(name, lsb, bitsWide, description, symbols, hasSideEffects, REBO_REGTYPE_SYMBOL);
}

uint32_t REBOInterface::addRegisterField(const std::string& name, uint32_t lsb, uint32_t bitsWide,
                                         const std::string& description, bool hasSideEffects,
                                         uint32_t display) {
    return addField(name, lsb, bitsWide, description, std::string(), hasSideEffects, display);
}

std::string REBOInterface::getRegisterName(uint32_t index) const {
    return index < entries_.size() ? entries_[index]->name : std::string();
}

void REBOInterface::setupParameters(const std::vector<REBOParameterInfo_t>& descriptions,
                                    const vk::Params& initial) {
    vk::REBOBase::setupParameters(descriptions, initial);
}

uint32_t REBOInterface::RegisterRead(uint32_t registerId, uint64_t* words, bool doSideEffects) {
    if (registerId >= entries_.size()) return 0;
    const RegisterEntry* entry = entries_[registerId];
    entry->readHandler(entry->offset, words, doSideEffects, entry->offset, nullptr);
    return 0;
}

uint32_t REBOInterface::RegisterWrite(uint32_t registerId, const uint64_t* words, bool doSideEffects) {
    if (registerId >= entries_.size()) return 0;
    const RegisterEntry* entry = entries_[registerId];
    entry->writeHandler(entry->offset, const_cast<uint64_t*>(words), doSideEffects, entry->offset, nullptr);
    return 0;
}

uint32_t REBOInterface::RegisterReadString(uint32_t registerId, std::string& text, bool doSideEffects) {
    if (registerId >= entries_.size()) return 0;
    const RegisterEntry* entry = entries_[registerId];
    char buffer[kTextBufferSize] = {};
    const uint32_t status = entry->readHandler(entry->offset, buffer, doSideEffects, entry->offset, nullptr);
    // A handler that forgets the NUL still cannot make us read past the buffer.
    text.assign(buffer, ::strnlen(buffer, sizeof buffer));
    return status;
}

uint32_t REBOInterface::RegisterWriteString(uint32_t registerId, const std::string& text,
                                            bool doSideEffects) {
    if (registerId >= entries_.size()) return 0;
    const RegisterEntry* entry = entries_[registerId];
    char* characters = const_cast<char*>(text.c_str());
    return entry->writeHandler(entry->offset, characters, doSideEffects, entry->offset, characters);
}

uint32_t REBOInterface::defaultRegisterRead(uint32_t, void*, bool, uint32_t, void*) {
    return 0;
}

uint32_t REBOInterface::defaultRegisterWrite(uint32_t, void*, bool, uint32_t, void*) {
    return 0;
}

} // namespace fs
