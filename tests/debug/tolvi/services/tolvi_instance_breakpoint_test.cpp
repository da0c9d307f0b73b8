// The breakpoint service through the protocol: clients set, list and delete breakpoints on a server
// instance over the loopback router, with a stand-in global instance for the registry; recording
// delegates stand for the model.  Hits are reported as the model would and arrive at the client as
// TOLVI_BREAKPOINT_HIT callbacks.
#include "debug/tolvi/services/tolvi_instance_breakpoint.h"
#include "debug/tolvi/services/tolvi_instance_event.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi/tolvi_text.h"
#include "tests/debug/tolvi/tolvi_test_words.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tolvi_fake_connection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace tolvi::r0main;
using namespace vltest;

using tolvitest::kServerId;
using tolvitest::kClientId;
// The expected JSON texts below spell the instance ids out: this one appears as "instId":7,
// kClientId as 3 and kServerId as 2. The extra instances made in some tests use id 9, so the ids
// must stay distinct.
constexpr uint64_t kSecondClientId = 7;

using Args = std::vector<std::pair<std::string, std::string>>; // name, JSON text of the value

// What one protocol call gave back, flattened to text so that it can be compared with literals. A
// code of 0 means success and then only result can be filled; with another code only message and
// data have meaning.
struct BreakpointAnswer {
    int32_t code = 0;
    std::string message;
    std::string data;   // JSON text of the error data
    std::string result; // JSON text
};

// The model side: records every call and answers with the code set for it.
struct RecordingModel {
    // Copies taken at the moment of the call, before the delegate changes the record, and kept for
    // refused calls too. Tests therefore use the sizes as call counts.
    std::vector<BreakpointInfo> set;
    std::vector<BreakpointInfo> deleted;
    TolviErrorCode setCode = E_ok;
    TolviErrorCode deleteCode = E_ok;
    // When not empty, onSet writes this into the record it was handed, to show whether the service
    // keeps what a delegate changes.
    std::string rewriteRwMode;

    // Plain static function with an untyped object pointer, as the service's delegate interface
    // wants it; the object is the model given at registration. The copy is pushed first, so set
    // shows what the service passed in and not the rewritten rwMode.
    static TolviErrorCode onSet(void* object, BreakpointInfo& info) {
        RecordingModel* self = static_cast<RecordingModel*>(object);
        self->set.push_back(info);
        if (!self->rewriteRwMode.empty()) info.rwMode = self->rewriteRwMode;
        return self->setCode;
    }
    static TolviErrorCode onDelete(void* object, BreakpointInfo& info) {
        RecordingModel* self = static_cast<RecordingModel*>(object);
        self->deleted.push_back(info);
        return self->deleteCode;
    }
};

// Holds one server instance with the event and breakpoint services attached, plus two scripted
// clients on the same connection. Both services are reachable through the protocol and directly,
// so a test can send a request as a client and then look at the service's table, or report a hit
// as the model and then look at what the client received.
class BreakpointServiceTest : public ::testing::Test {
protected:
    // The order matters: the instance needs its receiver and outgoing interface before calls can
    // pass, and the event service must exist before the breakpoint service can declare its hit
    // source there. The delegates are set here because a service without them answers
    // E_not_implemented to set and delete.
    BreakpointServiceTest() {
        server = conn.makeInstance("server", kServerId);
        conn.addReceiver(kServerId, &server->decoder());
        server->decoder().setOutgoingInterface(&conn);
        events.reset(new TolviInstanceEvent(server.get()));
        service.reset(new TolviInstanceBreakpoint(server.get()));
        service->addBreakpointHitEventSource(*events);
        service->setBreakpointSetDelegate(&model, &RecordingModel::onSet);
        service->setBreakpointDeleteDelegate(&model, &RecordingModel::onDelete);
        // An empty type list makes a condition valid for all breakpoint types.
        // AdditionalConditions compares the full listing, so the order, the names and the
        // descriptions of these three are part of its expected text.
        service->addCondition("count", "NumberU64", "Hits before the breakpoint fires.", {});
        service->addCondition("regOnly", "Boolean", "Only for registers.", {"register"});
        service->addCondition("inst", "String", "Instruction set.", {"code", "opcode"});
        // The registry entries stand for registered clients. The interception test changes the
        // properties of the first one and later erases it, and the service then has to look the
        // requester up again.
        conn.registry[kClientId] = {"client", 0, {}};
        conn.registry[kSecondClientId] = {"other", 0, {}};
        TolviLogger::setSink(&log);
    }
    // The sink goes back before the members are destroyed. The log stream is declared last and so
    // dies first, while the services and instances are still to be torn down; a message from them
    // would otherwise be written to a dead stream.
    ~BreakpointServiceTest() override { TolviLogger::setSink(nullptr); }

    // Sends one request to the server on behalf of the given caller, whose id the service records
    // as the breakpoint's owner. The arguments come as JSON text, so a test can pass a value of
    // the wrong kind as easily as a good one: "5" is a number, "\"5\"" a string.
    BreakpointAnswer callFrom(TolviInstance& caller, const std::string& method, const Args& args) {
        TolviRequest request(method, kServerId);
        TolviU64JsonWriter params = request.params();
        for (const auto& a : args)
            params.addMemberValue(a.first, parseJsonIntoValue(a.second));
        // With false as the last argument a failed call leaves its code, message and data in the
        // request, from where they are copied below, so a test can compare an error like any other
        // answer.
        TolviInstance::callFunction(caller.callState(), request, false);
        BreakpointAnswer out;
        out.code = request.errorCode;
        out.message = request.errorMessage;
        // An error without data leaves cur null; data then stays "", which is what the case tables
        // expect for such errors.
        if (out.code != 0 && request.errorData.cur)
            out.data = tolviJsonText(request.errorData.cur, request.errorData.remaining());
        if (out.code == 0 && request.result.cur)
            out.result = tolviJsonText(request.result.cur, request.result.remaining());
        return out;
    }
    BreakpointAnswer call(const std::string& method, const Args& args) {
        return callFrom(client.instance(), method, args);
    }
    // Returns the new breakpoint id, which the server sends as a bare JSON number. On failure it
    // records the message and returns all ones, a value that no expected id here equals, so that
    // the test goes on without parsing an empty result.
    uint64_t mustSet(const Args& args, TolviInstance* caller = nullptr) {
        BreakpointAnswer a = callFrom(caller ? *caller : client.instance(), "breakpoint_set", args);
        EXPECT_EQ(a.code, 0) << a.message;
        return a.code == 0 ? std::stoull(a.result) : ~uint64_t(0);
    }
    // A valid code breakpoint with the fewest arguments, owned by the first client. Tests that
    // care about ids or hits and not about the arguments use it.
    uint64_t setCode(uint64_t address = 0x100) {
        return mustSet({{"type", "\"code\""}, {"address", std::to_string(address)}, {"spaceId", "1"}});
    }
    // A stream of TOLVI_BREAKPOINT_HIT to the client.
    uint64_t hitStream(Args extra = {}) {
        BreakpointAnswer sources = call("event_getEventSource", {{"name", "\"TOLVI_BREAKPOINT_HIT\""}});
        // The key with its quotes and colon is 10 characters long, so the number starts at at + 10
        // and runs up to the next comma or closing brace. In {"evSrcId":12,... the key is at 1 and
        // the comma at 13, which leaves 13 - 1 - 10 = 2 characters: 12.
        const size_t at = sources.result.find("\"evSrcId\":");
        EXPECT_NE(at, std::string::npos) << sources.result;
        // The source and the receiving client go in front, and the caller's extras, such as
        // "disable", follow them.
        extra.insert(
            extra.begin(),
            {{"evSrcId", sources.result.substr(at + 10, sources.result.find_first_of(",}", at) - at - 10)},
             {"ecInstId", std::to_string(kClientId)}});
        // The result is the stream id, which the tests use both in protocol calls and with
        // events->stream() to look at the stream directly.
        BreakpointAnswer a = call("eventStream_create", extra);
        EXPECT_EQ(a.code, 0) << a.message;
        return std::stoull(a.result);
    }
    // The fields of every hit event the client received, as JSON text.
    std::vector<std::string> hits() const {
        // Calls of other methods are skipped, so the size of the result is the number of hit
        // events received, in order of arrival.
        std::vector<std::string> out;
        for (const TolviMessageView& v : client.calls) {
            if (v.method != "ec_TOLVI_BREAKPOINT_HIT") continue;
            // The key is 9 characters long, so begin lands on the opening brace of the fields
            // object.
            const size_t begin = v.params.find("\"fields\":") + 9;
            // Counts braces to find the end of the object, since other parameters may follow it.
            // The depth is lowered only on a closing brace, and the loop stops on the one that
            // brings it back to 0. Braces inside string values would be counted as well; the field
            // values used in these tests have none.
            size_t depth = 0, end = begin;
            for (; end < v.params.size(); ++end) {
                if (v.params[end] == '{') ++depth;
                if (v.params[end] == '}' && --depth == 0) break;
            }
            out.push_back(v.params.substr(begin, end + 1 - begin));
        }
        return out;
    }

