#include "debug/rebo_remote/rebo_server.h"

#include "debug/rebo_remote/tcpip_connection.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ruravi {

namespace {

constexpr size_t kReplySpace = 256;
constexpr uint32_t kEnvelopeWord = REBO_MSG_ENVELOPE;

} // namespace

// ---- Disassembler result collector ----------------------------------------------------------------

void REBOServerDisassemblerCB::ReceiveModeName(uint32_t modeId, const char* name) {
    ++receivedCount;
    modeIds.push_back(modeId);
    modeNames.emplace_back(name ? name : "");
}

void REBOServerDisassemblerCB::ReceiveSourceReference(const REBOAddr_t& address, const char* file, uint32_t line) {
    ++receivedCount;
    sourceAddress = address;
    sourceFile = file ? file : "";
    sourceLine = line;
}

void REBOServerDisassemblerCB::ReceiveDisassembly(const REBOAddr_t& address, const char* opcodeText,
                                                  const char* text) {
    ++receivedCount;
    addresses.push_back(address);
    opcodes.emplace_back(opcodeText ? opcodeText : "");
    disassembly.emplace_back(text ? text : "");
}

// ---- Server object --------------------------------------------------------------------------------

REBOServer::REBOServer(IResponseReceiver* responder, ICallSender* callSender)
    : responder_(responder), callSender_(callSender), interfaceRegistry_("ruravi::REBOServer", true) {
    marshaller_.setVersion(protocolVersion_);
    interfaceRegistry_.RegisterInterface(REBOCallbackObj::kInterfaceName, 0, static_cast<REBOCallbackObj*>(this));
    interfaceRegistry_.RegisterInterface(REBOProfilingCallbacks::kInterfaceName, 0,
                                         static_cast<REBOProfilingCallbacks*>(this));
    interfaceRegistry_.RegisterInterface(REBOErrorCallback::kInterfaceName, 0, static_cast<REBOErrorCallback*>(this));
    interfaceRegistry_.RegisterInterface(REBOSimulationCallback::kInterfaceName, 0,
                                         static_cast<REBOSimulationCallback*>(this));
}

REBOServer::~REBOServer() {
    // A killed simulation is not called again.
    if (simulationSelected_ && simulation_) simulation_->RemoveCallbackObject(this);
    // Objects still listed belong to channels that never closed; nobody else frees them.
    std::lock_guard<std::mutex> lock(callbackMutex_);
    for (auto* c : callbacks_)
        delete c;
    for (auto* c : errorCallbacks_)
        delete c;
    for (auto* c : simulationCallbacks_)
        delete c;
}

void REBOServer::setExecutor(REBOServerExecutor executor) {
    executor_ = std::move(executor);
}

void REBOServer::runOn(Runs runs, const std::function<void()>& work) {
    if (runs == Runs::Simulation && executor_)
        executor_(work);
    else
        work();
}

CAInterface* REBOServer::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    return interfaceRegistry_.ObtainInterface(ifName, minRev, actualRev);
}

REBODisassembler* REBOServer::getDisassembler() {
    return target_ ? target_->REBOGetDisassembler() : nullptr;
}

// ---- Request dispatch -----------------------------------------------------------------------------

REBOWriter& REBOServer::Request::begin(const REBOMarshaller& m, size_t extra) {
    reply.assign(extra + kReplySpace, 0);
    writer = REBOWriter(reply.data(), reply.size());
    if (header.sequenced) m.encodeEnvelope(writer, header.sequence);
    m.encodeHeader(writer, REBO_MSG_CALL, header.id);
    return writer;
}

void REBOServer::send(const Request& request) {
    if (!responder_ || !request.writer.ok()) return;
    responder_->sendResponse(REBOMessage{uint32_t(request.writer.position()), request.reply.data(), request.channel});
}

void REBOServer::sendStatus(Request& request, int32_t status) {
    marshaller_.encodeStatus(request.begin(marshaller_), status);
    send(request);
}

