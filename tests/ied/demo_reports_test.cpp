// Reports from the demo IED to the client over loopback: data changes in order while reads
// wait for their answers, integrity reports from the server's own timer, and a buffered block
// that resumes after a new association where the last one left off.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "iec61850/server/mms_server.h"
#include "iec61850_client.h"
#include "tools/relvaro-ied/demo_model.h"

namespace relvaro::demo {
namespace {

using namespace std::chrono_literals;

// The unbuffered and the buffered block used below, both over the same Events data set.
constexpr const char* kUrcb = "E1Q1CTRL/LLN0.RP.urcbEvents01";
constexpr const char* kBrcb = "E1Q1CTRL/LLN0.BR.brcbEvents01";
// Members of E1Q1CTRL/LLN0$Events: GGIO1.Ind1.stVal is the tenth.
constexpr int kInd1 = 9;

// One report as the handler saw it. segment is true when a SubSeqNum was present, and included
// lists the data set indexes that carried a reason.
struct Received {
    std::uint16_t seqNum = 0;
    int reason = 0;
    bool ind1 = false;
    std::vector<std::uint8_t> entryId;
    bool segment = false;
    std::uint16_t subSeqNum = 0;
    bool moreSegmentsFollow = false;
    std::vector<int> included;  // members with a reason
};

// What a report handler saw, in arrival order.
class Inbox {
public:
    // Reports may come on another thread than the test's, so everything is read into a Received
    // first and only the append happens under the mutex.
    static void handler(void* parameter, ClientReport report) {
        auto* inbox = static_cast<Inbox*>(parameter);
        Received received;
        received.seqNum = ClientReport_getSeqNum(report);
        // The reason and value are taken for member kInd1 only. The loop below records which
        // members were present at all.
        received.reason = ClientReport_getReasonForInclusion(report, kInd1);
        received.ind1 = MmsValue_getBoolean(MmsValue_getElement(ClientReport_getDataSetValues(report), kInd1));
        if (ClientReport_hasEntryId(report)) {
            const MmsValue* id = ClientReport_getEntryId(report);
            received.entryId.assign(MmsValue_getOctetStringBuffer(id),
                                    MmsValue_getOctetStringBuffer(id) + MmsValue_getOctetStringSize(id));
        }
        received.segment = ClientReport_hasSubSeqNum(report);
        received.subSeqNum = ClientReport_getSubSeqNum(report);
        received.moreSegmentsFollow = ClientReport_getMoreSeqmentsFollow(report);
        for (int i = 0; i < MmsValue_getArraySize(ClientReport_getDataSetValues(report)); ++i)
            if (ClientReport_getReasonForInclusion(report, i) != IEC61850_REASON_NOT_INCLUDED)
                received.included.push_back(i);
        std::lock_guard lock(inbox->mutex_);
        inbox->reports_.push_back(received);
    }

    // Waits (up to a generous bound, never part of what is checked) for count reports.
    std::vector<Received> waitFor(std::size_t count) {
        // Returns a copy of all reports once at least count have come or 20 s have passed. Callers
        // compare the size, so a timeout shows up as a mismatch rather than a hang. The lock is
        // released during each 5 ms sleep so the handler can append.
        const auto until = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (reports_.size() >= count || std::chrono::steady_clock::now() > until) return reports_;
            }
            std::this_thread::sleep_for(5ms);
        }
    }

private:
    std::mutex mutex_;
    std::vector<Received> reports_;
};

class DemoReports : public ::testing::Test {
protected:
    void SetUp() override { serve({}); }

    // The old server is stopped first, and each call gets a fresh model. Port 0 lets the system
    // pick a free port, which port() then reports.
    void serve(server::ServerOptions options) {
        server_.reset();
        model_ = makeDemoIed(1);
        server_ = std::make_unique<server::MmsServer>(model_, options);
        ASSERT_TRUE(server_->start("127.0.0.1", 0));
    }

    // The caller owns the connection and must destroy it. A failed connect is reported, but the
    // connection is returned all the same.
    IedConnection connect() {
        IedConnection connection = IedConnection_create();
        IedClientError error = IED_ERROR_UNKNOWN;
        IedConnection_connect(connection, &error, "127.0.0.1", server_->port());
        EXPECT_EQ(error, IED_ERROR_OK);
        return connection;
    }