    // Declared first and so destroyed last: the instances, clients and services below all work
    // over this connection.
    TolviFakeConnection conn;
    std::unique_ptr<TolviInstance> server;
    TolviScriptedClient client{conn, "client", kClientId};
    // The second owner, needed to show that breakpoints are recorded and removed per requesting
    // instance.
    TolviScriptedClient other{conn, "other", kSecondClientId};
    RecordingModel model;
    // Stands before the service on purpose. Members are destroyed in reverse order, so the
    // breakpoint service goes while the event service that holds its hit streams is still there.
    std::unique_ptr<TolviInstanceEvent> events;
    std::unique_ptr<TolviInstanceBreakpoint> service;
    std::ostringstream log;
};

// Free ids work as a stack. After ids 0 and 1, freeing 0 makes the next set take 0 again; then the
// stack is empty and the table grows to id 2. Freeing 1 and then 2 gives back 2 first and 1
// second.
TEST_F(BreakpointServiceTest, FreedIdsAreReusedLastFreedFirst) {
    EXPECT_EQ(setCode(), 0u);
    EXPECT_EQ(setCode(), 1u);
    EXPECT_EQ(call("breakpoint_delete", {{"bptId", "0"}}).result, "null");
    ASSERT_EQ(model.deleted.size(), 1u);
    EXPECT_EQ(model.deleted[0].bptId, 0u);
    EXPECT_EQ(setCode(0x200), 0u);
    // No free id is left at this point, so the record goes to the end of the table.
    EXPECT_EQ(setCode(), 2u);
    EXPECT_EQ(call("breakpoint_delete", {{"bptId", "1"}}).code, 0);
    EXPECT_EQ(call("breakpoint_delete", {{"bptId", "2"}}).code, 0);
    EXPECT_EQ(setCode(), 2u);
    EXPECT_EQ(setCode(), 1u);
    // The delegate sees the record with its id already taken.
    ASSERT_EQ(model.set.size(), 6u);
    // Index 2 is the third set call, the one that took the freed id 0 for address 0x200.
    EXPECT_EQ(model.set[2].bptId, 0u);
    EXPECT_EQ(model.set[2].address, 0x200u);
    EXPECT_EQ(model.set[2].instId, kClientId);
    // Id 9 lies beyond the three slots the table has by now; it gets an error answer like a freed
    // one.
    BreakpointAnswer a = call("breakpoint_delete", {{"bptId", "9"}});
    EXPECT_EQ(a.code, E_unknown_breakpoint_id);
    EXPECT_EQ(a.message, "Unknown breakpoint id");
    EXPECT_EQ(call("breakpoint_delete", {}).code, E_missing_mandatory_argument);
}

// Cases with two faults fix the order of the checks: a bad type is reported before a bad rwMode or
// action, a bad rwMode before a bad action, a bad action before a bad condition, and a bad
// condition before bad interceptionParams. Clients see these codes, so moving a check in the
// service changes the protocol's behaviour and breaks a row here.
TEST_F(BreakpointServiceTest, SetChecksInOrderAndTheFirstFailureWins) {
    const char* code = "\"code\"";
    const char* data = "\"data\"";
    const struct {
        Args args;
        int32_t code;
        // A null pointer means that the message is not compared. The rows with a type mismatch use
        // it; their code and data are still checked.
        const char* message;
        // Compared in every row, so "" demands that the error carries no data at all.
        const char* data;
    } cases[] = {
        {{}, E_missing_mandatory_argument, "Missing mandatory argument.", "{\"name\":\"type\"}"},
        {{{"type", "\"watch\""}},
         E_unsupported_breakpoint_type,
         "Breakpoint type must be one of: code, data, register or opcode",
         ""},
        {{{"type", "\"watch\""}, {"rwMode", "\"x\""}, {"action", "{\"action\":\"stop\"}"}},
         E_unsupported_breakpoint_type,
         "Breakpoint type must be one of: code, data, register or opcode",
         ""},
        {{{"type", "5"}}, E_argument_type_mismatch, nullptr, "{\"name\":\"type\"}"},
        {{{"type", code}},
         E_missing_mandatory_argument,
         "Missing mandatory argument.",
         "{\"name\":\"address\"}"},
        {{{"type", code}, {"address", "1"}},
         E_missing_mandatory_argument,
         "Missing mandatory argument.",
         "{\"name\":\"spaceId\"}"},
        {{{"type", code}, {"address", "\"x\""}, {"spaceId", "1"}},
         E_argument_type_mismatch,
         nullptr,
         "{\"name\":\"address\"}"},
        {{{"type", "\"register\""}, {"address", "1"}},
         E_missing_mandatory_argument,
         "Missing mandatory argument.",
         "{\"name\":\"rscId\"}"},
        {{{"type", "\"opcode\""}},
         E_missing_mandatory_argument,
         "Missing mandatory argument.",
         "{\"name\":\"opcodeInfo\"}"},
        {{{"type", "\"opcode\""}, {"opcodeInfo", "{\"pattern\":1,\"instructionSet\":\"A64\"}"}},
         E_missing_mandatory_argument,
         "Missing mandatory argument.",
         "{\"name\":\"mask\"}"},
        {{{"type", "\"opcode\""}, {"opcodeInfo", "{\"pattern\":1,\"mask\":2,\"instructionSet\":3}"}},
         E_argument_type_mismatch,
         nullptr,
         "{\"name\":\"opcodeInfo\"}"},
        {{{"type", data},
          {"address", "1"},
          {"spaceId", "1"},
          {"rwMode", "\"x\""},
          {"action", "{\"action\":\"stop\"}"}},
         E_invalid_rwMode,
         "The rwMode must be one of: r, w, rw or \"\"",
         ""},
        {{{"type", "\"register\""}, {"rscId", "1"}, {"rwMode", "\"R\""}},
         E_invalid_rwMode,
         "The rwMode must be one of: r, w, rw or \"\"",
         ""},
        {{{"type", code}, {"address", "1"}, {"spaceId", "1"}, {"dontStop", "[1]"}},
         E_argument_type_mismatch,
         nullptr,
         "{\"name\":\"dontStop\"}"},
        {{{"type", code},
          {"address", "1"},
          {"spaceId", "1"},
          {"action", "{\"action\":\"stop\"}"},
          {"conditions", "{\"undeclared\":1}"}},
         E_unsupported_argument_combination,
         "The action must be eventStream_*",
         ""},
        {{{"type", code}, {"address", "1"}, {"spaceId", "1"}, {"action", "{\"action\":\"\"}"}},
         E_unsupported_argument_combination,
         "The action must be eventStream_*",
         ""},
        {{{"type", code}, {"address", "1"}, {"spaceId", "1"}, {"action", "{\"esId\":1}"}},
         E_unknown_member,
         "Unknown object member.",
         "{\"name\":\"action\"}"},
        {{{"type", code},
          {"address", "1"},
          {"spaceId", "1"},
          {"action", "{\"action\":\"eventStream_x\",\"esId\":\"1\"}"}},
         E_argument_type_mismatch,
         nullptr,
         "{\"name\":\"action\"}"},
        {{{"type", code},
          {"address", "1"},
          {"spaceId", "1"},
          {"conditions", "{\"undeclared\":1}"},
          {"interceptionParams", "{\"interception\":true,\"callback\":0,\"userData\":0}"}},
         E_invalid_breakpoint_condition,
         "Invalid breakpoint condition",
         "{\"name\":\"undeclared\"}"},
        {{{"type", code}, {"address", "1"}, {"spaceId", "1"}, {"conditions", "{\"count\":\"5\"}"}},
         E_invalid_breakpoint_condition,
         "Breakpoint condition has invalid type",
         "{\"name\":\"count\",\"expectedType\":\"NumberU64\"}"},
        {{{"type", code}, {"address", "1"}, {"spaceId", "1"}, {"conditions", "{\"count\":[1]}"}},
         E_invalid_breakpoint_condition,
         "Breakpoint condition has invalid type",
         "{\"name\":\"count\",\"expectedType\":\"NumberU64\"}"},
        {{{"type", code}, {"address", "1"}, {"spaceId", "1"}, {"conditions", "{\"regOnly\":true}"}},
         E_invalid_breakpoint_condition,
         "Breakpoint condition is not valid for this breakpoint type",
         "{\"name\":\"regOnly\",\"bptType\":\"code\"}"},
        // Conditions are checked in name order: "count" before "inst".
        {{{"type", "\"register\""}, {"rscId", "1"}, {"conditions", "{\"inst\":\"A64\",\"count\":-1}"}},
         E_invalid_breakpoint_condition,
         "Breakpoint condition has invalid type",
         "{\"name\":\"count\",\"expectedType\":\"NumberU64\"}"},
        {{{"type", code},
          {"address", "1"},
          {"spaceId", "1"},
          {"interceptionParams", "{\"interception\":true,\"callback\":1}"}},
         E_unknown_member,
         "Unknown object member.",
         "{\"name\":\"userData\"}"},
        {{{"type", code},
          {"address", "1"},
          {"spaceId", "1"},
          {"interceptionParams", "{\"interception\":1,\"callback\":1,\"userData\":0}"}},
         E_argument_type_mismatch,
         nullptr,
         "{\"name\":\"interceptionParams\"}"},
        {{{"type", code},
          {"address", "1"},
          {"spaceId", "1"},
          {"interceptionParams", "{\"interception\":true,\"callback\":0,\"userData\":5}"}},
         E_error_setting_breakpoint,
         "Intercept callback is nullptr when interception is enabled",
         ""},
        {{{"type", code},
          {"address", "1"},
          {"spaceId", "1"},
          {"interceptionParams", "{\"interception\":true,\"callback\":4096,\"userData\":5}"}},
         E_error_setting_breakpoint,
         "Intercept feature is not supported for out-of-process request",
         ""},
    };
    // All rows run against the same service without a reset in between. A refused set that left
    // something behind would show up in the checks after the loop.
    for (const auto& c : cases) {
        // The arguments joined as name=value, so that a failure message tells which row it came
        // from.
        std::string text;
        for (const auto& a : c.args)
            text += a.first + "=" + a.second + " ";
        BreakpointAnswer a = call("breakpoint_set", c.args);
        EXPECT_EQ(a.code, c.code) << text << a.message;
        if (c.message) {
            EXPECT_EQ(a.message, c.message) << text;
        }
        EXPECT_EQ(a.data, c.data) << text;
    }
    // Nothing was stored and no id was used.
    EXPECT_TRUE(model.set.empty());
    // The table has not even grown: an id is taken only once all checks are passed. This differs
    // from a refusal by the delegate, which leaves a free slot behind.
    EXPECT_EQ(service->tableSize(), 0u);
    EXPECT_TRUE(service->freeBptIds().empty());
    EXPECT_TRUE(conn.streams.empty()); // no registry subscription either
    EXPECT_EQ(call("breakpoint_getList", {}).result, "[]");
    // The first good set still gets id 0.
    EXPECT_EQ(setCode(), 0u);
}

