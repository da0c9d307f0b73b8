#include "framework/trace/ostream_bypass_trace_consumer.h"

#include "framework/trace/event_source.h"
#include "framework/util/environment.h"

#include <algorithm>
#include <cstdlib>
#include <ios>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs {

namespace {

struct SourceRecord {
    vk::EventSourceBase* source;
    bool noFields = true;
    std::string name;
    std::vector<std::string> prefixes;
    uint64_t enumMask = 0;
};

void removeAll(std::string& text, const std::string& piece) {
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at))
        text.erase(at, piece.size());
}

class Consumer : public OstreamBypassTraceConsumer {
public:
    Consumer(std::ostream* stream, const Config& config)
        : stream_(stream), detachOnDestroy_(config.detachOnDestroy), format_(config.format) {
        std::string text;
        if (VLEnvironmentVariables::try_get_env("VELORA_SHOW_HIDDEN_TRACE_SOURCES", text, true))
            showHidden_ = std::strtol(text.c_str(), nullptr, 0) != 0;
    }

    ~Consumer() override {
        if (detachOnDestroy_)
            detachAllSources();
    }

    void detachAllSources() override {
        while (!sources_.empty()) {
            vk::EventSourceBase* s = sources_.back();
            s->setBypassConsumer(nullptr, nullptr, false); // comes back as unregisterSource
            if (!sources_.empty() && sources_.back() == s)
                forget(s, nullptr);
        }
    }

    void putBool(void* cookie, uint32_t field, bool value) override {
        if (const std::string* p = prefix(cookie, field))
            *stream_ << *p << (value ? "Y" : "N");
    }
    void putChar(void* k, uint32_t f, char v) override { number(k, f, static_cast<uint64_t>(static_cast<int64_t>(v))); }
    void putSignedChar(void* k, uint32_t f, signed char v) override {
        number(k, f, static_cast<uint64_t>(static_cast<int64_t>(v)));
    }
    void putUnsignedChar(void* k, uint32_t f, unsigned char v) override { number(k, f, v); }
    void putShort(void* k, uint32_t f, short v) override { number(k, f, static_cast<uint64_t>(static_cast<int64_t>(v))); }
    void putUnsignedShort(void* k, uint32_t f, unsigned short v) override { number(k, f, v); }
    void putInt(void* k, uint32_t f, int v) override { number(k, f, static_cast<uint64_t>(static_cast<int64_t>(v))); }
    void putUnsignedInt(void* k, uint32_t f, unsigned int v) override { number(k, f, v); }
    void putLong(void* k, uint32_t f, long v) override { number(k, f, static_cast<uint64_t>(v)); }
    void putUnsignedLong(void* k, uint32_t f, unsigned long v) override { number(k, f, v); }
    void putLongLong(void* k, uint32_t f, long long v) override { number(k, f, static_cast<uint64_t>(v)); }
    void putUnsignedLongLong(void* k, uint32_t f, unsigned long long v) override { number(k, f, v); }
    void putEnum(void* k, uint32_t f, uint64_t v, uint32_t) override { number(k, f, v); }

    void putBytes(void* cookie, uint32_t field, const uint8_t* data, uint32_t count) override {
        auto* r = static_cast<SourceRecord*>(cookie);
        if (!stream_ || !r || !prefix(cookie, field))
            return;
        std::ostream& out = *stream_;
        const std::ios_base::fmtflags flags = out.flags();
        const std::streamsize width = out.width();
        const char fill = out.fill();
        if (field == 0)
            out << r->name << ":";
        const YOL::v1::EventFieldType* f = r->source->getField(static_cast<int32_t>(field));
        out << ' ' << (f && f->getName() ? f->getName() : "") << '[' << std::dec << count << "]: " << std::hex;
        static const char digits[] = "0123456789abcdef";
        for (uint32_t i = 0; i < count && data; ++i) {
            if (i)
                out << ':';
            out << digits[data[i] >> 4] << digits[data[i] & 15];
        }
        out.fill(fill);
        out.width(width);
        out.flags(flags);
    }

    void putString(void* cookie, uint32_t field, const char* text) override {
        if (const std::string* p = prefix(cookie, field)) {
            *stream_ << *p;
            if (text)
                *stream_ << text;
        }
    }

    void putPointer(void* cookie, uint32_t field, const void* pointer) override {
        if (const std::string* p = prefix(cookie, field))
            *stream_ << *p << pointer;
    }