    // A change made on the server side, as the IED itself would make it, and each change is a
    // candidate for a data-change report.
    void setInd1(bool on) {
        model_->setValue("E1Q1CTRL", "GGIO1$ST$Ind1$stVal", mms::MmsValuePtr(MmsValue_newBoolean(on)));
    }

    // Enables a block for data changes and GI (and integrity when given), reports handed to inbox.
    void enable(IedConnection connection, const char* reference, Inbox& inbox, int triggers, std::uint32_t intgPd = 0,
                const MmsValue* resumeAfter = nullptr, int moreOptions = 0) {
        // The handler is installed before the block is enabled, so no early report is lost. The
        // settings are written while the block is still disabled, and RptEna alone in a second
        // write. A BufTm of 0 keeps changes from being gathered into one report.
        IedClientError error = IED_ERROR_UNKNOWN;
        ClientReportControlBlock rcb = IedConnection_getRCBValues(connection, &error, reference, nullptr);
        ASSERT_EQ(error, IED_ERROR_OK);
        IedConnection_installReportHandler(connection, reference, ClientReportControlBlock_getRptId(rcb),
                                           &Inbox::handler, &inbox);
        ClientReportControlBlock_setTrgOps(rcb, triggers);
        ClientReportControlBlock_setOptFlds(
            rcb, RPT_OPT_SEQ_NUM | RPT_OPT_REASON_FOR_INCLUSION | RPT_OPT_ENTRY_ID | moreOptions);
        ClientReportControlBlock_setBufTm(rcb, 0);
        ClientReportControlBlock_setIntgPd(rcb, intgPd);
        std::uint32_t mask = RCB_ELEMENT_TRG_OPS | RCB_ELEMENT_OPT_FLDS | RCB_ELEMENT_BUF_TM | RCB_ELEMENT_INTG_PD;
        // Only with resumeAfter is EntryId written, so that a buffered block sends just the
        // entries after it.
        if (resumeAfter) {
            ClientReportControlBlock_setEntryId(rcb, const_cast<MmsValue*>(resumeAfter));
            mask |= RCB_ELEMENT_ENTRY_ID;
        }
        IedConnection_setRCBValues(connection, &error, rcb, mask, true);
        ASSERT_EQ(error, IED_ERROR_OK);
        ClientReportControlBlock_setRptEna(rcb, true);
        IedConnection_setRCBValues(connection, &error, rcb, RCB_ELEMENT_RPT_ENA, true);
        ASSERT_EQ(error, IED_ERROR_OK);
        ClientReportControlBlock_destroy(rcb);
    }

    std::shared_ptr<DemoIed> model_;
    std::unique_ptr<server::MmsServer> server_;
};

TEST_F(DemoReports, ChangesArriveInOrderWhileReadsWait) {
    IedConnection connection = connect();
    Inbox inbox;
    enable(connection, kUrcb, inbox, TRG_OPT_DATA_CHANGED | TRG_OPT_GI);

    // The changes come from another thread while this one keeps reads outstanding.
    constexpr int kChanges = 300;
    std::atomic<bool> changing{true};
    std::thread changer([&] {
        for (int i = 0; i < kChanges; ++i) setInd1(i % 2 != 0);  // Ind1 starts on: the first is off
        changing = false;
    });
    int reads = 0;
    // Reads continue until the changer is done and at least 20 have been made, so reports arrive
    // while requests are outstanding.
    while (changing || reads < 20) {
        IedClientError error = IED_ERROR_UNKNOWN;
        MmsValue* value = IedConnection_readObject(connection, &error, "E1Q1CTRL/MMXU1.TotW.mag.f", IEC61850_FC_MX);
        ASSERT_EQ(error, IED_ERROR_OK);
        MmsValue_delete(value);
        ++reads;
    }
    changer.join();

    const auto reports = inbox.waitFor(kChanges);
    ASSERT_EQ(reports.size(), static_cast<std::size_t>(kChanges));
    for (int i = 0; i < kChanges; ++i) {
        // The sequence number wraps at 256, so change 299 must carry 43.
        EXPECT_EQ(reports[i].seqNum, i % 256) << i;
        EXPECT_EQ(reports[i].reason, IEC61850_REASON_DATA_CHANGE) << i;
        EXPECT_EQ(reports[i].ind1, i % 2 != 0) << i;
    }
    IedConnection_destroy(connection);
}