// Lists one breakpoint of each kind and checks which members appear. Members that do not belong to
// the type are left out, and so are optional ones at their default, while size is listed for code
// and data even when it is 0.
TEST_F(BreakpointServiceTest, RecordsAsListed) {
    // A code breakpoint never reads rwMode, not even a bad one.
    EXPECT_EQ(mustSet({{"type", "\"code\""}, {"address", "16"}, {"spaceId", "2"}, {"rwMode", "\"bogus\""}}),
              0u);
    // An empty rwMode is a valid value and is left out of the listing, as if it had not been
    // given.
    EXPECT_EQ(
        mustSet(
            {{"type", "\"data\""}, {"address", "32"}, {"spaceId", "3"}, {"size", "4"}, {"rwMode", "\"\""}}),
        1u);
    // Of the three flags only dontStop shows up in the listing: noCallback is false here, and
    // syncEc is accepted but not listed even when true.
    EXPECT_EQ(mustSet({{"type", "\"data\""},
                       {"address", "48"},
                       {"spaceId", "3"},
                       {"rwMode", "\"w\""},
                       {"dontStop", "true"},
                       {"noCallback", "false"},
                       {"syncEc", "true"}}),
              2u);
    // The conditions are sent with "regOnly" first and listed with "count" first, because they are
    // kept in name order. A value of false is listed too, since a condition that was given counts
    // whatever its value.
    EXPECT_EQ(mustSet({{"type", "\"register\""},
                       {"rscId", "9"},
                       {"noCallback", "true"},
                       {"conditions", "{\"regOnly\":false,\"count\":3}"}}),
              3u);
    // Set by the other client, so the listing shows instId 7 for this record and 3 for the rest.
    EXPECT_EQ(
        mustSet({{"type", "\"opcode\""},
                 {"opcodeInfo", "{\"pattern\":3735928559,\"mask\":4294967295,\"instructionSet\":\"A64\"}"}},
                &other.instance()),
        4u);
    EXPECT_EQ(call("breakpoint_getList", {}).result,
              "[{\"bptId\":0,\"instId\":3,\"type\":\"code\",\"address\":16,\"spaceId\":2,\"size\":0},"
              "{\"bptId\":1,\"instId\":3,\"type\":\"data\",\"address\":32,\"spaceId\":3,\"size\":4},"
              "{\"bptId\":2,\"instId\":3,\"type\":\"data\",\"address\":48,\"spaceId\":3,\"size\":0,"
              "\"rwMode\":\"w\","
              "\"dontStop\":true},"
              "{\"bptId\":3,\"instId\":3,\"type\":\"register\",\"rscId\":9,\"noCallback\":true,"
              "\"conditions\":{\"count\":3,\"regOnly\":false}},"
              "{\"bptId\":4,\"instId\":7,\"type\":\"opcode\",\"opcodeInfo\":{\"pattern\":3735928559,"
              "\"mask\":4294967295,\"instructionSet\":\"A64\"}}]");
    // With an id the answer is still an array, holding just that one record.
    EXPECT_EQ(call("breakpoint_getList", {{"bptId", "3"}}).result,
              "[{\"bptId\":3,\"instId\":3,\"type\":\"register\",\"rscId\":9,\"noCallback\":true,"
              "\"conditions\":{\"count\":3,\"regOnly\":false}}]");
    ASSERT_EQ(model.set.size(), 5u);
    // The ignored "bogus" from the code breakpoint was not copied into the record either.
    EXPECT_EQ(model.set[0].rwMode, "");
    // Members that do not apply to a type hold all ones and not 0, since 0 is a possible resource
    // id, address or space id.
    EXPECT_EQ(model.set[0].rscId, ~uint64_t(0));
    EXPECT_EQ(model.set[3].address, ~uint64_t(0));
    EXPECT_EQ(model.set[3].spaceId, ~uint64_t(0));
    EXPECT_EQ(model.set[4].opcodeInfo.instructionSet, "A64");

    // The table keeps the record as the delegate leaves it.
    model.rewriteRwMode = "rw";
    // The request has no rwMode and the delegate wrote "rw" into the record it got by reference.
    // The next line reads it back from the table, so the service must store the record after the
    // delegate has run or hand out the stored one.
    EXPECT_EQ(mustSet({{"type", "\"register\""}, {"rscId", "1"}}), 5u);
    EXPECT_EQ(service->getBreakpointInfo(5)->rwMode, "rw");

    // Leaves a freed slot inside the table. The checks below treat it like id 99, which is past
    // the end: an error through the protocol and a null pointer from getBreakpointInfo().
    EXPECT_EQ(call("breakpoint_delete", {{"bptId", "3"}}).code, 0);
    BreakpointAnswer a = call("breakpoint_getList", {{"bptId", "3"}});
    EXPECT_EQ(a.code, E_unknown_breakpoint_id);
    EXPECT_EQ(a.message, "Unknown breakpoint id");
    EXPECT_EQ(call("breakpoint_getList", {{"bptId", "99"}}).code, E_unknown_breakpoint_id);
    EXPECT_EQ(call("breakpoint_getList", {{"bptId", "\"3\""}}).code, E_argument_type_mismatch);
    EXPECT_EQ(service->getBreakpointInfo(3), nullptr);
    EXPECT_EQ(service->getBreakpointInfo(99), nullptr);
}

