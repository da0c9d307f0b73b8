#include "plugins/itrace/bervix_gicv3.h"

#include "plugins/itrace/bervix_event_parts.h"

#include <cstring>
#include <deque>
#include <initializer_list>

namespace bervix {

// Unity builds join this file with others: its helpers keep a namespace of their own.
namespace gicv3_table {

using W = GicWidth;
using L = GicLine;
using G = GicGroup;

// The register fields, in list order; the formatters read them by these positions.
enum { kValue, kRegName, kBanked, kA3, kA2, kA1, kA0 };

// The blocks whose memory-mapped accesses are traced; the source names append the access.
const char* const kBlocks[] = {"GICv3_Distributor.",
                               "GICv3_Redistributor.",
                               "GICv3_CPUInterface.cpu.",
                               "GICv3_CPUInterface.hyp.",
                               "GICv3_CPUInterface.virtual.",
                               "GICv3_ITS.",
                               "GICv3_"};

// clang-format off
// Every source but the memory-mapped accesses, which are made from kBlocks.
const GicRow kSourceRows[] = {
    {"GICv3_RegUpdated32", G::kWrites, L::kUpdate, "R", {{"VALUE", W::k32}, {"REG_NAME", W::kText}}},
    {"GICv3_RegUpdated64", G::kWrites, L::kUpdate, "R", {{"VALUE", W::k64}, {"REG_NAME", W::kText}}},
    {"GICv3_LPI_PendingUpdate", G::kPending, L::kPending, "", {{"INTERRUPT_ID", W::k32}, {"SETnCLEAR", W::kBool}}},
    {"GICv3_VLPI_PendingUpdate", G::kPending, L::kPending, "V",
     {{"INTERRUPT_ID", W::k32}, {"VPTADDR", W::k64}, {"SETnCLEAR", W::kBool}}},
#define VL_COMMS(source, group, direction) \
    {source, group, L::kComms, direction, {{"COMMAND", W::k8}, {"DATA_LENGTH", W::k8}, {"DATA", W::kBytes}}}
    VL_COMMS("GICv3_CPUInterface_Comms_Send", G::kCpuComms, "SEND"),
    VL_COMMS("GICv3_CPUInterface_Comms_Receive", G::kCpuComms, "RECV"),
    VL_COMMS("GICv3_Redistributor_Comms_SendBelow", G::kRedistributorComms, "SEND"),
    VL_COMMS("GICv3_Redistributor_Comms_ReceiveBelow", G::kRedistributorComms, "RECV"),
#undef VL_COMMS
#define VL_ITS(source, line, head, ...) {source, G::kIts, line, head, {__VA_ARGS__}}
#define VL_EXEC(command, ...) VL_ITS("GICv3_CommandStart_" command, L::kItems, "EXEC " command, __VA_ARGS__)
    VL_EXEC("MOVI", {"DEVICE", W::k32}, {"ID", W::k32}, {"COLLECTION", W::k16}),
    VL_EXEC("INT", {"DEVICE", W::k32}, {"ID", W::k32}),
    VL_EXEC("CLEAR", {"DEVICE", W::k32}, {"ID", W::k32}),
    VL_EXEC("SYNC", {"TARGET", W::k64}),
    VL_EXEC("MAPD", {"VALID", W::kBool}, {"DEVICE", W::k32}, {"ITT_ADDRESS", W::k64}, {"SIZE", W::k8}),
    VL_EXEC("MAPC", {"VALID", W::kBool}, {"COLLECTION", W::k16}, {"TARGET", W::k64}),
    VL_EXEC("MAPI", {"DEVICE", W::k32}, {"ID", W::k32}, {"COLLECTION", W::k16}),
    VL_EXEC("MAPVI", {"DEVICE", W::k32}, {"ID", W::k32}, {"PHYSICAL_ID", W::k32}, {"COLLECTION", W::k16}),
    VL_EXEC("INV", {"DEVICE", W::k32}, {"ID", W::k32}),
    VL_EXEC("INVALL", {"COLLECTION", W::k16}),
    VL_EXEC("MOVALL", {"SOURCE", W::k64}, {"TARGET", W::k64}),
    VL_EXEC("DISCARD", {"DEVICE", W::k32}, {"ID", W::k32}),
    VL_EXEC("VMAPP", {"VALID", W::kBool}, {"VCPU", W::k16}, {"TARGET_ADDRESS", W::k64}, {"VPT_ADDRESS", W::k64},
            {"SIZE", W::k8}),
    VL_EXEC("VMAPI", {"DEVICE", W::k16}, {"VCPU", W::k16}, {"ID", W::k32}, {"PHYSICAL_ID", W::k32}),
    VL_EXEC("VMAPVI", {"DEVICE", W::k16}, {"VCPU", W::k16}, {"ID", W::k32}, {"VIRTUAL_ID", W::k32},
            {"PHYSICAL_ID", W::k32}),
    VL_EXEC("VMOVI", {"DEVICE", W::k16}, {"VCPU", W::k16}, {"ID", W::k32}, {"PHYSICAL_ID", W::k32}),
    VL_EXEC("VMOVP", {"VCPU", W::k16}, {"TARGET_ADDRESS", W::k64}, {"SEQUENCE_NUM", W::k16}, {"ITS_LIST", W::k16}),
    VL_EXEC("VINVALL", {"VCPU", W::k16}),
    VL_EXEC("VSYNC", {"VCPU", W::k16}),
#undef VL_EXEC
    VL_ITS("GICv3_CommandComplete", L::kCompletion, "EXEC_END", {"COMMAND_TYPE", W::kEnum}, {"ERROR", W::kEnum},
           {"SUCCESS", W::kBool}),
    VL_ITS("GICv3_TableWalk_Device", L::kItems, "TABLE_RD DEVICE", {"DEVICE_ID", W::k32}, {"ITT_ADDRESS", W::k64},
           {"INTERRUPT_BITS", W::k8}),
    VL_ITS("GICv3_TableWalk_VCPU", L::kItems, "TABLE_RD VCPU", {"VCPU", W::k16}, {"TARGET", W::k64},
           {"VPT_ADDRESS", W::k64}, {"VINTERRUPT_BITS", W::k8}),
    VL_ITS("GICv3_TableWalk_ITT", L::kItems, "TABLE_RD ITT", {"ITT_ADDRESS", W::k64}, {"ID", W::k32},
           {"PHYSICAL_ID", W::k32}, {"COLLECTION_ID", W::k16}),
    VL_ITS("GICv3_TableWalk_ITT_VLPI", L::kItems, "TABLE_RD ITT_VLPI", {"ITT_ADDRESS", W::k64}, {"ID", W::k32},
           {"PHYSICAL_ID", W::k32}, {"VCPU", W::k16}),
    VL_ITS("GICv3_TableWalk_Collection", L::kItems, "TABLE_RD COLLECTION", {"ID", W::k64}, {"TARGET", W::k64}),
    VL_ITS("ArchMsg.Warning.GICv3_InvalidTargetAddress", L::kItems, "INVALID", {"PROCESSOR_NUM", W::k64}),
    VL_ITS("GICv3_TableWalk_DeviceInvalid", L::kFault, "TABLE_RD", {"DEVICE_ID", W::k32}),
    VL_ITS("GICv3_TableWalk_ITTInvalid", L::kFault, "TABLE_RD ITT", {"ITT_ADDRESS", W::k64}, {"ID", W::k32}),
    VL_ITS("GICv3_TableWalk_CollectionInvalid", L::kFault, "TABLE_RD COLLECTION", {"ID", W::k16}),
    VL_ITS("GICv3_CommandDecode", L::kDecode, "DECODE", {"OFFSET", W::k32}, {"DATA_0", W::k64}, {"DATA_1", W::k64},
           {"DATA_2", W::k64}, {"DATA_3", W::k64}, {"VALID", W::kBool}, {"COMMAND_NAME", W::kText}),
    VL_ITS("GICv3_MAPDMap", L::kItems, "TABLE_WR DEVICE_MAP", {"DEVICE_ID", W::k32}, {"ITT_ADDRESS", W::k64},
           {"INTERRUPT_BITS", W::k8}),
    VL_ITS("GICv3_VMAPP_Map", L::kItems, "TABLE_WR VCPU_MAP", {"VCPU", W::k16}, {"TARGET_ADDRESS", W::k64},
           {"VPT_ADDRESS", W::k64}),
    VL_ITS("GICv3_VMAPP_Unmap", L::kItems, "TABLE_WR VCPU_UNMAP", {"VCPU", W::k16}),
    VL_ITS("GICv3_MAPDUnmap", L::kItems, "TABLE_WR DEVICE_UNMAP", {"DEVICE_ID", W::k32}),
    // The collection lines name their fields ID and TARGET.
    VL_ITS("GICv3_MAPCMap", L::kItems, "TABLE_WR COLLECTION_MAP", {"COLLECTION_ID", W::k16, "ID"},
           {"ADDRESS", W::k64, "TARGET"}),
    VL_ITS("GICv3_MAPCMapMonolithic", L::kItems, "TABLE_WR COLLECTION_MAP", {"COLLECTION_ID", W::k16, "ID"},
           {"PROC_NUM", W::k32As64, "TARGET"}),
    VL_ITS("GICv3_MAPCUnmap", L::kItems, "TABLE_WR COLLECTION_UNMAP", {"COLLECTION_ID", W::k16, "ID"}),
    VL_ITS("GICv3_VMAPI", L::kItems, "TABLE_WR ITT_VMAP", {"DEVICE_ID", W::k32}, {"ITT_ADDRESS", W::k64},
           {"ID", W::k32}, {"PHYSICAL_ID", W::k32}, {"VIRTUAL_ID", W::k32}, {"VCPU", W::k16}),
    VL_ITS("GICv3_VMOVI", L::kItems, "TABLE_WR ITT_VREMAP", {"DEVICE_ID", W::k32}, {"ID", W::k32},
           {"VIRTUAL_ID", W::k32}, {"PHYSICAL_ID", W::k32}, {"OLD_VCPU", W::k16}, {"NEW_VCPU", W::k16},
           {"MOVE_REQUIRED", W::kBool}),
    VL_ITS("GICv3_MAPI", L::kItems, "TABLE_WR ITT_MAP", {"DEVICE_ID", W::k32}, {"ITT_ADDRESS", W::k64},
           {"ID", W::k32}, {"PHYSICAL_ID", W::k32}, {"COLLECTION_ID", W::k16}),
    VL_ITS("GICv3_DISCARD", L::kItems, "TABLE_WR ITT_UNMAP", {"DEVICE_ID", W::k32}, {"ITT_ADDRESS", W::k64},
           {"ID", W::k32}),
    VL_ITS("GICv3_MOVI", L::kItems, "TABLE_WR ITT_REMAP", {"DEVICE_ID", W::k32}, {"ITT_ADDRESS", W::k64},
           {"ID", W::k32}, {"PHYSICAL_ID", W::k32}, {"OLD_COLLECTION_ID", W::k16}, {"NEW_COLLECTION_ID", W::k16},
           {"MOVE_REQUIRED", W::kBool}),
    // The last field names the flag; its name is the line's last word when it is set.
    VL_ITS("GICv3_ITS_TranslationStart", L::kTranslation, "TRANSLATE", {"DEVICE_ID", W::k32, "DeviceID"},
           {"EVENT_ID", W::k32, "EventID"}, {"START", W::kBool}),
    VL_ITS("GICv3_ITS_TranslationStatus", L::kTranslation, "TRANSLATE", {"DEVICE_ID", W::k32, "DeviceID"},
           {"EVENT_ID", W::k32, "EventID"}, {"SUCCESS", W::kBool}),
#undef VL_ITS
};
// clang-format on

std::unique_ptr<SimpleTraceFieldBase> makeItem(GicWidth width) {
    switch (width) {
    case W::k8:
        return std::make_unique<SimpleTraceField<uint8_t>>();
    case W::k16:
        return std::make_unique<SimpleTraceField<uint16_t>>();
    case W::k32:
        return std::make_unique<SimpleTraceField<uint32_t>>();
    case W::k64:
    case W::k32As64:
        return std::make_unique<SimpleTraceField<uint64_t>>();
    case W::kBool:
        return std::make_unique<SimpleTraceField<bool>>();
    case W::kEnum:
        return std::make_unique<SimpleTraceField<EnumField>>();
    case W::kText:
    case W::kBytes:
        break;
    }
    return nullptr;
}

// The bytes a field is read with: its width, or fewer when the source's field is narrower.
uint16_t readSize(GicWidth width, const FieldAt& at) {
    uint16_t bytes = 8;
    switch (width) {
    case W::k8:
    case W::kBool:
        bytes = 1;
        break;
    case W::k16:
        bytes = 2;
        break;
    case W::k32:
    case W::k32As64:
    case W::kEnum:
        bytes = 4;
        break;
    default:
        break;
    }
    return at.size < bytes ? at.size : bytes;
}

// A text field up to its NUL, never beyond its stored bytes.
void appendText(TraceTextBuffer& out, const RecordFields& at, const uint8_t* record, size_t n) {
    uint16_t length = 0;
    const uint8_t* bytes = at.bytes(record, n, &length);
    if (!bytes) return;
    const void* nul = std::memchr(bytes, 0, length);
    out.appendBytes(bytes, nul ? uint64_t(static_cast<const uint8_t*>(nul) - bytes) : length);
}

} // namespace gicv3_table

size_t GicRow::count() const {
    size_t n = 0;
    while (n < kGicMaxFields && fields[n].name)
        ++n;
    return n;
}

const std::vector<GicRow>& gicRows() {
    static const std::vector<GicRow> rows = [] {
        static std::deque<std::string> names; // the made source names, kept for the rows
        std::vector<GicRow> made;
        const struct {
            const char* access;
            GicGroup group;
            const char* head;
        } kAccesses[] = {{"MemoryMapped_Write", GicGroup::kWrites, "R"},
                         {"MemoryMapped_Read", GicGroup::kReads, "RR"}};
        for (const auto& access : kAccesses)
            for (const char* width : {"", "64"})
                for (const char* block : gicv3_table::kBlocks) {
                    names.push_back(std::string(block) + access.access + width);
                    const GicWidth value = *width ? GicWidth::k64 : GicWidth::k32;
                    const char* updated = access.group == GicGroup::kWrites ? "UPDATED_VALUE" : nullptr;
                    made.push_back({names.back().c_str(),
                                    access.group,
                                    GicLine::kRegister,
                                    access.head,
                                    {{"VALUE", value, nullptr, updated},
                                     {"REG_NAME", GicWidth::kText},
                                     {"BANKED", GicWidth::k8},
                                     {"A3", GicWidth::k8},
                                     {"A2", GicWidth::k8},
                                     {"A1", GicWidth::k8},
                                     {"A0", GicWidth::k8}}});
                }
        made.insert(made.end(), std::begin(gicv3_table::kSourceRows), std::end(gicv3_table::kSourceRows));
        return made;
    }();
    return rows;
}

GICv3Part::GICv3Part(PerComponent* tracer, const std::string& name) : Part(tracer) {
    name_ = name.empty() ? std::string() : name + " ";
}

GICv3Part::~GICv3Part() = default;

GICv3Part::Source& GICv3Part::bind(const GicRow& row, const YOL::v1::EventClass* eventClass,
                                   bool updatedValues) {
    sources_.push_back(std::make_unique<Source>());
    Source& source = *sources_.back();
    source.part = this;
    source.row = &row;
    const size_t count = row.count();
    const char* names[kGicMaxFields];
    for (size_t n = 0; n < count; ++n)
        names[n] = updatedValues && row.fields[n].updated ? row.fields[n].updated : row.fields[n].name;
    source.at.bind(eventClass, names, count);
    const YOL::v1::TraceSource* traceSource = eventClass ? eventClass->getEventSource() : nullptr;
    for (size_t n = 0; n < count; ++n) {
        std::unique_ptr<SimpleTraceFieldBase> item = gicv3_table::makeItem(row.fields[n].width);
        if (item && source.at.has(n)) {
            item->offset = int64_t(source.at[n].offset);
            item->size = gicv3_table::readSize(row.fields[n].width, source.at[n]);
            item->init(traceSource, names[n]);
        }
        source.items.push_back(std::move(item));
    }
    if (row.line == GicLine::kComms && traceSource)
        source.commands = byteEnumNames(traceSource->getFieldByName("COMMAND"));
    return source;
}

void GICv3Part::appendItems(TraceTextBuffer& out, const Source& source, const uint8_t* record,
                            size_t count) const {
    for (size_t n = 0; n < count; ++n) {
        const GicField& field = source.row->fields[n];
        out.appendLabel(field.label ? field.label : field.name);
        if (source.items[n] && source.items[n]->offset >= 0) source.items[n]->write(out, record);
    }
}

void GICv3Part::record(const Source& source, const uint8_t* record) {
    const GicRow& row = *source.row;
    const RecordFields& at = source.at;
    TraceTextBuffer& out = lines_.text();
    const auto value = [&](size_t n) {
        const uint64_t read = at.value(record, n);
        return row.fields[n].width == GicWidth::k32 ? read & 0xffffffffu : read;
    };
    switch (row.line) {
    case GicLine::kRegister:
        out.appendText(row.head).appendChar(' ');
        if (value(gicv3_table::kBanked) & 0xff) {
            out.appendText("rd_");
            for (size_t n : {gicv3_table::kA3, gicv3_table::kA2, gicv3_table::kA1, gicv3_table::kA0})
                out.appendDecimalByte(uint32_t(value(n))).appendChar(n == gicv3_table::kA0 ? '.' : '_');
        }
        gicv3_table::appendText(out, at, record, gicv3_table::kRegName);
        out.appendChar(' ');
        if (row.fields[gicv3_table::kValue].width == GicWidth::k64)
            out.appendBareHex32(uint32_t(value(gicv3_table::kValue) >> 32)).appendChar(':');
        out.appendBareHex32(uint32_t(value(gicv3_table::kValue)));
        break;
    case GicLine::kUpdate:
        out.appendText(row.head).appendChar(' ');
        gicv3_table::appendText(out, at, record, 1);
        out.appendChar(' ');
        if (row.fields[0].width == GicWidth::k64)
            out.appendBareHex64(value(0));
        else
            out.appendBareHex32(uint32_t(value(0)));
        break;
    case GicLine::kPending: {
        const size_t set = row.count() - 1;
        out.appendText(row.head).appendText(value(set) & 0xff ? "SETPEND 0x" : "CLRPEND 0x");
        out.appendBareHex32(uint32_t(value(0)));
        if (set == 2) out.appendText(" VPT_ADDR 0x").appendBareHex64(value(1));
        break;
    }
    case GicLine::kComms: {
        const uint8_t code = uint8_t(value(0));
        out.appendText(row.head).appendChar(' ').appendDecimalByte(uint32_t(value(1))).appendChar(' ');
        const auto name = source.commands.find(code);
        if (name != source.commands.end()) {
            out.appendBytes(name->second.data(), name->second.size());
        } else {
            out.appendText("UNKNOWN_COMMAND_0x");
            appendHexDigits(out, code, code < 0x10 ? 1 : 2);
        }
        out.appendChar(' ');
        uint16_t length = 0;
        const uint8_t* data = at.bytes(record, 2, &length);
        for (uint16_t n = 0; data && n < length; ++n) {
            if (n) out.appendChar(':');
            appendHexDigits(out, data[n], 2);
        }
        break;
    }
    case GicLine::kItems:
    case GicLine::kFault:
        out.appendText(row.head);
        appendItems(out, source, record, row.count());
        if (row.line == GicLine::kFault) out.appendText(" FAULT");
        break;
    case GicLine::kCompletion:
        out.appendText(row.head).appendChar(' ');
        if (source.items[0]) source.items[0]->write(out, record);
        if (value(2) & 0xff) {
            out.appendText(" SUCCESS");
        } else {
            out.appendText(" ERROR ");
            if (source.items[1]) source.items[1]->write(out, record);
        }
        break;
    case GicLine::kDecode:
        out.appendText(row.head).appendText(" 0x").appendBareHex32(uint32_t(value(0))).appendChar(' ');
        for (size_t n = 1; n <= 4; ++n) {
            if (n > 1) out.appendChar(':');
            out.appendBareHex64(value(n));
        }
        out.appendChar(' ');
        gicv3_table::appendText(out, at, record, 6);
        out.appendText(value(5) & 0xff ? " SUCCESS" : " ERROR");
        break;
    case GicLine::kTranslation: {
        const size_t flag = row.count() - 1;
        out.appendText(row.head);
        appendItems(out, source, record, flag);
        out.appendChar(' ').appendText(value(flag) & 0xff ? row.fields[flag].name : "IGNORED");
        break;
    }
    }
    lines_.endLine();
}

} // namespace bervix

