// A table write reports the state change through the instance's TOLVI_STATE_CHANGED event, also when
// its delegate fails, as long as simulation time stands still; behind a real global instance with a
// stand-in engine.

#include "debug/tolvi/services/tolvi_instance_table.h"
#include "tests/debug/tolvi/global/global_test_support.h"

#include <gtest/gtest.h>

namespace gitest {
namespace {

TolviErrorCode failingWrite(void* object, const TableInfo&, const std::vector<TableRecord>&,
                            TableWriteResult&) {
    ++*static_cast<int*>(object);
    return E_index_out_of_range;
}

class TableStateChanged : public ::testing::Test {
protected:
    TableStateChanged()
        : engine(gi), subject(&gi, "component.tables", kTolviThrowOnFailedRegistration), events(&subject),
          tables(&subject) {
        subject.setEventHandler(&events);
        tables.setWriteDelegate(&writes, &failingWrite);
        tables.addTableInfo("t");
        observerId = gi.registerInstanceAndGenerateEvent(observerName, gi.registerChannel(&observer), false,
                                                         &observer);
        TolviInstance& own = gi.ownInstance();
        TolviRequest find("event_getEventSource", subject.getInstanceId());
        find.params().addMemberString(TolviPackedString("name"), "TOLVI_STATE_CHANGED");
        EXPECT_TRUE(TolviInstance::callFunction(own.callState(), find, false));
        TolviU64JsonObjectReader source = find.result.openObject();
        const uint64_t evSrcId = source.getMemberU64(TolviPackedString("evSrcId"));
        TolviRequest create("eventStream_create", subject.getInstanceId());
        create.params().addMemberU64(TolviPackedString("evSrcId"), evSrcId);
        create.params().addMemberU64(TolviPackedString("ecInstId"), observerId);
        EXPECT_TRUE(TolviInstance::callFunction(own.callState(), create, false));
    }

    TolviMessageView write(const std::vector<uint64_t>& rows) {
        return call(gi.ownInstance(), "table_write", subject.getInstanceId(), [&](TolviU64JsonWriter& p) {
            p.addMemberU64(TolviPackedString("tableId"), 0);
            TolviU64JsonWriter list = p.addMemberArray(TolviPackedString("records"));
            for (uint64_t index : rows) {
                TolviU64JsonWriter record = TolviU64JsonWriter::openObject(*p.buf);
                record.addMemberU64(TolviPackedString("index"), index);
                TolviU64JsonWriter row = record.addMemberObject(TolviPackedString("row"));
                row.addMemberU64(TolviPackedString("v"), 1);
                row.closeObject();
                record.closeObject();
                list.incrementCount();
            }
            list.closeArray();
        });
    }
    size_t stateChanges() const {
        size_t n = 0;
        for (const TolviMessageView& m : observer.snapshot())
            n += m.method == "ec_TOLVI_STATE_CHANGED";
        return n;
    }

    RecordingChannel observer;
    TolviGlobalInstance gi;
    FakeEngine engine;
    TolviInstance subject;
    TolviInstanceEvent events;
    TolviInstanceTable tables;
    int writes = 0;
    std::string observerName = "client.observer";
    uint64_t observerId = 0;
};

TEST_F(TableStateChanged, AFailingWriteIsReportedWhileTimeStandsStill) {
    TolviMessageView v = write({3});
    EXPECT_EQ(int32_t(E_index_out_of_range), v.errorCode);
    EXPECT_EQ("Cannot write table", v.params);
    EXPECT_EQ(1, writes);
    EXPECT_EQ(1u, stateChanges());

    // No records: no delegate and no report.
    v = write({});
    EXPECT_EQ(0, v.errorCode);
    EXPECT_EQ("{}", v.params);
    EXPECT_EQ(1, writes);
    EXPECT_EQ(1u, stateChanges());

    // While time runs nothing is reported.
    engine.emit(true);
    write({4});
    EXPECT_EQ(2, writes);
    EXPECT_EQ(1u, stateChanges());
}

} // namespace
} // namespace gitest