// Actions live in a map of their own, keyed by breakpoint id, next to the table of records.
// Setting fills the entry and deleting must remove it, or a later breakpoint that reuses the id
// could inherit a foreign action.
TEST_F(BreakpointServiceTest, ActionsAreStoredWithTheirStream) {
    const Args code = {{"type", "\"code\""}, {"address", "1"}, {"spaceId", "1"}};
    Args withAction = code;
    withAction.push_back({"action", "{\"action\":\"eventStream_enable\"}"});
    // Without an esId the action is stored with stream id 0.
    EXPECT_EQ(mustSet(withAction), 0u);
    // The action is the last pair of the list, so changing its second part replaces the action and
    // leaves the other arguments alone. No stream 5 exists here: setting does not look the stream
    // up, and a wrong id shows only when the breakpoint is hit.
    withAction.back().second = "{\"action\":\"eventStream_flush\",\"esId\":5}";
    EXPECT_EQ(mustSet(withAction), 1u);
    EXPECT_EQ(mustSet(code), 2u);
    // Three breakpoints but two entries: one set without an action adds none.
    ASSERT_EQ(service->actions().size(), 2u);
    EXPECT_EQ(service->actions().at(0).action, "eventStream_enable");
    EXPECT_EQ(service->actions().at(0).esId, 0u);
    EXPECT_EQ(service->actions().at(1).esId, 5u);
    // Actions are not listed.
    EXPECT_EQ(call("breakpoint_getList", {{"bptId", "0"}}).result,
              "[{\"bptId\":0,\"instId\":3,\"type\":\"code\",\"address\":1,\"spaceId\":1,\"size\":0}]");
    EXPECT_EQ(call("breakpoint_delete", {{"bptId", "0"}}).code, 0);
    EXPECT_EQ(service->actions().count(0), 0u);
}

// The delegate's own code travels to the client unchanged, while the message comes from the
// service. A refused set must give its id back, and a refused delete must leave the record in
// place, so that table and model keep agreeing.
TEST_F(BreakpointServiceTest, FailingDelegatesKeepTheTable) {
    model.setCode = E_index_out_of_range;
    BreakpointAnswer a = call("breakpoint_set", {{"type", "\"code\""}, {"address", "1"}, {"spaceId", "1"}});
    EXPECT_EQ(a.code, E_index_out_of_range);
    EXPECT_EQ(a.message, "Fail to set the breakpoint");
    // The slot stays, free.
    EXPECT_EQ(service->tableSize(), 1u);
    // The id was taken before the delegate was asked, because the delegate sees it in the record,
    // and was then put on the free list. The next successful set therefore gets 0 again and the
    // table does not grow.
    EXPECT_EQ(service->freeBptIds(), std::vector<uint64_t>{0});
    EXPECT_EQ(call("breakpoint_getList", {}).result, "[]");
    // The registry subscription is made only when a set has succeeded.
    EXPECT_TRUE(conn.streams.empty());
    model.setCode = E_ok;
    EXPECT_EQ(setCode(), 0u);
    model.deleteCode = E_error_deleting_breakpoint;
    a = call("breakpoint_delete", {{"bptId", "0"}});
    EXPECT_EQ(a.code, E_error_deleting_breakpoint);
    EXPECT_EQ(a.message, "Failed to delete the breakpoint");
    EXPECT_NE(service->getBreakpointInfo(0), nullptr);
}

TEST_F(BreakpointServiceTest, DefaultDelegatesAreNotImplemented) {
    // Made while the recording delegates are still in place, so that there is a breakpoint for the
    // default delete delegate to refuse.
    EXPECT_EQ(setCode(), 0u);
    // Null pointers bring back the built-in delegates, which answer E_not_implemented. They do not
    // leave the service with a null function to call.
    service->setBreakpointSetDelegate(nullptr, nullptr);
    service->setBreakpointDeleteDelegate(nullptr, nullptr);
    BreakpointAnswer a = call("breakpoint_set", {{"type", "\"code\""}, {"address", "1"}, {"spaceId", "1"}});
    EXPECT_EQ(a.code, E_not_implemented);
    EXPECT_EQ(a.message, "Fail to set the breakpoint");
    a = call("breakpoint_delete", {{"bptId", "0"}});
    EXPECT_EQ(a.code, E_not_implemented);
    EXPECT_EQ(a.message, "Failed to delete the breakpoint");
    EXPECT_NE(service->getBreakpointInfo(0), nullptr);
    // The direct call returns the delegate's code in the same way; the protocol function adds its
    // message on top.
    EXPECT_EQ(service->deleteBreakpoint(0), E_not_implemented);
    // A service made without delegates has the same defaults.
    std::unique_ptr<TolviInstance> bare = conn.makeInstance("bare", 9);
    // A second instance needs its own receiver and outgoing interface before requests for id 9 can
    // arrive and be answered.
    conn.addReceiver(9, &bare->decoder());
    bare->decoder().setOutgoingInterface(&conn);
    // Declared after its instance, so it is destroyed before it.
    TolviInstanceBreakpoint defaults(bare.get());
    // Built by hand because the helpers above address every request to kServerId.
    TolviRequest request("breakpoint_set", 9);
    request.params().addMemberString("type", "register");
    request.params().addMemberU64("rscId", 1);
    TolviInstance::callFunction(client.instance().callState(), request, false);
    EXPECT_EQ(request.errorCode, E_not_implemented);
    EXPECT_EQ(request.errorMessage, "Fail to set the breakpoint");
}

TEST_F(BreakpointServiceTest, AdditionalConditions) {
    // The conditions appear in the order they were declared, not by name. A condition without a
    // type list has no "bptTypes" member, and that is the only sign in the listing that it fits
    // all types.
    const std::string all =
        "[{\"name\":\"count\",\"type\":\"NumberU64\",\"description\":\"Hits before the breakpoint fires.\"},"
        "{\"name\":\"regOnly\",\"type\":\"Boolean\",\"description\":\"Only for "
        "registers.\",\"bptTypes\":[\"register\"]},"
        "{\"name\":\"inst\",\"type\":\"String\",\"description\":\"Instruction "
        "set.\",\"bptTypes\":[\"code\",\"opcode\"]}]";
    EXPECT_EQ(call("breakpoint_getAdditionalConditions", {}).result, all);
    // An empty type means no filter, as if the argument had been left out.
    EXPECT_EQ(call("breakpoint_getAdditionalConditions", {{"type", "\"\""}}).result, all);
    // "count" applies to every type but is listed under none.
    EXPECT_EQ(call("breakpoint_getAdditionalConditions", {{"type", "\"register\""}}).result,
              "[{\"name\":\"regOnly\",\"type\":\"Boolean\",\"description\":\"Only for registers.\","
              "\"bptTypes\":[\"register\"]}]");
    // Conditions valid for all types are not listed under a type, so data gives an empty list
    // although "count" can be used with it.
    EXPECT_EQ(call("breakpoint_getAdditionalConditions", {{"type", "\"data\""}}).result, "[]");
    BreakpointAnswer a = call("breakpoint_getAdditionalConditions", {{"type", "\"watch\""}});
    EXPECT_EQ(a.code, E_unsupported_breakpoint_type);
    EXPECT_EQ(a.message, "Cannot get conditions for unrecognised breakpoint type.");
    EXPECT_EQ(call("breakpoint_getAdditionalConditions", {{"type", "1"}}).code, E_argument_type_mismatch);
    // The first declaration of a name decides.
    service->addCondition("count", "String", "", {});
    // A later declaration of "count" as String changes nothing: the number 2 still passes as
    // NumberU64.
    EXPECT_EQ(
        mustSet({{"type", "\"data\""}, {"address", "1"}, {"spaceId", "1"}, {"conditions", "{\"count\":2}"}}),
        0u);
    // A type no value has never matches.
    service->addCondition("odd", "Number", "", {});
    EXPECT_EQ(call("breakpoint_set",
                   {{"type", "\"data\""}, {"address", "1"}, {"spaceId", "1"}, {"conditions", "{\"odd\":1}"}})
                  .code,
              E_invalid_breakpoint_condition);
}