// ---- the tracer

using PerComponentGICv3 = BervixTraceV8::PerComponentGICv3;

PerComponentGICv3::PerComponentGICv3(BervixTrace* trace, YOL::v1::ComponentTraceInterface* componentTrace,
                                     const std::string& coreShortName, const bervix::OutputHandle& output,
                                     std::string name, std::string typeName)
    : PerComponent(trace, componentTrace, coreShortName, output), name_(std::move(name)),
      typeName_(std::move(typeName)) {}

PerComponentGICv3::~PerComponentGICv3() = default;

void PerComponentGICv3::emitParts(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) {
    if (part_) part_->emit(batch, timestamp, unit);
}

void PerComponentGICv3::clearParts() {
    if (part_) part_->clear();
}

namespace {

// Outside the window the event is dropped; a completion ends a step of the trace.
void onGicEvent(void* user, const YOL::v1::EventClass*, const uint8_t* record) {
    const auto& source = *static_cast<const bervix::GICv3Part::Source*>(user);
    BervixTrace::PerComponent& tracer = *source.part->tracer();
    BervixTrace& trace = *tracer.trace();
    if (!tracer.insideWindowNow()) return;
    source.part->record(source, record);
    tracer.printNow();
    if (source.row->line == bervix::GicLine::kCompletion) trace.endQuantum();
}

} // namespace