void REBOServer::handleRequest(const REBOMessage& message) {
    Request request{REBOReader(message.bytes, message.size), message.channel, {}, {}};
    REBOReader& r = request.args;
    uint32_t first = 0;
    if (!marshaller_.decodeU32(r, first)) return;
    const bool envelope = message.channel && first == kEnvelopeWord &&
                          REBOMarshaller::versionHas(uint32_t(message.channel->getVersion()),
                                                     REBOVersionFeature::Envelope);
    if (envelope) {
        request.header.sequenced = true;
        if (!marshaller_.decodeU32(r, request.header.sequence) || !marshaller_.decodeU32(r, request.header.type))
            return;
    } else {
        request.header.type = first;
    }
    // Without a call type there is nothing a reply could name.
    if (!marshaller_.decodeU32(r, request.header.id)) return;

    const uint32_t callType = request.header.id;
    const DispatchEntry* entry = callType < kCallTypeCount ? &dispatchTable()[callType] : nullptr;
    if (!entry || !entry->handler) return sendStatus(request, REBO_STATUS_UnknownCommand);
    if ((entry->needs == Needs::Target && !target_) || (entry->needs == Needs::Broker && !broker_))
        return sendStatus(request, REBO_STATUS_CmdNotSupported);

    runOn(entry->runs, [&] { entry->handler(*this, request); });
    // A request that ends before its arguments gets status 3 alone; the channel stays open.
    if (!r.ok() && !request.answersShortRequest) return sendStatus(request, REBO_STATUS_IllegalArgument);
    if (!request.reply.empty()) send(request);
}