// The first client owns ids 0 and 2, the other one 1 and 3. When an instance leaves the registry,
// its breakpoints go through the ordinary delete, delegate included, so that the model drops them
// as well.
TEST_F(BreakpointServiceTest, RemovedClientLosesOnlyItsBreakpoints) {
    EXPECT_EQ(setCode(), 0u);
    EXPECT_EQ(mustSet({{"type", "\"register\""}, {"rscId", "1"}}, &other.instance()), 1u);
    EXPECT_EQ(setCode(), 2u);
    EXPECT_EQ(mustSet({{"type", "\"register\""}, {"rscId", "2"}}, &other.instance()), 3u);
    // Subscribed once, at the first set.
    ASSERT_EQ(conn.streams.size(), 1u);
    EXPECT_EQ(conn.streams.begin()->second.ecFunc, "ec_TolviInstance_TOLVI_INSTANCE_REGISTRY_CHANGED");
    // Calls the handler directly with the two fields it needs, so the cases below do not depend on
    // how the event is delivered.
    auto changed = [&](const char* event, uint64_t instId) {
        return service->onInstanceRegistryChanged(
            {{"EVENT", TolviValue::makeString(event)}, {"INST_ID", TolviValue::makeU64(instId)}});
    };
    // Events other than "removed" are answered with E_ok and change nothing. The same holds for
    // the removal of an instance that owns no breakpoints, such as 99 in the next line.
    EXPECT_EQ(changed("added", kSecondClientId), E_ok);
    EXPECT_EQ(changed("removed", 99), E_ok);
    EXPECT_TRUE(model.deleted.empty());
    EXPECT_EQ(changed("removed", kSecondClientId), E_ok);
    EXPECT_EQ(model.deleted.size(), 2u);
    EXPECT_EQ(service->getBreakpointInfo(1), nullptr);
    EXPECT_EQ(service->getBreakpointInfo(3), nullptr);
    EXPECT_NE(service->getBreakpointInfo(0), nullptr);
    EXPECT_NE(service->getBreakpointInfo(2), nullptr);
    // Freed in ascending id order, so the next set would take 3 first.
    EXPECT_EQ(service->freeBptIds(), (std::vector<uint64_t>{1, 3}));
    // A refusing delegate keeps them and its code is returned.
    model.deleteCode = E_error_deleting_breakpoint;
    // The first client's breakpoints are still in the table after this, which the last part of the
    // test relies on: it sends the same removal again with a delegate that agrees.
    EXPECT_EQ(changed("removed", kClientId), E_error_deleting_breakpoint);
    EXPECT_NE(service->getBreakpointInfo(0), nullptr);
    // A missing EVENT field throws like one of the wrong kind; the handler does not pass over it
    // in silence.
    EXPECT_THROW(service->onInstanceRegistryChanged({}), TolviErrorTypeMismatch);
    try {
        service->onInstanceRegistryChanged({{"EVENT", TolviValue::makeU64(1)}});
    } catch (const TolviErrorTypeMismatch& e) {
        EXPECT_EQ(e.getErrorCode(), E_type_mismatch);
        EXPECT_EQ(e.getMessage(), "Not implicitly converting NumberU64 to String.");
    }
    // Through the instance's dispatch of the registry's event.
    model.deleteCode = E_ok;
    std::string text;
    // Goes in through the server instance, which hands the event on to the breakpoint service.
    // This shows that the service has hooked itself up there and does not merely work when called
    // directly.
    EXPECT_EQ(server->onInstanceRegistryChanged(
                  0,
                  {{"EVENT", TolviValue::makeString("removed")}, {"INST_ID", TolviValue::makeU64(kClientId)}},
                  0, 0, false, text),
              E_ok);
    EXPECT_EQ(call("breakpoint_getList", {}).result, "[]");
}

// The subscription is a convenience for cleaning up, so its failure must not fail the set that
// caused it. The warning comes once although two breakpoints are set.
TEST_F(BreakpointServiceTest, RegistrySubscriptionFailureWarnsAndTheSetSucceeds) {
    conn.failGetEventSource = E_unknown_event_source;
    EXPECT_EQ(setCode(), 0u);
    EXPECT_EQ(setCode(), 1u);
    const std::string text = log.str();
    const std::string warning =
        "Failed to create TOLVI_INSTANCE_REGISTRY_CHANGED event stream. GlobalInstance "
        "returned No event sources.. This instance will not be able to automatically "
        "remove breakpoints for instances that are unregistered.";
    // Must be an ASSERT: the next check searches on from the place found here, which has no
    // meaning when the text is absent.
    ASSERT_NE(text.find(warning), std::string::npos) << text;
    // Starting one character after the first match finds a second copy of the warning if there is
    // one.
    EXPECT_EQ(text.find(warning, text.find(warning) + 1), std::string::npos) << text;
}

// Interception gives the model an address to call: only a requester of this process may.
TEST_F(BreakpointServiceTest, InterceptionOnlyFromInProcessRequesters) {
    const std::string ownPid = std::to_string(tolvi::impl::getProcessId());
    const Args request = {
        {"type", "\"code\""},
        {"address", "1"},
        {"spaceId", "1"},
        {"interceptionParams", "{\"interception\":true,\"callback\":4096,\"userData\":77}"}};
    std::vector<uint64_t> asked;
    bool inProcess = true;
    const struct {
        // False means that the query is set to nullptr for this row, and the inProcess column is
        // then without effect.
        bool hasQuery;
        bool inProcess;
        bool hasPid;
        // The property may be a JSON number or a string. Surrounding blanks are accepted and a
        // fraction is rounded, so the own pid followed by .2 still matches, while a letter after
        // the digits spoils the match.
        std::string pid; // JSON text
        bool accepted;
    } cases[] = {
        {true, true, true, ownPid, true},
        {true, true, true, "\"" + ownPid + "\"", true},
        {true, true, true, "\" " + ownPid + " \"", true},
        {true, true, true, ownPid + ".2", true},
        {true, true, false, "", false}, // a missing pid is not ours
        {true, true, true, std::to_string(tolvi::impl::getProcessId() + 1), false},
        {true, true, true, "\"" + ownPid + "x\"", false},
        {true, false, true, ownPid, false}, // a remote peer that claims our pid
        {false, true, true, ownPid, false}, // nobody tells: nobody is in-process
    };
    for (const auto& c : cases) {
        // Cleared first so that the row without a pid really has none and does not keep the one
        // from the row before.
        conn.registry[kClientId].properties.clear();
        if (c.hasPid) conn.registry[kClientId].properties["pid"] = parseJsonIntoValue(c.pid);
        // The server remembers what the registry told it about an instance. Without this the pid
        // of an earlier row would be used again and the rows would not test what they say.
        server->clearInstanceInfoCache();
        inProcess = c.inProcess;
        if (c.hasQuery)
            service->setInProcessQuery([&](uint64_t id) {
                asked.push_back(id);
                return inProcess;
            });
        else
            service->setInProcessQuery(nullptr);
        // Accepted rows add a breakpoint, so a refused one is recognised by an unchanged size and
        // not by an empty table.
        const size_t before = service->tableSize();
        BreakpointAnswer a = call("breakpoint_set", request);
        if (c.accepted) {
            EXPECT_EQ(a.code, 0) << c.pid << " " << a.message;
            ASSERT_FALSE(model.set.empty());
            EXPECT_TRUE(model.set.back().interceptionParams.interception);
            EXPECT_EQ(model.set.back().interceptionParams.callback, 4096u);
            EXPECT_EQ(model.set.back().interceptionParams.userData, 77u);
        } else {
            EXPECT_EQ(a.code, E_error_setting_breakpoint) << c.pid;
            EXPECT_EQ(a.message, "Intercept feature is not supported for out-of-process request");
            EXPECT_EQ(service->tableSize(), before) << c.pid;
        }
    }
    // Keeps the loop below from passing for lack of entries.
    EXPECT_FALSE(asked.empty());
    for (uint64_t id : asked)
        EXPECT_EQ(id, kClientId);
    // A requester the registry does not know.
    conn.registry.erase(kClientId);
    // Once more the remembered entry has to go, or the erased client would still be found.
    server->clearInstanceInfoCache();
    // The query now says yes to everybody, so the refusal that follows comes from the registry
    // lookup.
    service->setInProcessQuery([](uint64_t) { return true; });
    BreakpointAnswer a = call("breakpoint_set", request);
    EXPECT_EQ(a.code, E_unknown_instance_id);
    EXPECT_EQ(a.message, "Unknown instance id");
    // Without interception nobody is asked.
    asked.clear();
    Args off = request;
    off.back().second = "{\"interception\":false,\"callback\":4096,\"userData\":0}";
    // The client is still erased from the registry at this point, so success also shows that the
    // requester is not looked up when interception is off. The callback address is not null here
    // and is accepted all the same.
    EXPECT_EQ(call("breakpoint_set", off).code, 0);
    EXPECT_TRUE(asked.empty());
}