bool PerComponentGICv3::subscribeGroup(bervix::GicGroup group) {
    if (!part_) part_ = std::make_unique<bervix::GICv3Part>(this, name_);
    YOL::v1::ComponentTraceInterface* component = componentTrace();
    const bool updated = trace()->flag(bervix::kUpdatedRegisters);
    bool made = true;
    for (const bervix::GicRow& row : bervix::gicRows()) {
        if (row.group != group || !component || !component->getTraceSource(row.source)) continue;
        FieldDescriptor fields[bervix::kGicMaxFields];
        const size_t count = row.count();
        for (size_t n = 0; n < count; ++n)
            fields[n] = {row.fields[n].name, false, row.fields[n].updated};
        YOL::v1::EventClass* eventClass = nullptr;
        if (!subscribe(row.source, fields, count, true, &eventClass) || !eventClass) {
            made = false;
            continue;
        }
        addSubscription(eventClass, &onGicEvent, &part_->bind(row, eventClass, updated));
    }
    return made;
}

bool PerComponentGICv3::traceRegisterWrites() {
    return subscribeGroup(bervix::GicGroup::kWrites);
}

bool PerComponentGICv3::traceRegisterReads() {
    return subscribeGroup(bervix::GicGroup::kReads);
}

bool PerComponentGICv3::traceCpuInterfaceComms() {
    return subscribeGroup(bervix::GicGroup::kCpuComms);
}

bool PerComponentGICv3::traceRedistributorComms() {
    return subscribeGroup(bervix::GicGroup::kRedistributorComms);
}

bool PerComponentGICv3::traceLpiPendingUpdates() {
    return subscribeGroup(bervix::GicGroup::kPending);
}

bool PerComponentGICv3::traceItsCommands() {
    return subscribeGroup(bervix::GicGroup::kIts);
}