namespace {

using Request = REBOServer::Request;

// Sizes taken from a request: what one reply frame could carry beside its header and status.
constexpr uint64_t kSizeCap = uint64_t(kREBOMaxFrameSize) - kReplySpace;

// A call with a few scalar arguments that answers its status, and maybe one uint32.  Each letter
// of `layout` is one argument: 'w' a uint32, 'b' a byte taken as a flag.
struct ScalarCall {
    uint32_t id;
    const char* layout;
    bool returnsValue;
    bool onProfiling;
    REBOReturn_t (*call)(REBO* target, REBOProfiling* profiling, const uint32_t* args, uint32_t& value);
};

constexpr ScalarCall kScalarCalls[] = {
    {9, "w", false, false, [](REBO* t, REBOProfiling*, const uint32_t* a, uint32_t&) { return t->REBOBptClear(a[0]); }},
    {10, "ww", false, false,
     [](REBO* t, REBOProfiling*, const uint32_t* a, uint32_t&) {
         return t->REBOBptConfigure(a[0], REBOBptConfigure_t(a[1]));
     }},
    {13, "w", false, false,
     [](REBO* t, REBOProfiling*, const uint32_t* a, uint32_t&) { return t->REBOExecSetMode(a[0]); }},
    {14, "", true, false, [](REBO* t, REBOProfiling*, const uint32_t*, uint32_t& v) { return t->REBOExecGetMode(&v); }},
    {15, "wbb", false, false,
     [](REBO* t, REBOProfiling*, const uint32_t* a, uint32_t&) {
         return t->REBOExecSingleStep(a[0], int8_t(a[1]), int8_t(a[2]));
     }},
    {16, "w", false, false, [](REBO* t, REBOProfiling*, const uint32_t* a, uint32_t&) { return t->REBOExecReset(a[0]); }},
    {17, "", false, false, [](REBO* t, REBOProfiling*, const uint32_t*, uint32_t&) { return t->REBOExecContinue(); }},
    {18, "", false, false, [](REBO* t, REBOProfiling*, const uint32_t*, uint32_t&) { return t->REBOExecStop(); }},
    {20, "ww", false, false,
     [](REBO* t, REBOProfiling*, const uint32_t* a, uint32_t&) { return t->REBOExecAssertException(a[0], a[1]); }},
    {33, "w", false, true,
     [](REBO*, REBOProfiling* p, const uint32_t* a, uint32_t&) { return p->ProfileControl(a[0]); }},
    {34, "www", false, true,
     [](REBO*, REBOProfiling* p, const uint32_t* a, uint32_t&) { return p->ProfileTraceControl(a[0], a[1], a[2]); }},
};

template <class T, bool (REBOMarshaller::*Encode)(REBOWriter&, const T&) const>
bool encodeElement(const REBOMarshaller& m, REBOWriter& w, const void* element) {
    return (m.*Encode)(w, *static_cast<const T*>(element));
}

template <class T, bool (REBOMarshaller::*Encode)(REBOWriter&, T) const>
bool encodeValue(const REBOMarshaller& m, REBOWriter& w, const void* element) {
    return (m.*Encode)(w, *static_cast<const T*>(element));
}

// A call that fills an array the client sized: uint32 arguments (the desired count last), then
// the reply: the profiler's result when there is one, the count, and the elements, with the
// status last or right after the count.
struct ListCall {
    uint32_t id;
    uint8_t argCount;
    bool statusFirst;
    bool onProfiling;
    bool hasResult;
    size_t elementSize;
    REBOReturn_t (*call)(REBO* target, REBOProfiling* profiling, const uint32_t* args, uint32_t* result,
                         uint32_t* actual, void* elements);
    bool (*encode)(const REBOMarshaller& m, REBOWriter& w, const void* element);
};

template <class T> T* as(void* elements) {
    return static_cast<T*>(elements);
}

const ListCall kListCalls[] = {
    {7, 2, false, false, false, sizeof(REBOBptDescription_t),
     [](REBO* t, REBOProfiling*, const uint32_t* a, uint32_t*, uint32_t* n, void* e) {
         return t->REBOBptGetList(a[0], a[1], n, as<REBOBptDescription_t>(e));
     },
     &encodeElement<REBOBptDescription_t, &REBOMarshaller::encodeBptDescription>},
    {11, 2, false, false, false, sizeof(REBOExecMode_t),
     [](REBO* t, REBOProfiling*, const uint32_t* a, uint32_t*, uint32_t* n, void* e) {
         return t->REBOExecGetModes(a[0], a[1], n, as<REBOExecMode_t>(e));
     },
     &encodeElement<REBOExecMode_t, &REBOMarshaller::encodeExecMode>},
    {12, 2, false, false, false, sizeof(REBOResetLevel_t),
     [](REBO* t, REBOProfiling*, const uint32_t* a, uint32_t*, uint32_t* n, void* e) {
         return t->REBOExecGetResetLevels(a[0], a[1], n, as<REBOResetLevel_t>(e));
     },
     &encodeElement<REBOResetLevel_t, &REBOMarshaller::encodeResetLevel>},
    {19, 2, false, false, false, sizeof(REBOExceptionInfo_t),
     [](REBO* t, REBOProfiling*, const uint32_t* a, uint32_t*, uint32_t* n, void* e) {
         return t->REBOExecGetExceptions(a[0], a[1], n, as<REBOExceptionInfo_t>(e));
     },
     &encodeElement<REBOExceptionInfo_t, &REBOMarshaller::encodeException>},
    {21, 2, false, false, false, sizeof(REBOPipeStageInfo_t),
     [](REBO* t, REBOProfiling*, const uint32_t* a, uint32_t*, uint32_t* n, void* e) {
         return t->REBOExecGetPipeStages(a[0], a[1], n, as<REBOPipeStageInfo_t>(e));
     },
     &encodeElement<REBOPipeStageInfo_t, &REBOMarshaller::encodePipeStage>},
    {22, 2, false, false, false, sizeof(REBOMemSpaceInfo_t),
     [](REBO* t, REBOProfiling*, const uint32_t* a, uint32_t*, uint32_t* n, void* e) {
         return t->REBOMemGetSpaces(a[0], a[1], n, as<REBOMemSpaceInfo_t>(e));
     },
     &encodeElement<REBOMemSpaceInfo_t, &REBOMarshaller::encodeMemSpaceInfo>},
    {23, 3, false, false, false, sizeof(REBOMemBlockInfo_t),
     [](REBO* t, REBOProfiling*, const uint32_t* a, uint32_t*, uint32_t* n, void* e) {
         return t->REBOMemGetBlocks(a[0], a[1], a[2], n, as<REBOMemBlockInfo_t>(e));
     },
     &encodeElement<REBOMemBlockInfo_t, &REBOMarshaller::encodeMemBlockInfo>},
    {26, 2, false, false, false, sizeof(uint32_t),
     [](REBO* t, REBOProfiling*, const uint32_t* a, uint32_t*, uint32_t* n, void* e) {
         return t->REBOMemGetOverlays(a[0], a[1], n, as<uint32_t>(e));
     },
     &encodeValue<uint32_t, &REBOMarshaller::encodeU32>},
    {27, 2, true, false, false, sizeof(REBORegGroup_t),
     [](REBO* t, REBOProfiling*, const uint32_t* a, uint32_t*, uint32_t* n, void* e) {
         return t->REBORegGetGroups(a[0], a[1], n, as<REBORegGroup_t>(e));
     },
     &encodeElement<REBORegGroup_t, &REBOMarshaller::encodeRegGroup>},
    {28, 3, true, false, false, sizeof(REBORegInfo_t),
     [](REBO* t, REBOProfiling*, const uint32_t* a, uint32_t*, uint32_t* n, void* e) {
         return t->REBORegGetMap(a[0], a[1], a[2], n, as<REBORegInfo_t>(e));
     },
     &encodeElement<REBORegInfo_t, &REBOMarshaller::encodeRegInfo>},
    {29, 3, false, false, false, sizeof(uint32_t),
     [](REBO* t, REBOProfiling*, const uint32_t* a, uint32_t*, uint32_t* n, void* e) {
         return t->REBORegGetCompound(a[0], a[1], a[2], n, as<uint32_t>(e));
     },
     &encodeValue<uint32_t, &REBOMarshaller::encodeU32>},
    {35, 2, false, true, true, sizeof(uint64_t),
     [](REBO*, REBOProfiling* p, const uint32_t* a, uint32_t* r, uint32_t* n, void* e) {
         return p->ProfileGetExecution(r, a[0], a[1], n, as<uint64_t>(e));
     },
     &encodeValue<uint64_t, &REBOMarshaller::encodeU64>},
    {36, 2, false, true, true, sizeof(uint64_t),
     [](REBO*, REBOProfiling* p, const uint32_t* a, uint32_t* r, uint32_t* n, void* e) {
         return p->ProfileGetMemory(r, a[0], a[1], n, as<uint64_t>(e));
     },
     &encodeValue<uint64_t, &REBOMarshaller::encodeU64>},
    {37, 2, false, true, false, sizeof(REBOProfileTrace_t),
     [](REBO*, REBOProfiling* p, const uint32_t* a, uint32_t*, uint32_t* n, void* e) {
         return p->ProfileGetTrace(a[0], a[1], n, as<REBOProfileTrace_t>(e));
     },
     &encodeElement<REBOProfileTrace_t, &REBOMarshaller::encodeProfileTrace>},
};

template <class Row, size_t N> const Row* findRow(const Row (&rows)[N], uint32_t id) {
    for (const Row& row : rows)
        if (row.id == id) return &row;
    return nullptr;
}

// doSideEffects of the memory calls: one byte from 6.0 on, before it a uint32 of which the
// lowest byte counts.
int8_t decodeSideEffects(const REBOMarshaller& m, REBOReader& r) {
    if (m.has(REBOVersionFeature::Fields60)) {
        uint8_t b = 0;
        m.decodeU8(r, b);
        return b != 0;
    }
    uint32_t w = 0;
    m.decodeU32(r, w);
    return (w & 0xFF) != 0;
}

// Records of the request, each decoded into a zeroed one; the payload bounds their number.
template <class T, class Decode> bool decodeRecords(uint32_t count, std::vector<T>& records, Decode&& decode) {
    for (uint32_t i = 0; i < count; ++i) {
        T record{};
        if (!decode(record)) return false;
        records.push_back(record);
    }
    return true;
}

} // namespace