TEST_F(DemoReports, IntegrityReportsComeOnTheServersTimer) {
    IedConnection connection = connect();
    Inbox inbox;
    // Only the integrity trigger, with a 50 ms period, so every report comes from the server's
    // timer and seqNums run 0, 1, 2.
    enable(connection, kUrcb, inbox, TRG_OPT_INTEGRITY, 50);
    const auto reports = inbox.waitFor(3);
    ASSERT_GE(reports.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reports[i].reason, IEC61850_REASON_INTEGRITY);
        EXPECT_EQ(reports[i].seqNum, i);
    }
    IedConnection_destroy(connection);
}

TEST_F(DemoReports, ReportsTooLargeForThePduComeInSegments) {
    server::ServerOptions small;
    // A 400-byte PDU is too small for a GI report that also carries data references and the data
    // set name, which the extra options turn on.
    small.maxPduSize = 400;
    serve(small);
    IedConnection connection = connect();
    Inbox inbox;
    enable(connection, kUrcb, inbox, TRG_OPT_GI, 0, nullptr, RPT_OPT_DATA_REFERENCE | RPT_OPT_DATA_SET);
    IedClientError error = IED_ERROR_UNKNOWN;
    // A fresh, local block object is used only to write GI, without touching the settings made by
    // enable.
    ClientReportControlBlock rcb = ClientReportControlBlock_create(kUrcb);
    ClientReportControlBlock_setGI(rcb, true);
    IedConnection_setRCBValues(connection, &error, rcb, RCB_ELEMENT_GI, true);
    ClientReportControlBlock_destroy(rcb);
    ASSERT_EQ(error, IED_ERROR_OK);

    // Every member of the data set exactly once, over segments of one report.
    std::vector<int> members;
    std::vector<Received> segments;
    // Asks for one more report while the last one says more segments follow, and stops at the
    // final segment or on a timeout.
    for (std::size_t count = 1;; ++count) {
        segments = inbox.waitFor(count);
        if (segments.size() < count || !segments.back().moreSegmentsFollow) break;
    }
    ASSERT_GT(segments.size(), 1u);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        EXPECT_TRUE(segments[i].segment);
        EXPECT_EQ(segments[i].seqNum, 0);
        EXPECT_EQ(segments[i].subSeqNum, i);
        EXPECT_EQ(segments[i].moreSegmentsFollow, i + 1 < segments.size());
        members.insert(members.end(), segments[i].included.begin(), segments[i].included.end());
    }
    // The members 0 to 11, each once and in order across the segments.
    std::vector<int> all(12);
    for (int i = 0; i < 12; ++i) all[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(members, all);
    IedConnection_destroy(connection);
}

TEST_F(DemoReports, BufferedBlockResumesOnTheNextAssociation) {
    mms::MmsValuePtr lastSeen;
    {
        IedConnection first = connect();
        Inbox inbox;
        enable(first, kBrcb, inbox, TRG_OPT_DATA_CHANGED);
        setInd1(false);
        const auto reports = inbox.waitFor(1);
        ASSERT_EQ(reports.size(), 1u);
        ASSERT_EQ(reports[0].entryId.size(), 8u);
        // The eight-byte entry ID of the one report seen is kept as an octet string, in the form
        // setEntryId takes.
        lastSeen.reset(MmsValue_newOctetString(0, 8));
        MmsValue_setOctetString(lastSeen.get(), reports[0].entryId.data(), 8);
        // Ending the association leaves the buffered block filling its buffer with nobody to send
        // to.
        IedConnection_destroy(first);
    }
    // Nobody connected: three changes are buffered.
    for (bool on : {true, false, true}) setInd1(on);

    IedConnection second = connect();
    Inbox inbox;
    // Resuming after lastSeen must bring only the three buffered changes: true, false and true in
    // that order, numbered 0 to 2, none carrying the old entry ID.
    enable(second, kBrcb, inbox, TRG_OPT_DATA_CHANGED, 0, lastSeen.get());
    const auto reports = inbox.waitFor(3);
    ASSERT_EQ(reports.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reports[i].seqNum, i);
        EXPECT_EQ(reports[i].ind1, i != 1);
        EXPECT_NE(reports[i].entryId, std::vector<std::uint8_t>(MmsValue_getOctetStringBuffer(lastSeen.get()),
                                                                MmsValue_getOctetStringBuffer(lastSeen.get()) + 8));
    }
    IedConnection_destroy(second);
}

}  // namespace
}  // namespace relvaro::demo