    void endEvent(void* cookie) override {
        auto* r = static_cast<SourceRecord*>(cookie);
        if (!stream_ || !r)
            return;
        if (r->noFields && !r->prefixes.empty())
            *stream_ << r->prefixes[0];
        if (inEvent_) {
            stream_->fill(savedFill_);
            stream_->width(savedWidth_);
            stream_->flags(savedFlags_);
            inEvent_ = false;
        }
        *stream_ << '\n';
        stream_->flush();
    }

    void registerSource(vk::EventSourceBase* source) override {
        if (!source)
            return;
        auto record = std::make_unique<SourceRecord>();
        record->source = source;
        SourceRecord* r = record.get();
        if (!stream_) {
            keep(source, std::move(record));
            source->setBypassConsumer(this, r, false);
            return;
        }
        keep(source, std::move(record));
        source->setBypassConsumer(this, r, true);
        const uint32_t n = source->getNumFields();
        r->noFields = n == 0;
        r->name = vk::EventSourceBase::getBypassDisplayName(source);
        if (format_ == 1)
            removeAll(r->name, "<UNKNOWN COMPONENT>.");
        if (n == 0) {
            r->prefixes.push_back(r->name + ": ");
            return;
        }
        for (uint32_t i = 0; i < n; ++i) {
            const YOL::v1::EventFieldType* f = source->getField(static_cast<int32_t>(i));
            std::string p = i == 0 ? r->name + ": " : std::string(" ");
            p += f->getName() ? f->getName() : "";
            p += ": ";
            r->prefixes.push_back(p);
            if (format_ == 1 && f->getNumEnumElements() > 0)
                r->enumMask |= uint64_t(1) << (i % 64);
        }
    }

    void unregisterSource(vk::EventSourceBase* source, void* cookie) override { forget(source, cookie); }

    void addSource(vk::EventSourceBase* source) override {
        if (!source)
            return;
        source->setBypassConsumer(this, nullptr, true);
        if (std::find(sources_.begin(), sources_.end(), source) == sources_.end())
            sources_.push_back(source);
    }

    void addHiddenSource(vk::EventSourceBase* source) override {
        if (showHidden_)
            addSource(source);
    }

private:
    void keep(vk::EventSourceBase* source, std::unique_ptr<SourceRecord> record) {
        if (std::find(sources_.begin(), sources_.end(), source) == sources_.end())
            sources_.push_back(source);
        records_[source] = std::move(record); // a source registering again gets a fresh record
    }

    void forget(vk::EventSourceBase* source, void* cookie) {
        sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
        auto it = records_.find(source);
        if (it != records_.end() && (cookie == nullptr || it->second.get() == cookie))
            records_.erase(it);
    }

    // The prefix of a field, or null when nothing is to be printed for it.
    const std::string* prefix(void* cookie, uint32_t field) const {
        auto* r = static_cast<SourceRecord*>(cookie);
        if (!stream_ || !r || field >= r->prefixes.size())
            return nullptr;
        return &r->prefixes[field];
    }

    void number(void* cookie, uint32_t field, uint64_t value) {
        if (format_ != 0 && format_ != 1)
            return;
        const std::string* p = prefix(cookie, field);
        if (!p)
            return;
        auto* r = static_cast<SourceRecord*>(cookie);
        std::ostream& out = *stream_;
        if (!inEvent_) {
            savedFlags_ = out.flags();
            savedWidth_ = out.width();
            savedFill_ = out.fill();
            inEvent_ = true;
        }
        out << *p;
        if (format_ == 1 && (r->enumMask & (uint64_t(1) << (field % 64)))) {
            const YOL::v1::EventFieldType* f = r->source->getField(static_cast<int32_t>(field));
            const char* label = f ? f->lookupEnumValue(static_cast<uint32_t>(value)) : nullptr;
            if (label) {
                out << label;
                return;
            }
            out << '?';
        }
        out << "0x" << std::hex << std::noshowbase << value;
    }

    std::vector<vk::EventSourceBase*> sources_;
    std::map<vk::EventSourceBase*, std::unique_ptr<SourceRecord>> records_;
    std::ostream* stream_;
    bool detachOnDestroy_;
    bool inEvent_ = false;
    std::ios_base::fmtflags savedFlags_{};
    std::streamsize savedWidth_ = 0;
    char savedFill_ = ' ';
    int32_t format_;
    bool showHidden_ = false;
};

} // namespace

OstreamBypassTraceConsumer* OstreamBypassTraceConsumer::create(std::ostream* stream, const Config& config) {
    return new Consumer(stream, config);
}

} // namespace fs