struct REBOServerHandlers {
    // Writes the reply, growing its buffer from `extra` bytes past the header space when the
    // encoding turns out longer, up to one frame; a reply that cannot fit is answered with status 6.
    template <class F> static void writeReply(REBOServer& server, Request& request, uint64_t extra, F&& write) {
        const REBOMarshaller& m = server.marshaller_;
        for (;;) {
            REBOWriter& w = request.begin(m, size_t(std::min(extra, kSizeCap)));
            write(w);
            if (w.ok()) return;
            if (extra >= kSizeCap) break;
            extra = extra * 2 + 4096;
        }
        request.reply.clear();
        m.encodeStatus(request.begin(m), REBO_STATUS_InsufficientResources);
    }

    static void scalar(REBOServer& server, Request& request) {
        const ScalarCall* row = findRow(kScalarCalls, request.header.id);
        const REBOMarshaller& m = server.marshaller_;
        uint32_t args[3] = {};
        for (unsigned i = 0; row->layout[i]; ++i) {
            if (row->layout[i] == 'w') {
                m.decodeU32(request.args, args[i]);
            } else {
                uint8_t b = 0;
                m.decodeU8(request.args, b);
                args[i] = b != 0;
            }
        }
        if (!request.args.ok()) return;
        uint32_t value = 0;
        REBOReturn_t status = REBO_STATUS_CmdNotSupported;
        if (!row->onProfiling || server.profiling_) status = row->call(server.target_, server.profiling_, args, value);
        REBOWriter& w = request.begin(m);
        if (row->returnsValue) m.encodeU32(w, value);
        m.encodeStatus(w, status);
    }