TEST_F(BreakpointServiceTest, UndeclaredArgumentsAreRefusedWhenTheDecoderChecks) {
    // The check is switched on in this test alone. interceptionParams is not among the declared
    // arguments of breakpoint_set, so a checking decoder refuses the request even with
    // interception false, while the other tests get it through with the check off.
    server->decoder().checkUnsupportedArguments = true;
    BreakpointAnswer a = call("breakpoint_set",
                    {{"type", "\"code\""},
                     {"address", "1"},
                     {"spaceId", "1"},
                     {"interceptionParams", "{\"interception\":false,\"callback\":0,\"userData\":0}"}});
    EXPECT_EQ(a.code, E_unsupported_argument_name);
    // The counterpart: the declared optional arguments together in one request. An argument that
    // the service reads but forgets to declare would fail here.
    EXPECT_EQ(mustSet({{"type", "\"data\""},
                       {"address", "1"},
                       {"spaceId", "1"},
                       {"size", "2"},
                       {"rwMode", "\"r\""},
                       {"dontStop", "true"},
                       {"noCallback", "true"},
                       {"syncEc", "true"},
                       {"action", "{\"action\":\"eventStream_enable\"}"},
                       {"conditions", "{\"count\":1}"}}),
              0u);
    EXPECT_EQ(call("breakpoint_getList", {{"bptId", "0"}}).code, 0);
    EXPECT_EQ(call("breakpoint_getAdditionalConditions", {{"type", "\"code\""}}).code, 0);
    EXPECT_EQ(call("breakpoint_delete", {{"bptId", "0"}}).code, 0);
}

TEST_F(BreakpointServiceTest, FunctionDescriptionsParse) {
    std::unique_ptr<TolviInstance> fresh = conn.makeInstance("fresh", 9);
    TolviInstanceBreakpoint attached(fresh.get());
    // Attaching registers the functions and parses their descriptions, and a bad description is
    // only logged. The log also covers the service made by the fixture, as the sink was set at the
    // end of the constructor but before this one attached.
    EXPECT_EQ(log.str().find("Error while parsing"), std::string::npos) << log.str();
    BreakpointAnswer a = call("instance_getFunctionInfo", {{"prefix", "\"breakpoint_\""}});
    for (const char* f :
         {"breakpoint_set", "breakpoint_delete", "breakpoint_getList", "breakpoint_getAdditionalConditions"})
        EXPECT_NE(a.result.find(std::string("\"") + f + "\":{"), std::string::npos) << f;
    // The list is compared as one piece of text, so the order of the error names in the
    // description counts too.
    EXPECT_NE(a.result.find(
                  "\"errors\":[\"E_unknown_instance_id\",\"E_unsupported_argument_combination\","
                  "\"E_invalid_rwMode\",\"E_invalid_breakpoint_condition\",\"E_error_setting_breakpoint\"]"),
              std::string::npos)
        << a.result;
}

TEST_F(BreakpointServiceTest, AttachingTwiceIsRefused) {
    try {
        // The constructor throws at the first function it registers, so the message names
        // breakpoint_set. The service already attached stays as it was and is used again below.
        TolviInstanceBreakpoint second(server.get());
        FAIL() << "registered twice";
    } catch (const TolviInternalError& e) {
        EXPECT_EQ(e.getMessage(),
                  "TolviFunctionDecoder::registerFunction(breakpoint_set): function is already registered");
    }
    // Hits need the hit source.
    TolviInstanceBreakpoint unattached;
    // Without a hit source this throws even though the id is unknown as well. With a source an
    // unknown id is only logged and returns false, so a model that forgets the set-up finds out at
    // its first hit.
    EXPECT_THROW(unattached.beginBreakpointHit(0, 0, 0, 0), TolviInternalError);
    // Deleting needs no instance and no delegate when the id is not in the table.
    EXPECT_EQ(unattached.deleteBreakpoint(0), E_unknown_breakpoint_id);
    try {
        service->addBreakpointHitEventSource(*events);
        FAIL() << "declared twice";
    } catch (const TolviInternalError& e) {
        EXPECT_EQ(e.getMessage(), "Breakpoint event handler is already set");
    }
}

// ---- hits ----

TEST_F(BreakpointServiceTest, HitFieldsInTheirOrder) {
    // The stream has to exist before the hits are reported; a hit without one sends nothing.
    hitStream();
    const uint64_t code = setCode();
    const uint64_t data =
        mustSet({{"type", "\"data\""}, {"address", "64"}, {"spaceId", "2"}, {"dontStop", "true"}});
    const uint64_t reg = mustSet({{"type", "\"register\""}, {"rscId", "12"}});
    const uint64_t opcode = mustSet(
        {{"type", "\"opcode\""}, {"opcodeInfo", "{\"pattern\":1,\"mask\":1,\"instructionSet\":\"T32\"}"}});
    // The arguments run: breakpoint id, time, PC, space id of the PC, and for data hits then
    // address, size, direction and data words. The remaining fields, such as TYPE, DONTSTOP and
    // RESOURCE_ID, come from the stored record.
    service->notifyCodeBreakpointHit(code, 1000, 0x100, 1);
    service->notifyDataBreakpointHit(data, 1001, 0x104, 1, 64, 4, "w", {0x11223344});
    // No data words were passed, yet the field must be sent as an empty array and not be left out.
    service->notifyDataBreakpointHit(data, 1002, 0x108, 1, 64, 16, "r", {});
    service->notifyRegisterBreakpointHit(reg, 1003, 0x10C, 1, "r", {1, 2});
    // Opcode breakpoints are reported through the code function as well. The event says "opcode"
    // because the type is read from the record.
    service->notifyCodeBreakpointHit(opcode, 1004, 0x110, 1);
    // JSON shows the numbers in decimal: PC 0x104 becomes 260 and the data word 0x11223344 becomes
    // 287454020.
    EXPECT_EQ(hits(),
              (std::vector<std::string>{
                  "{\"PC\":256,\"BPT_ID\":0,\"TYPE\":\"code\",\"PC_SPACE_ID\":1}",
                  "{\"PC\":260,\"BPT_ID\":1,\"TYPE\":\"data\",\"PC_SPACE_ID\":1,\"DONTSTOP\":true,\"ACCESS_"
                  "ADDR\":64,"
                  "\"ACCESS_SIZE\":4,\"ACCESS_RW\":\"w\",\"ACCESS_DATA\":[287454020]}",
                  "{\"PC\":264,\"BPT_ID\":1,\"TYPE\":\"data\",\"PC_SPACE_ID\":1,\"DONTSTOP\":true,\"ACCESS_"
                  "ADDR\":64,"
                  "\"ACCESS_SIZE\":16,\"ACCESS_RW\":\"r\",\"ACCESS_DATA\":[]}",
                  "{\"PC\":268,\"BPT_ID\":2,\"TYPE\":\"register\",\"PC_SPACE_ID\":1,\"RESOURCE_ID\":12,"
                  "\"ACCESS_RW\":\"r\",\"ACCESS_DATA\":[1,2]}",
                  "{\"PC\":272,\"BPT_ID\":3,\"TYPE\":\"opcode\",\"PC_SPACE_ID\":1}",
              }));
    // The data words go out as a U64Array, also when there are none; the time with the event.
    std::vector<TolviMessageView> calls;
    // The same filter as in hits(), so the indexes agree: 1 and 2 are the two data hits, one with
    // a data word and one without.
    for (const TolviMessageView& v : client.calls)
        if (v.method == "ec_TOLVI_BREAKPOINT_HIT") calls.push_back(v);
    for (size_t i : {size_t(1), size_t(2)}) {
        // Decodes the message words again, because the JSON text cannot tell what kind of array []
        // was.
        TolviReceivedRequest received(calls[i].words.data(), calls[i].words.size());
        std::map<std::string, TolviValue> fields;
        received.getArgMap("fields", fields);
        EXPECT_EQ(fields.at("ACCESS_DATA").type, TolviValueType::U64Array);
        uint64_t time = 0;
        received.getArgU64("time", time);
        // The hits were reported at 1001 and 1002, hence 1000 + i.
        EXPECT_EQ(time, 1000 + i);
    }
}

