#include "tests/support/fake_trace_source.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vltest {

YOL::v1::TraceSource* FakeEventField::getEventSource() const {
    return source_;
}

YOL::v1::EnumElement FakeEventField::getEnumElement(uint32_t position) const {
    if (position >= enums.size()) return {0, nullptr};
    return {enums[position].first, enums[position].second.c_str()};
}

const char* FakeEventField::lookupEnumValue(uint32_t value) const {
    for (const auto& e : enums)
        if (e.first == value) return e.second.c_str();
    return nullptr;
}

FakeEventClass::FakeEventClass(FakeTraceSource* source, uint32_t mask) : source_(source), mask_(mask) {
    for (uint32_t i = 0; i < source->getNumFields() && i < 32; ++i) {
        if (!(mask & (1u << i))) continue;
        const auto* f = static_cast<const FakeEventField*>(source->getField(int32_t(i)));
        fields_.push_back(f);
        if (f->getSize() != 0) {
            offsets_.push_back(recordSize_);
            recordSize_ += f->getSize();
        } else {
            offsets_.push_back(recordSize_ + 2);
            recordSize_ += 2 + f->getMaxSize();
        }
    }
}

YOL::v1::TraceSource* FakeEventClass::getEventSource() const {
    return source_;
}

const YOL::v1::EventFieldType* FakeEventClass::getField(int32_t n) const {
    return n >= 0 && size_t(n) < fields_.size() ? fields_[size_t(n)] : nullptr;
}

int32_t FakeEventClass::getFieldIndex(const char* name) const {
    for (size_t i = 0; i < fields_.size(); ++i)
        if (std::strcmp(fields_[i]->getName(), name) == 0) return int32_t(i);
    return -1;
}

uint64_t FakeEventClass::getFieldOffset(int32_t n) const {
    return n >= 0 && size_t(n) < offsets_.size() ? offsets_[size_t(n)] : 0;
}

uint32_t FakeEventClass::registerCallback(YOL::v1::EventCallback callback, void* userData) {
    if (source_->failRegister) return YOL::v1::TRACE_STATUS_NOT_REGISTERED;
    callbacks_.emplace_back(callback, userData);
    return YOL::v1::TRACE_STATUS_OK;
}

uint32_t FakeEventClass::unregisterCallback(YOL::v1::EventCallback callback, void* userData) {
    if (source_->failUnregister) return YOL::v1::TRACE_STATUS_NOT_REGISTERED;
    const auto it = std::find(callbacks_.begin(), callbacks_.end(), std::make_pair(callback, userData));
    if (it == callbacks_.end()) return YOL::v1::TRACE_STATUS_NOT_REGISTERED;
    callbacks_.erase(it);
    return YOL::v1::TRACE_STATUS_OK;
}

void FakeEventClass::put(std::vector<uint8_t>& record, const std::string& field,
                         const std::vector<uint8_t>& bytes) const {
    const int32_t n = getFieldIndex(field.c_str());
    if (n < 0) throw std::logic_error("no field " + field + " in the class");
    const FakeEventField& f = *fields_[size_t(n)];
    const size_t offset = size_t(offsets_[size_t(n)]);
    const size_t room = f.getSize() != 0 ? f.getSize() : f.getMaxSize();
    if (bytes.size() > room) throw std::logic_error("too many bytes for field " + field);
    if (f.getSize() == 0) {
        record[offset - 2] = uint8_t(bytes.size());
        record[offset - 1] = uint8_t(bytes.size() >> 8);
    }
    std::copy(bytes.begin(), bytes.end(), record.begin() + long(offset));
}

void FakeEventClass::putValue(std::vector<uint8_t>& record, const std::string& field, uint64_t value) const {
    const int32_t n = getFieldIndex(field.c_str());
    if (n < 0) throw std::logic_error("no field " + field + " in the class");
    std::vector<uint8_t> bytes(fields_[size_t(n)]->getSize());
    for (size_t i = 0; i < bytes.size() && i < 8; ++i)
        bytes[i] = uint8_t(value >> (8 * i));
    put(record, field, bytes);
}

bool FakeEventClass::queryEventSource(uint32_t query, void* argument) {
    auto* request = static_cast<YOL::v1::StateQuery*>(argument);
    if (query == YOL::v1::kStateQuery) ++stateQueries;
    if (query != YOL::v1::kStateQuery || !request || !request->callback || state.empty()) return true;
    request->callback(request->userData, this, state.data());
    return false;
}

void FakeEventClass::fire(const std::vector<uint8_t>& record) {
    const auto calls = callbacks_; // a callback may change the list
    for (const auto& c : calls)
        c.first(c.second, this, record.data());
}

FakeEventField& FakeTraceSource::addField(const std::string& name, uint32_t type, uint16_t size,
                                          uint16_t maxSize) {
    fields_.emplace_back(new FakeEventField(this, int32_t(fields_.size()), name, type, size, maxSize));
    return *fields_.back();
}

void FakeTraceSource::addStandardFields() {
    addField("u32", 0, 4).description = "an unsigned word";
    addField("i1", 1, 1);
    addField("i2", 1, 2);
    addField("i3", 1, 3);
    addField("flag", 2, 1);
    FakeEventField& mode = addField("mode", 3, 4);
    mode.description = "the mode";
    mode.enums = {{0, "off"}, {1, "on"}, {0xFFFFFFFFu, "all"}};
    addField("f4", 4, 4);
    addField("f8", 4, 8);
    addField("text", 5, 0, 16);
    addField("blob", 0, 0, 16);
    addField("odd", 6, 4);
    addField("u16", 0, 2);
}

const YOL::v1::EventFieldType* FakeTraceSource::getField(int32_t index) const {
    return index >= 0 && size_t(index) < fields_.size() ? fields_[size_t(index)].get() : nullptr;
}

const YOL::v1::EventFieldType* FakeTraceSource::getFieldByName(const char* name) const {
    for (const auto& f : fields_)
        if (name && f->getName() == std::string(name)) return f.get();
    return nullptr;
}

YOL::v1::EventClass* FakeTraceSource::createEventClass(uint32_t mask) {
    requestedMasks.push_back(mask);
    if (FakeEventClass* existing = eventClass(mask)) return existing;
    classes_.emplace_back(new FakeEventClass(this, mask));
    return classes_.back().get();
}

FakeEventClass* FakeTraceSource::eventClass(uint32_t mask) const {
    for (const auto& c : classes_)
        if (c->getMask() == mask) return c.get();
    return nullptr;
}

} // namespace vltest