    static void list(REBOServer& server, Request& request) {
        const ListCall* row = findRow(kListCalls, request.header.id);
        const REBOMarshaller& m = server.marshaller_;
        uint32_t args[3] = {};
        for (unsigned i = 0; i < row->argCount; ++i)
            m.decodeU32(request.args, args[i]);
        if (!request.args.ok()) return;
        const uint32_t desired = args[row->argCount - 1];
        uint32_t result = 0, actual = 0;
        REBOReturn_t status = REBO_STATUS_CmdNotSupported;
        std::vector<uint8_t> elements;
        if (uint64_t(desired) * row->elementSize > kSizeCap) {
            status = REBO_STATUS_IllegalArgument;
        } else if (!row->onProfiling || server.profiling_) {
            elements.assign(size_t(desired) * row->elementSize, 0);
            status = row->call(server.target_, server.profiling_, args, &result, &actual, elements.data());
            // A callee that reports more than it was given room for is held to the room.
            actual = std::min(actual, desired);
        }
        writeReply(server, request, uint64_t(actual) * row->elementSize, [&](REBOWriter& w) {
            if (row->hasResult) m.encodeU32(w, result);
            m.encodeU32(w, actual);
            if (row->statusFirst) m.encodeStatus(w, status);
            for (uint32_t i = 0; i < actual; ++i)
                row->encode(m, w, elements.data() + size_t(i) * row->elementSize);
            if (!row->statusFirst) m.encodeStatus(w, status);
        });
    }

    // The host interface's hooks; a target without one is served as by a host that changes nothing.
    static void addRef(REBOServer& server, Request& request) {
        uint16_t value = 1;
        const REBOReturn_t status = server.hostInterface_ ? server.hostInterface_->addReference(&value) : REBO_STATUS_OK;
        REBOWriter& w = request.begin(server.marshaller_);
        server.marshaller_.encodeU16(w, value);
        server.marshaller_.encodeStatus(w, status);
    }

    static void release(REBOServer& server, Request& request) {
        const REBOMarshaller& m = server.marshaller_;
        uint16_t value = 0;
        if (!m.decodeU16(request.args, value)) return;
        const REBOReturn_t status =
            server.hostInterface_ ? server.hostInterface_->releaseReference(&value) : REBO_STATUS_OK;
        REBOWriter& w = request.begin(m);
        m.encodeU16(w, value);
        m.encodeStatus(w, status);
        server.send(request);
        request.reply.clear();
        if (server.hostInterface_ && server.protocolVersion_ <= 0x70000) server.hostInterface_->referencesReleased();
    }

    static void getFeatures(REBOServer& server, Request& request) {
        REBOTargetFeatures_t features{};
        features.nPCRegNum = 0xFFFFFFFFu;
        features.nExtendedTargetFeaturesRegNum = 0xFFFFFFFFu;
        const REBOReturn_t status = server.target_->REBOXfaceGetFeatures(&features);
        writeReply(server, request, 0, [&](REBOWriter& w) {
            server.marshaller_.encodeTargetFeatures(w, features);
            server.marshaller_.encodeStatus(w, status);
        });
    }

    static void getError(REBOServer& server, Request& request) {
        const REBOMarshaller& m = server.marshaller_;
        uint32_t maxLength = 0;
        if (!m.decodeU32(request.args, maxLength)) return;
        uint32_t actual = 0;
        REBOReturn_t status = REBO_STATUS_IllegalArgument;
        std::vector<char> text;
        if (maxLength <= kSizeCap) {
            // One byte more than the target may fill, so the text always ends.
            text.assign(size_t(maxLength) + 1, '\0');
            status = server.target_->REBOXfaceGetError(maxLength, &actual, text.data());
        }
        // The limit counts the NUL: actual characters travel, and the client reads them all.
        const uint32_t n = status == REBO_STATUS_OK ? std::min(actual, maxLength) + 1 : 0;
        writeReply(server, request, n, [&](REBOWriter& w) {
            m.encodeU32(w, n);
            m.encodeStringN(w, n ? text.data() : "", int32_t(n));
            m.encodeStatus(w, status);
        });
    }