TEST_F(BreakpointServiceTest, HitsOfUnknownIdsAreLoggedAndSendNothing) {
    hitStream();
    const uint64_t id = setCode();
    // Gives the loop both kinds of unknown id: 0, which was used and freed, and 5, which was never
    // handed out.
    EXPECT_EQ(call("breakpoint_delete", {{"bptId", std::to_string(id)}}).code, 0);
    for (uint64_t unknown : {id, uint64_t(5)}) {
        // False tells the model that no event was begun, so it has no fields to add and nothing to
        // end.
        EXPECT_FALSE(service->beginBreakpointHit(unknown, 1, 2, 3));
        service->notifyDataBreakpointHit(unknown, 1, 2, 3, 4, 5, "r", {6});
        service->notifyRegisterBreakpointHit(unknown, 1, 2, 3, "w", {6});
        service->notifyCodeBreakpointHit(unknown, 1, 2, 3);
    }
    EXPECT_TRUE(hits().empty());
    EXPECT_NE(log.str().find("TolviInstanceBreakpoint::beginBreakpointHit(): unknown breakpoint id 0\n"),
              std::string::npos)
        << log.str();
    EXPECT_NE(log.str().find("unknown breakpoint id 5\n"), std::string::npos);
}

TEST_F(BreakpointServiceTest, WithoutStreamsAHitIsReportedAndNothingSent) {
    const uint64_t id = setCode();
    // Taken after the set, which causes traffic of its own.
    const size_t before = conn.log.size();
    // True although nobody listens: the result says that the hit is to be reported, not that
    // somebody receives it. The caller can go on in the same way with or without streams.
    EXPECT_TRUE(service->beginBreakpointHit(id, 1, 2, 3));
    emitEventEndAll(*service->hitEventStreams());
    EXPECT_EQ(conn.log.size(), before);
}

TEST_F(BreakpointServiceTest, NoCallbackRunsTheActionAndSendsNoEvent) {
    // Created disabled, so that the effect of the action can be seen in its state.
    const uint64_t watched = hitStream({{"disable", "true"}});
    const uint64_t id =
        mustSet({{"type", "\"code\""},
                 {"address", "1"},
                 {"spaceId", "1"},
                 {"noCallback", "true"},
                 {"action", "{\"action\":\"eventStream_enable\",\"esId\":" + std::to_string(watched) + "}"}});
    EXPECT_FALSE(events->stream(watched)->isEnabled());
    // False for a known breakpoint: with noCallback there is no event to complete. The action has
    // nevertheless run by the time the call returns.
    EXPECT_FALSE(service->beginBreakpointHit(id, 1, 2, 3));
    EXPECT_TRUE(events->stream(watched)->isEnabled());
    EXPECT_TRUE(hits().empty());
    // The action went to the own instance.
    const std::vector<TolviMessageView> own = conn.callsTo(kServerId);
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(own.back().method, "eventStream_enable");
    // The service calls its own instance, id 2, through the protocol, so the action takes the same
    // path as a client's request.
    EXPECT_EQ(own.back().params, "{\"instId\":2,\"esId\":" + std::to_string(watched) + "}");
    // Now that the stream is on, a hit of another breakpoint reaches it.
    service->notifyCodeBreakpointHit(setCode(), 1, 2, 3);
    EXPECT_EQ(hits().size(), 1u);
}

// An action runs before the hit's events are begun. One that disables the stream therefore
// swallows the very hit that triggered it.
TEST_F(BreakpointServiceTest, OtherActionsGoThroughEventStreamAction) {
    const uint64_t watched = hitStream();
    const std::string esId = std::to_string(watched);
    const uint64_t id = mustSet({{"type", "\"code\""},
                                 {"address", "1"},
                                 {"spaceId", "1"},
                                 {"action", "{\"action\":\"eventStream_disable\",\"esId\":" + esId + "}"}});
    service->notifyCodeBreakpointHit(id, 1, 2, 3);
    // Disabled before the event began: no event.
    EXPECT_TRUE(hits().empty());
    EXPECT_FALSE(events->stream(watched)->isEnabled());
    // Switched on again, or the missing event of the next hit could not be told from the disabled
    // stream.
    EXPECT_EQ(call("eventStream_enable", {{"esId", esId}}).code, 0);
    const uint64_t flushing =
        mustSet({{"type", "\"code\""},
                 {"address", "1"},
                 {"spaceId", "1"},
                 {"action", "{\"action\":\"eventStream_flush\",\"esId\":" + esId + "}"}});
    service->notifyCodeBreakpointHit(flushing, 1, 2, 3);
    const std::vector<TolviMessageView> own = conn.callsTo(kServerId);
    EXPECT_EQ(own.back().method, "eventStream_action");
    // The stream id goes out twice: as an argument of the call and inside the action object, which
    // is passed on whole.
    EXPECT_EQ(own.back().params, "{\"instId\":2,\"esId\":" + esId +
                                     ",\"action\":{\"action\":\"eventStream_flush\",\"esId\":" + esId + "}}");
    // The hit stream refuses the action: the breakpoint goes, its hit is still reported.
    EXPECT_EQ(service->getBreakpointInfo(flushing), nullptr);
    // The failed action does not take the hit with it: the stream still gets its event for the
    // breakpoint just deleted.
    EXPECT_EQ(hits().size(), 1u);
    EXPECT_NE(
        log.str().find("TolviInstanceBreakpoint::beginBreakpointHit(): breakpoint action 'eventStream_flush' "
                       "failed (E_not_supported_for_event_source), deleting breakpoint\n"),
        std::string::npos)
        << log.str();
}

// Without a reaction a failing action would fail again at each hit. The service first tries to
// delete the breakpoint; if the delegate refuses that, it drops only the action and keeps the
// breakpoint.
TEST_F(BreakpointServiceTest, FailedActionDeletesTheBreakpointOrDropsTheAction) {
    hitStream();
    const Args onMissingStream = {{"type", "\"register\""},
                                  {"rscId", "33"},
                                  {"action", "{\"action\":\"eventStream_enable\",\"esId\":99}"}};
    // Accepted although there is no stream 99, since the stream is not looked up when the
    // breakpoint is set.
    const uint64_t id = mustSet(onMissingStream);
    service->notifyRegisterBreakpointHit(id, 5, 6, 7, "w", {8});
    EXPECT_EQ(service->getBreakpointInfo(id), nullptr);
    ASSERT_EQ(model.deleted.size(), 1u);
    EXPECT_EQ(model.deleted[0].bptId, id);
    // The open events were ended with the freed record's resource.
    EXPECT_EQ(hits(),
              std::vector<std::string>{"{\"PC\":6,\"BPT_ID\":0,\"TYPE\":\"register\",\"PC_SPACE_ID\":7,"
                                       "\"RESOURCE_ID\":33,\"ACCESS_RW\":\"w\",\"ACCESS_DATA\":[8]}"});
    // A delete delegate that refuses: the breakpoint stays without its action.
    model.deleteCode = E_error_deleting_breakpoint;
    const uint64_t kept = mustSet(onMissingStream);
    service->notifyCodeBreakpointHit(kept, 5, 6, 7);
    EXPECT_NE(service->getBreakpointInfo(kept), nullptr);
    EXPECT_EQ(service->actions().count(kept), 0u);
    EXPECT_EQ(hits().size(), 2u);
    EXPECT_NE(log.str().find("TolviInstanceBreakpoint::beginBreakpointHit(): deleting breakpoint failed "
                             "(E_error_deleting_breakpoint), disabling action\n"),
              std::string::npos)
        << log.str();
    // Counted after the failing hit, so that only calls made by the next hit could change the
    // number.
    const size_t calls = conn.callsTo(kServerId).size();
    service->notifyCodeBreakpointHit(kept, 5, 6, 7);
    EXPECT_EQ(conn.callsTo(kServerId).size(), calls); // no action any more
    EXPECT_EQ(hits().size(), 3u);
}