    static void bptSet(REBOServer& server, Request& request) {
        const REBOMarshaller& m = server.marshaller_;
        REBOBptRequest_t bpt{};
        bpt.useFormalCondition = true;
        if (!m.decodeBptRequest(request.args, bpt)) return;
        uint32_t number = 0;
        const REBOReturn_t status = server.target_->REBOBptSet(&bpt, &number);
        REBOWriter& w = request.begin(m);
        m.encodeU32(w, number);
        m.encodeStatus(w, status);
    }

    static void memWrite(REBOServer& server, Request& request) {
        const REBOMarshaller& m = server.marshaller_;
        REBOReader& r = request.args;
        REBOAddrComplete_t start{};
        uint32_t units = 0, unitSize = 0;
        if (!(m.decodeAddrComplete(r, start) && m.decodeU32(r, units) && m.decodeU32(r, unitSize))) return;
        const uint64_t bytes = uint64_t(units) * unitSize;
        // The data must be in the request.
        const uint8_t* data = nullptr;
        if (bytes > r.remaining() || !r.take(size_t(bytes), &data)) {
            r.fail();
            return;
        }
        std::vector<uint8_t> buffer(data, data + bytes);
        const int8_t sideEffects = decodeSideEffects(m, r);
        if (!r.ok()) return;
        uint32_t actual = 0;
        const REBOReturn_t status =
            server.target_->REBOMemWrite(start, units, unitSize, buffer.data(), &actual, sideEffects);
        REBOWriter& w = request.begin(m);
        m.encodeU32(w, actual);
        m.encodeStatus(w, status);
    }

    static void memRead(REBOServer& server, Request& request) {
        const REBOMarshaller& m = server.marshaller_;
        REBOReader& r = request.args;
        REBOAddrComplete_t start{};
        uint32_t units = 0, unitSize = 0;
        if (!(m.decodeAddrComplete(r, start) && m.decodeU32(r, units) && m.decodeU32(r, unitSize))) return;
        const int8_t sideEffects = decodeSideEffects(m, r);
        if (!r.ok()) return;
        const uint64_t bytes = uint64_t(units) * unitSize;
        uint32_t actual = 0;
        REBOReturn_t status = REBO_STATUS_IllegalArgument;
        std::unique_ptr<uint8_t, decltype(&std::free)> data(nullptr, &std::free);
        if (bytes <= kSizeCap) {
            data.reset(static_cast<uint8_t*>(std::calloc(std::max<size_t>(size_t(bytes), 1), 1)));
            if (!data) {
                std::perror("REBOServer::handleRequest: cannot allocate data buffer");
                status = REBO_STATUS_InsufficientResources;
            } else {
                status = server.target_->REBOMemRead(start, units, unitSize, data.get(), &actual, sideEffects);
                actual = std::min(actual, units);
            }
        }
        const uint64_t sent = uint64_t(actual) * unitSize;
        writeReply(server, request, sent, [&](REBOWriter& w) {
            m.encodeU32(w, actual);
            m.encodeBytes(w, data.get(), int64_t(sent));
            m.encodeStatus(w, status);
        });
    }

    static bool decodeRegisters(const REBOMarshaller& m, REBOReader& r, std::vector<REBOReg_t>& registers) {
        uint32_t count = 0;
        return m.decodeU32(r, count) &&
               decodeRecords(count, registers, [&](REBOReg_t& reg) { return m.decodeReg(r, reg); });
    }

    static void regWrite(REBOServer& server, Request& request) {
        const REBOMarshaller& m = server.marshaller_;
        std::vector<REBOReg_t> registers;
        uint32_t sideEffects = 0;
        if (!decodeRegisters(m, request.args, registers) || !m.decodeU32(request.args, sideEffects)) return;
        uint32_t actual = 0;
        const REBOReturn_t status = server.target_->REBORegWrite(uint32_t(registers.size()), registers.data(), &actual,
                                                                 int8_t((sideEffects & 0xFF) != 0));
        REBOWriter& w = request.begin(m);
        m.encodeU32(w, actual);
        m.encodeStatus(w, status);
    }

    static void regRead(REBOServer& server, Request& request) {
        const REBOMarshaller& m = server.marshaller_;
        std::vector<REBOReg_t> registers;
        uint8_t sideEffects = 0;
        if (!decodeRegisters(m, request.args, registers) || !m.decodeU8(request.args, sideEffects)) return;
        uint32_t actual = 0;
        const REBOReturn_t status = server.target_->REBORegRead(uint32_t(registers.size()), registers.data(), &actual,
                                                                int8_t(sideEffects != 0));
        actual = std::min(actual, uint32_t(registers.size()));
        writeReply(server, request, uint64_t(actual) * sizeof(REBOReg_t), [&](REBOWriter& w) {
            m.encodeU32(w, actual);
            for (uint32_t i = 0; i < actual; ++i)
                m.encodeReg(w, registers[i]);
            m.encodeStatus(w, status);
        });
    }

    static void profileSetup(REBOServer& server, Request& request) {
        const REBOMarshaller& m = server.marshaller_;
        REBOReader& r = request.args;
        uint32_t first = 0, count = 0;
        std::vector<REBOProfileSetup_t> setups;
        if (!(m.decodeU32(r, first) && m.decodeU32(r, count) &&
              decodeRecords(count, setups, [&](REBOProfileSetup_t& s) { return m.decodeProfileSetup(r, s); })))
            return;
        const REBOReturn_t status = server.profiling_ ? server.profiling_->ProfileSetup(first, count, setups.data())
                                                      : REBO_STATUS_CmdNotSupported;
        m.encodeStatus(request.begin(m), status);
    }
    // ZUPI_XFACE_ADDCALLBACK: the channel's callback object; the server's own registration with
    // the target carries the callbacks.
    static void addCallback(REBOServer& server, Request& request) {
        const REBOMarshaller& m = server.marshaller_;
        REBOCallbackEnables enable{};
        const size_t carried = server.protocolVersion_ == kREBOInitialVersion ? REBO_CB_Count - 2 : REBO_CB_Count;
        m.decodeBytes(request.args, enable.data(), int64_t(carried));
        if (!request.args.ok()) return;
        REBOServerCallback* callback = server.getClientCallback(request.channel, enable);
        {
            std::lock_guard<std::mutex> lock(server.callbackMutex_);
            auto pending = server.pendingApplicationInput_.find(request.channel);
            if (pending != server.pendingApplicationInput_.end()) {
                callback->enable[REBO_CB_AppliInput] = 1;
                callback->applicationInputName = pending->second;
                server.pendingApplicationInput_.erase(pending);
            }
        }
        m.encodeStatus(request.begin(m), server.targetCallbackRegistered_ ? REBO_STATUS_OK : REBO_STATUS_CmdNotSupported);
    }

    static void removeCallback(REBOServer& server, Request& request) {
        server.releaseChannel(request.channel);
        server.marshaller_.encodeStatus(request.begin(server.marshaller_), REBO_STATUS_OK);
    }

    // ZUPI_XFACE_BYPASS: the version and application-input commands are the server's, any other
    // command is the target's.
    static void bypass(REBOServer& server, Request& request) {
        static constexpr uint32_t kCommandCapacity = 100000;
        static constexpr char kVersionCommand[] = "ZUPI_VERSION ";
        static constexpr char kInputCommand[] = "AcceptsAppliInput";
        const REBOMarshaller& m = server.marshaller_;
        REBOReader& r = request.args;
        uint32_t commandLength = 0;
        if (!m.decodeU32(r, commandLength)) return;
        if (commandLength > kCommandCapacity) {
            r.fail();
            return;
        }
        // The command: its bytes up to and including a NUL, at most commandLength of them, all
        // present in the request.
        const uint8_t* start = r.current();
        const size_t available = std::min<size_t>(commandLength, r.remaining());
        const void* nul = std::memchr(start, 0, available);
        const size_t taken = nul ? size_t(static_cast<const uint8_t*>(nul) - start) + 1 : commandLength;
        if (!r.take(taken)) return;
        std::vector<char> command(size_t(commandLength) + 1, '\0');
        std::memcpy(command.data(), start, taken);
        uint32_t maxResponseLength = 0;
        if (!m.decodeU32(r, maxResponseLength)) return;
        const std::string text(command.data(), strnlen(command.data(), commandLength));

        if (text.compare(0, sizeof kVersionCommand - 1, kVersionCommand) == 0) {
            std::string number = text.substr(sizeof kVersionCommand - 1, 1023);
            uint32_t minor = 0;
            const size_t dot = number.find('.');
            if (dot != std::string::npos) {
                minor = uint32_t(std::strtoul(number.c_str() + dot + 1, nullptr, 10));
                number.resize(dot);
            }
            const uint32_t major = uint32_t(std::strtoul(number.c_str(), nullptr, 10));
            server.setProtocolVersion((major << 16) | (minor & 0xFFFF), request.channel);
            m.encodeStatus(request.begin(m), REBO_STATUS_OK);
            return;
        }
        // The reply must fit in one frame.
        if (maxResponseLength > uint32_t(kREBOMaxFrameSize) - kReplySpace) {
            r.fail();
            return;
        }
        std::vector<char> response(maxResponseLength, '\0');
        REBOReturn_t status = REBO_STATUS_OK;
        if (text.compare(0, sizeof kInputCommand - 1, kInputCommand) == 0) {
            const size_t colon = text.find(':');
            const std::string name = colon == std::string::npos ? "Debugger" : text.substr(colon + 1);
            std::lock_guard<std::mutex> lock(server.callbackMutex_);
            auto it = std::find_if(server.callbacks_.begin(), server.callbacks_.end(),
                                   [&](REBOServerCallback* c) { return c->channel() == request.channel; });
            if (it != server.callbacks_.end()) {
                (*it)->enable[REBO_CB_AppliInput] = 1;
                (*it)->applicationInputName = name;
            } else {
                server.pendingApplicationInput_[request.channel] = name;
            }
        } else if (!server.target_) {
            status = REBO_STATUS_CmdNotSupported;
        } else {
            server.runOn(REBOServer::Runs::Simulation, [&] {
                status = server.target_->REBOXfaceBypass(commandLength, command.data(), maxResponseLength,
                                                         response.data());
            });
        }
        REBOWriter& w = request.begin(m, response.size());
        m.encodeBytes(w, response.data(), int64_t(response.size()));
        m.encodeStatus(w, status);
    }
};