TEST_F(BreakpointServiceTest, BptIdRangeFilter) {
    const uint64_t stream = hitStream();
    const std::string all = std::to_string(~uint64_t(0));
    // The triple 3, 3 and all ones lets BPT_ID 3 pass and nothing else that is reported here.
    EXPECT_EQ(
        call("eventStream_setTraceRanges",
             {{"esId", std::to_string(stream)}, {"aspect", "\"BPT_ID\""}, {"ranges", "[3,3," + all + "]"}})
            .code,
        0);
    for (int i = 0; i < 5; ++i)
        setCode(0x100 + i);
    // The PC is 0x100 plus the id, so the single event that passes must show 0x103, which is 259,
    // next to id 3.
    for (uint64_t id = 0; id < 5; ++id)
        service->notifyCodeBreakpointHit(id, id, 0x100 + id, 1);
    EXPECT_EQ(hits(),
              std::vector<std::string>{"{\"PC\":259,\"BPT_ID\":3,\"TYPE\":\"code\",\"PC_SPACE_ID\":1}"});
}

TEST_F(BreakpointServiceTest, StopSimulationTimeAsksTheEngine) {
    std::vector<std::string> seen;
    int32_t refuse = 0;
    // Answers for instance 1, where the service sends its request. The handler refers to the local
    // variable refuse, so setting it later makes the same handler fail without adding a new one.
    conn.addHandler(1, [&](TolviIncomingCall& c) {
        seen.push_back(c.request.methodName);
        if (refuse) throw TolviErrorExceptionString(refuse, "Not running.", "");
        c.request.setNullResult();
    });
    service->stopSimulationTime();
    EXPECT_EQ(seen, std::vector<std::string>{"simulationTime_stop"});
    EXPECT_EQ(conn.callsTo(1).back().params, "{\"instId\":1}");
    refuse = E_simulation_running;
    // An error answer from the engine reaches the model as an exception; it is not swallowed or
    // logged only.
    EXPECT_THROW(service->stopSimulationTime(), TolviErrorExceptionRequest);
}

TEST_F(BreakpointServiceTest, DestroyingTheServiceDisablesItsStreams) {
    const uint64_t a = hitStream();
    const uint64_t b = hitStream();
    const uint64_t off = hitStream({{"disable", "true"}});
    // Ends the breakpoint service while the event service still holds three of its streams. They
    // must be cut off from it, as nothing may call into the destroyed service any more.
    service.reset();
    EXPECT_FALSE(events->stream(a)->isEnabled());
    EXPECT_FALSE(events->stream(b)->isEnabled());
    // The streams stay with the event service but can no longer be enabled.
    for (uint64_t esId : {a, off}) {
        BreakpointAnswer e = call("eventStream_enable", {{"esId", std::to_string(esId)}});
        EXPECT_EQ(e.code, E_error_enabling_event_stream);
    }
    // Destroying still works, so clients can clean up their streams after the service has gone.
    EXPECT_EQ(call("eventStream_destroy", {{"esId", std::to_string(b)}}).code, 0);
}

// ---- the "pid" property as a number ----

TEST(BreakpointPidProperty, TextsReadAsGlibcReadsThem) {
    const std::vector<std::string> texts = {
        "0x1F",
        "017",
        "12 ",
        "12x",
        "1e3",
        "2.5",
        "0x1p4",
        "x",
        "",
        " 42",
        "42\t\n",
        "-1",
        "-0.4",
        "0.5",
        "0.49",
        "18446744073709551615",
        "18446744073709551616",
        "1.8446744073709552e19",
        "1e400",
        "0x",
        "08",
        "1e",
        "2.5e",
        "0x1.8p1",
        "  3.5 ",
        "1 2",
        "0X10",
        "1E2",
        "1P4",
        "inf",
        "nan",
        "+5",
        "12.",
        ".5",
    };
    TempDir dir;
    std::string input;
    // Each text goes out as hex on a line of its own, because some of them contain a tab or a line
    // feed and one is empty, which would break a plain list of lines.
    for (const std::string& t : texts)
        input += tolvi::impl::joinHexBytes(std::vector<uint8_t>(t.begin(), t.end()), "", true) + "\n";
    const std::string file = dir.write("texts", input);
    const CommandResult run = runCommand(
        vltest::python() + " " + shellQuote(sourceDir() + "/tests/debug/tolvi/services/tolvi_services_oracle.py") +
        " pid < " + shellQuote(file));
    // Must stop the test here: if the script did not run, its output is an error text and not a
    // list of numbers.
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> lines = splitLines(run.output);
    // The answers are matched to the texts by position, so a missing or extra line would shift all
    // that follow.
    ASSERT_EQ(lines.size(), texts.size()) << run.output;
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(propertyToU64(TolviValue::makeString(texts[i])), std::stoull(lines[i]))
            << "'" << texts[i] << "'";
    // A NUL ends the C text but not ours: more than white space is left.
    EXPECT_EQ(propertyToU64(TolviValue::makeString(std::string("12\0", 3))), 0u);
}

TEST(BreakpointPidProperty, OtherKinds) {
    TolviValue bytes;
    // Doubles are rounded to the nearest integer: 41.5 gives 42 and 41.49 gives 41. Those outside
    // the range, such as -1.0 and 2 to the power of 64, give 0, while a signed -2 keeps its bits
    // and becomes a very large number. Null, lists and objects give 0.
    const struct {
        TolviValue value;
        uint64_t expected;
    } cases[] = {
        {TolviValue::makeBool(true), 1},
        {TolviValue::makeU64(~uint64_t(0)), ~uint64_t(0)},
        {TolviValue::makeS64(-2), uint64_t(-2)},
        {TolviValue::makeDouble(41.5), 42},
        {TolviValue::makeDouble(41.49), 41},
        {TolviValue::makeDouble(-1.0), 0},
        {TolviValue::makeDouble(18446744073709551616.0), 0},
        {TolviValue::makeNull(), 0},
        {parseJsonIntoValue("[\"a\",1]"), 0},
        {parseJsonIntoValue("{\"a\":1}"), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(propertyToU64(c.value), c.expected) << c.value;
    // Bytes are read with the lowest first, so 0x34, 0x12 gives 0x1234. Up to eight fit; nine give
    // 0 and are not cut off, and no bytes give 0 too.
    const struct {
        std::vector<uint8_t> bytes;
        uint64_t expected;
    } arrays[] = {
        {{}, 0},
        {{0x34}, 0x34},
        {{0x34, 0x12}, 0x1234},
        {{1, 2, 3, 4, 5, 6, 7, 8}, 0x0807060504030201ull},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 0},
    };
    for (const auto& a : arrays) {
        // The same value object is filled again for each row, so its former bytes must be replaced
        // completely, also by an empty array.
        bytes.setByteArray(a.bytes.data(), a.bytes.size());
        EXPECT_EQ(propertyToU64(bytes), a.expected) << a.bytes.size();
    }
    TolviValue words;
    // An array of one word counts as that word, while two words are no single number and give 0.
    words.setU64Array({0x1234});
    EXPECT_EQ(propertyToU64(words), 0x1234u);
    words.setU64Array({1, 2});
    EXPECT_EQ(propertyToU64(words), 0u);
}

} // namespace