void REBOServer::setProtocolVersion(uint32_t version, IChannel* channel) {
    protocolVersion_ = version;
    marshaller_.setVersion(version);
    if (hostInterface_) hostInterface_->protocolVersionChanged(version);
    if (channel) channel->setVersion(int(version));
}

const std::array<REBOServer::DispatchEntry, REBOServer::kCallTypeCount>& REBOServer::dispatchTable() {
    using Row = DispatchRow;
    // The server answers 4, 5 and 6 itself, on the receiver thread (the input command must reach
    // an application-input forwarding that holds the simulation thread); the bypass hands a
    // target's command over.
    static const Row kOwnRows[] = {
        {0, &REBOServerHandlers::addRef, Runs::Simulation, Needs::Target},
        {1, &REBOServerHandlers::release, Runs::Simulation, Needs::Target},
        {2, &REBOServerHandlers::getFeatures, Runs::Simulation, Needs::Target},
        {3, &REBOServerHandlers::getError, Runs::Simulation, Needs::Target},
        {4, &REBOServerHandlers::addCallback, Runs::Receiver, Needs::Nothing},
        {5, &REBOServerHandlers::removeCallback, Runs::Receiver, Needs::Nothing},
        {6, &REBOServerHandlers::bypass, Runs::Receiver, Needs::Nothing},
        {8, &REBOServerHandlers::bptSet, Runs::Simulation, Needs::Target},
        {24, &REBOServerHandlers::memWrite, Runs::Simulation, Needs::Target},
        {25, &REBOServerHandlers::memRead, Runs::Simulation, Needs::Target},
        {30, &REBOServerHandlers::regWrite, Runs::Simulation, Needs::Target},
        {31, &REBOServerHandlers::regRead, Runs::Simulation, Needs::Target},
        {32, &REBOServerHandlers::profileSetup, Runs::Simulation, Needs::Target},
    };
    static const std::array<DispatchEntry, kCallTypeCount> table = [] {
        std::array<DispatchEntry, kCallTypeCount> t{};
        for (const ScalarCall& row : kScalarCalls)
            t[row.id] = DispatchEntry{&REBOServerHandlers::scalar, Runs::Simulation, Needs::Target};
        for (const ListCall& row : kListCalls)
            t[row.id] = DispatchEntry{&REBOServerHandlers::list, Runs::Simulation, Needs::Target};
        for (const Row& row : kOwnRows)
            t[row.id] = DispatchEntry{row.handler, row.runs, row.needs};
        for (const Row& row : simulationRequestRows())
            t[row.id] = DispatchEntry{row.handler, row.runs, row.needs};
        return t;
    }();
    return table;
}

} // namespace ruravi
