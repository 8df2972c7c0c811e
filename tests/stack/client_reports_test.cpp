// Reporting from the client's side against a scripted peer that plays the recorded reference
// server: reports reach their handlers in arrival order, also while a request waits for its
// answer; what holds no report is dropped and counted; report control blocks read as the
// reference client printed them and are written byte for byte as it wrote them.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "iec61850/client/reports.h"
#include "iec61850/mms/information_report.h"
#include "iec61850/mms/pdu_parts.h"
#include "iec61850/mms/report_layout.h"
#include "iec61850_client.h"
#include "tests/support/hostile_peer.h"
#include "tests/support/test_support.h"

namespace {

using relvaro::test::Bytes;
using relvaro::test::HostilePeer;
using relvaro::test::PeerConnection;
using relvaro::test::recordedFrame;
using relvaro::test::toHex;
namespace mms = relvaro::mms;

// The handlers and block reads below use these object references; describe() expects a report's
// RCB reference to begin with them, and the RP or BR part picks the unbuffered or the buffered
// block.
constexpr const char* kUrcb = "simpleIOGenericIO/LLN0.RP.EventsRCB01";
constexpr const char* kBrcb = "simpleIOGenericIO/LLN0.BR.EventsBRCB01";
// describe() splits a report timestamp into whole days, which must equal kRecordingDay, and the
// time of day it prints. A time of kRecordingDay * kDayMs + 25'929'120 prints as 07:12:09.120.
constexpr std::uint64_t kDayMs = 86'400'000;
constexpr std::uint64_t kRecordingDay = 20803;  // 2026-12-16, days since 1970

// Each helper takes a frame by index from its own recording, so urcb(11) and brcb(11) are
// different frames.
Bytes urcb(int frame) { return recordedFrame("reports-urcb-mms", frame); }
Bytes brcb(int frame) { return recordedFrame("reports-brcb-mms", frame); }

// A confirmed PDU with another invoke id.
Bytes withInvokeId(const Bytes& pdu, std::uint32_t invokeId) {
    // A PDU that does not decode, or that carries no invoke id (a report, say), comes back
    // unchanged. Otherwise it is rebuilt from its first byte and its whole service element, so
    // only the invoke id differs.
    const auto decoded = mms::decodePdu(pdu);
    if (!decoded || !decoded->invokeId) return pdu;
    return mms::parts::confirmed(pdu.front(), invokeId, decoded->serviceElement.whole);
}

// Requests compared without their invoke ids.
std::vector<std::string> withoutInvokeIds(const std::vector<Bytes>& pdus) {
    std::vector<std::string> out;
    // Setting every invoke id to 0 makes the comparison independent of the client's counter, and
    // hex strings give readable failures.
    for (const Bytes& pdu : pdus) out.push_back(toHex(withInvokeId(pdu, 0)));
    return out;
}

// A recorded report with another RptID.
Bytes withRptId(const Bytes& report, const char* rptId) {
    // The input must be a report that decodes, because both decodes are dereferenced without a
    // check. Its results are split into the report layout so that only the RptID element changes.
    const auto pdu = mms::decodePdu(report);
    auto layout = mms::splitReport(std::move(mms::decodeInformationReport(pdu->serviceElement)->results));
    layout->rptId.reset(MmsValue_newVisibleString(rptId));
    // The result is re-encoded under the VMD-scoped list name RPT.
    return mms::encodeInformationReport({mms::ScopedName::Scope::Vmd, "", "RPT"}, mms::joinReport(*layout));
}

// An InformationReport of the values (taken over).
Bytes informationReport(const char* variableList, std::initializer_list<MmsValue*> values) {
    std::vector<mms::MmsValuePtr> owned;
    std::vector<const MmsValue*> results;
    // owned takes each raw value and frees it when the function returns. results keeps the
    // borrowed pointers the encoder reads, via the reference that emplace_back returns.
    for (MmsValue* value : values) results.push_back(owned.emplace_back(value).get());
    return mms::encodeInformationReport({mms::ScopedName::Scope::Vmd, "", variableList}, results);
}

Bytes writeSuccesses(const Bytes& request, std::uint32_t invokeId) {
    const auto write = mms::decodeWriteRequest(mms::decodePdu(request)->serviceElement);
    // This gives one default WriteResult per written variable, and AWriteStopsAtTheFirstRefusal
    // treats these as successes. A request that is not a write gets an empty result list.
    return mms::encodeWriteResponse(invokeId, std::vector<mms::WriteResult>(write ? write->variables.size() : 0));
}

// Associates, then answers every request with the PDUs answer gives (reports, then the answer).
class RecordedServer {
public:
    using Answer = std::function<std::vector<Bytes>(const Bytes& request, std::uint32_t invokeId)>;

    // The peer runs this per connection on its own thread. It associates, then handles requests,
    // waiting up to a minute for each, until readPdu returns nothing. Each request is recorded
    // before it is answered, and the answer's PDUs are sent in order. Reports placed ahead of the
    // response therefore reach the client before the response does.
    explicit RecordedServer(Answer answer)
        : peer_([this, answer = std::move(answer)](PeerConnection& c) {
              // If association fails, no request is recorded and requests() stays empty.
              if (!c.associate()) return;
              while (auto request = c.readPdu(std::chrono::minutes(1))) {
                  {
                      // The test thread calls requests() while this thread appends, hence the
                      // lock.
                      std::lock_guard lock(mutex_);
                      requests_.push_back(*request);
                  }
                  // A request without an invoke id is answered as if its id were 0.
                  for (const Bytes& pdu : answer(*request, relvaro::test::invokeIdOf(*request).value_or(0)))
                      c.sendPdu(pdu);
              }
          }) {}

    std::uint16_t port() const { return peer_.port(); }
    // This returns a copy taken under the lock, so the caller can iterate it while the peer keeps
    // recording.
    std::vector<Bytes> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // The mutex is mutable so that the const requests() can lock it.
    mutable std::mutex mutex_;
    std::vector<Bytes> requests_;
    // The peer's lambda captures this and uses mutex_ and requests_. Members are destroyed in
    // reverse declaration order, so the peer goes first.
    HostilePeer peer_;  // last: its thread ends before the rest goes
};

struct Client {
    // Default member initialisers run before this body, so connection exists when connect is
    // called. The outcome stays in error for the tests to assert.
    explicit Client(std::uint16_t port) { IedConnection_connect(connection, &error, "127.0.0.1", port); }
    ~Client() { IedConnection_destroy(connection); }
    // Copying is deleted because two copies would each destroy the same connection handle.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    IedConnection connection = IedConnection_create();
    IedClientError error = IED_ERROR_UNKNOWN;
};

// --- reports ------------------------------------------------------------------------------

std::string hexOf(const MmsValue* octets) {
    // This prints an octet string's bytes as hex. The EntryID and Owner expectations are written
    // in that form.
    const std::uint8_t* bytes = MmsValue_getOctetStringBuffer(octets);
    return toHex(Bytes(bytes, bytes + MmsValue_getOctetStringSize(octets)));
}

// "rcb rptId #seq hh:mm:ss.mmm [member ...]": a member is its value (T/F) with the letters of
// its reasons, or in parentheses the value an earlier report left; " ovfl=x entry=..." follow
// for a buffered one. What every recorded report shares is checked on the way.
std::string describe(ClientReport report) {
    // Member values are read with MmsValue_getBoolean, so the dataset must consist of booleans, as
    // the Events dataset of the recordings does.
    std::string out = std::string(ClientReport_getRcbReference(report)) + ' ' + ClientReport_getRptId(report);
    out += " #" + std::to_string(ClientReport_getSeqNum(report));
    const std::uint64_t time = ClientReport_getTimestamp(report);
    // A report from another day fails here even when the printed time of day matches.
    EXPECT_EQ(time / kDayMs, kRecordingDay);
    char clock[16];
    const std::uint64_t ms = time % kDayMs;
    // Hours, minutes, seconds and milliseconds come from the remainder. For example, 25'929'120 ms
    // gives 7 h, 12 min, 9 s and 120 ms.
    std::snprintf(clock, sizeof clock, " %02u:%02u:%02u.%03u", unsigned(ms / 3'600'000), unsigned(ms / 60'000 % 60),
                  unsigned(ms / 1000 % 60), unsigned(ms % 1000));
    out += clock;
    EXPECT_STREQ(ClientReport_getDataSetName(report), "simpleIOGenericIO/LLN0$Events");
    EXPECT_TRUE(ClientReport_hasConfRev(report) && ClientReport_getConfRev(report) == 1);
    EXPECT_TRUE(ClientReport_hasReasonForInclusion(report));
    const MmsValue* values = ClientReport_getDataSetValues(report);
    out += " [";
    // A null element means the client holds no value for that member. It prints "-", as in the
    // RCB02 handler's "[Td - - -]", where only member 0 arrived.
    for (int i = 0; i < MmsValue_getArraySize(values); ++i) {
        const MmsValue* value = MmsValue_getElement(values, i);
        const std::string shown = value == nullptr ? "-" : MmsValue_getBoolean(value) ? "T" : "F";
        const ReasonForInclusion reason = ClientReport_getReasonForInclusion(report, i);
        out += i > 0 ? " " : "";
        // In u #2's "[Td (F) (F) (F)]", member 0 came in for a data change. The other three were
        // not included and still show the F from the integrity reports #0 and #1.
        if (reason == IEC61850_REASON_NOT_INCLUDED) {
            out += value == nullptr ? shown : "(" + shown + ")";
            // A member that was not included must have no data reference either.
            EXPECT_EQ(ClientReport_getDataReference(report, i), nullptr);
            continue;
        }
        out += shown;
        // The reason is a bit set, so several letters can appear. They are appended in this fixed
        // order: data change plus GI prints "dg", and an unknown bit adds '?'.
        for (const auto& [flag, letter] : {std::pair{IEC61850_REASON_DATA_CHANGE, 'd'},
                                           {IEC61850_REASON_QUALITY_CHANGE, 'q'},
                                           {IEC61850_REASON_DATA_UPDATE, 'u'},
                                           {IEC61850_REASON_INTEGRITY, 'i'},
                                           {IEC61850_REASON_GI, 'g'},
                                           {IEC61850_REASON_UNKNOWN, '?'}})
            if (reason & flag) out += letter;
        // When data references are present, member i must be SPCSO(i+1).stVal. Member 0 is SPCSO1,
        // so the dataset order is fixed.
        if (ClientReport_hasDataReference(report)) {
            EXPECT_EQ(std::string(ClientReport_getDataReference(report, i)),
                      "simpleIOGenericIO/GGIO1$ST$SPCSO" + std::to_string(i + 1) + "$stVal");
        }
    }
    out += "]";
    // Only buffered reports carry these fields, so only the b lines in the expectations end with
    // ovfl and entry.
    if (ClientReport_hasBufOvfl(report)) out += std::string(" ovfl=") + (ClientReport_getBufOvfl(report) ? "1" : "0");
    if (ClientReport_hasEntryId(report)) out += " entry=" + hexOf(ClientReport_getEntryId(report));
    return out;
}

void collect(void* parameter, ClientReport report) {
    // This is the C callback. parameter is the vector that was passed when the handler was
    // installed, and both handlers append to the same vector, which keeps one arrival order.
    static_cast<std::vector<std::string>*>(parameter)->push_back(describe(report));
}

TEST(ClientReports, ReachTheirHandlersInArrivalOrderWhileARequestWaits) {
    // The first 40 bytes of this integrity report form a truncated PDU that the client must drop.
    const Bytes integrity = urcb(19);
    // The order here is the order of arrival. Every entry that yields a handler call becomes the
    // next line of expected, except the cut PDU, the report with only an RptID and a bit string,
    // LastApplError, and Nobody.
    const std::vector<Bytes> pushed{
        urcb(19),
        brcb(20),
        Bytes(integrity.begin(), integrity.begin() + 40),  // cut short
        urcb(21),
        urcb(31),
        informationReport("RPT",
                          {MmsValue_newVisibleString("Events1"), MmsValue_newBitString(10)}),  // and nothing else
        brcb(29),
        informationReport("LastApplError", {MmsValue_newVisibleString("simpleIOGenericIO/GGIO1$CO$SPCSO2$Oper")}),
        urcb(41),
        withRptId(urcb(31), "simpleIOGenericIO/LLN0$RP$EventsRCB02"),  // a block without an RptID of its own
        urcb(46),
        brcb(58),
        brcb(59),
        withRptId(urcb(19), "Nobody"),
    };
    // Every read is answered with this true value. read() checks that value.
    const mms::MmsValuePtr stVal(MmsValue_newBoolean(true));
    // Only the peer's thread touches this counter, inside the answer lambda, so it needs no lock.
    int requests = 0;  // on the peer's thread
    RecordedServer server([&](const Bytes&, std::uint32_t invokeId) {
        // The first answer comes after all of them; the second after a report whose handler is gone.
        std::vector<Bytes> out = ++requests == 1 ? pushed : std::vector<Bytes>{urcb(21)};
        out.push_back(mms::encodeReadResponse(invokeId, {stVal.get()}));
        return out;
    });
    Client client(server.port());
    ASSERT_EQ(client.error, IED_ERROR_OK);
    std::vector<std::string> seen;
    // A handler is selected by RCB reference and RptID.
    IedConnection_installReportHandler(client.connection, kUrcb, "Events1", collect, &seen);
    IedConnection_installReportHandler(client.connection, kBrcb, "Events2", collect, &seen);
    // This handler has no RptID. It receives the report whose RptID was set to the block's
    // MMS-style name "simpleIOGenericIO/LLN0$RP$EventsRCB02", and it prints that name in its line.
    IedConnection_installReportHandler(client.connection, "simpleIOGenericIO/LLN0.EventsRCB02", nullptr, collect,
                                       &seen);
    std::vector<std::string> others;
    auto& dispatcher = relvaro::client::reportDispatcher(client.connection);
    // The listener gets InformationReports that are not reports, such as LastApplError, keyed by
    // their variable list item id.
    dispatcher.setInformationReportListener(
        [&](const mms::InformationReport& report) { others.push_back(report.variableList->itemId); });
    auto read = [&] {
        IedClientError error = IED_ERROR_UNKNOWN;
        MmsValue* value =
            IedConnection_readObject(client.connection, &error, "simpleIOGenericIO/GGIO1.SPCSO1.stVal", IEC61850_FC_ST);
        EXPECT_EQ(error, IED_ERROR_OK);
        EXPECT_TRUE(value != nullptr && MmsValue_getBoolean(value));
        MmsValue_delete(value);
    };

    // The expectations right after this call require every report sent ahead of the response to
    // have reached its handler by the time readObject returns.
    read();
    const std::string u = kUrcb + std::string(" Events1 #");
    const std::string b = kBrcb + std::string(" Events2 #");
    const std::vector<std::string> expected{
        u + "0 07:12:09.120 [Fi Fi Fi Fi]",
        b + "0 07:12:19.984 [Fi Fi Fi Fi] ovfl=1 entry=000001a27db1e410",
        u + "1 07:12:11.121 [Fi Fi Fi Fi]",
        u + "2 07:12:11.672 [Td (F) (F) (F)]",
        b + "1 07:12:20.342 [Td (F) (F) (F)] ovfl=0 entry=000001a27db1e576",
        u + "3 07:12:12.273 [(T) Td (F) (F)]",
        "simpleIOGenericIO/LLN0.EventsRCB02 simpleIOGenericIO/LLN0$RP$EventsRCB02 #2 07:12:11.672 [Td - - -]",
        u + "4 07:12:12.824 [Tg Tg Fg Fg]",
        b + "0 07:12:23.645 [(T) Td (F) (F)] ovfl=0 entry=000001a27db1f25d",
        b + "1 07:12:23.849 [(T) (T) Td (F)] ovfl=0 entry=000001a27db1f329",
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(others, std::vector<std::string>{"LastApplError"});
    // The two drops are the 40-byte cut and the RPT report that holds only an RptID and a bit
    // string. The report with RptID "Nobody" matches no handler and is counted in neither dropped
    // nor others.
    EXPECT_EQ(dispatcher.dropped(), 2u);

    IedConnection_uninstallReportHandler(client.connection, kUrcb);
    // The second request's urcb(21) now has no handler, so seen must stay as it was.
    read();
    EXPECT_EQ(seen, expected);
}

// --- report control blocks ----------------------------------------------------------------

// A block as the reference client printed it (client_stdout.txt of the recordings).
std::string describe(ClientReportControlBlock rcb) {
    // snprintf truncates anything longer than 511 characters, which would make the comparison fail
    // rather than overflow the buffer.
    char text[512];
    std::string out;
    std::snprintf(
        text, sizeof text,
        "RptID=%s RptEna=%d Resv=%d DatSet=%s ConfRev=%u OptFlds=0x%x BufTm=%u SqNum=%u TrgOps=0x%x IntgPd=%u GI=%d",
        ClientReportControlBlock_getRptId(rcb), ClientReportControlBlock_getRptEna(rcb),
        ClientReportControlBlock_getResv(rcb), ClientReportControlBlock_getDataSetReference(rcb),
        ClientReportControlBlock_getConfRev(rcb), ClientReportControlBlock_getOptFlds(rcb),
        ClientReportControlBlock_getBufTm(rcb), ClientReportControlBlock_getSqNum(rcb),
        ClientReportControlBlock_getTrgOps(rcb), ClientReportControlBlock_getIntgPd(rcb),
        ClientReportControlBlock_getGI(rcb));
    out = text;
    // Only buffered blocks print PurgeBuf, EntryID and TimeofEntry. ResvTms and Owner follow only
    // when the block has them, which is why "BRCB without ResvTms" ends at TimeofEntry.
    if (ClientReportControlBlock_isBuffered(rcb)) {
        std::snprintf(text, sizeof text, " PurgeBuf=%d EntryID=%s TimeofEntry=%llu",
                      ClientReportControlBlock_getPurgeBuf(rcb),
                      hexOf(ClientReportControlBlock_getEntryId(rcb)).c_str(),
                      static_cast<unsigned long long>(ClientReportControlBlock_getEntryTime(rcb)));
        out += text;
    }
    if (ClientReportControlBlock_hasResvTms(rcb))
        out += " ResvTms=" + std::to_string(ClientReportControlBlock_getResvTms(rcb));
    if (const MmsValue* owner = ClientReportControlBlock_getOwner(rcb)) out += " Owner=" + hexOf(owner);
    return out;
}

Bytes readAnswer(MmsValue* value) {
    // The value is taken over and freed after encoding. The invoke id is 0 because the server's
    // lambda sets the real one with withInvokeId.
    const mms::MmsValuePtr owned(value);
    return mms::encodeReadResponse(0, {owned.get()});
}

// The recorded block's first keep elements, then more.
Bytes editedBlock(const Bytes& recorded, int keep, std::vector<MmsValue*> more) {
    // The recorded frame must decode as a read response whose first value is the block. Results
    // are dereferenced unchecked.
    const auto values = mms::decodeReadResponse(mms::decodePdu(recorded)->serviceElement);
    const MmsValue* block = values->front().get();
    MmsValue* edited = MmsValue_createEmptyStructure(keep + static_cast<int>(more.size()));
    // The kept elements are cloned because block belongs to values, which is freed on return. The
    // values in more are taken over.
    for (int i = 0; i < keep; ++i) MmsValue_setElement(edited, i, MmsValue_clone(MmsValue_getElement(block, i)));
    for (std::size_t i = 0; i < more.size(); ++i) MmsValue_setElement(edited, keep + static_cast<int>(i), more[i]);
    return readAnswer(edited);
}

MmsValue* owner() {
    // The size is 4 octets and the maximum 64. The expectations print it as Owner=7f000001.
    MmsValue* value = MmsValue_newOctetString(4, 64);
    const std::uint8_t address[] = {127, 0, 0, 1};
    MmsValue_setOctetString(value, address, 4);
    return value;
}

Bytes readRequest(const char* item) {
    mms::ReadRequest request;
    request.variables.push_back({"simpleIOGenericIO", item});
    // The request reads item in domain simpleIOGenericIO with invoke id 0, which matches the "no
    // FC" case's first request once invoke ids are cleared.
    return mms::encodeReadRequest(0, request);
}

TEST(ClientReportControlBlocks, ReadAsTheReferenceClientPrintedThem) {
    // The recorded read requests for each block. Every case that sends anything must send them,
    // invoke ids aside.
    const std::string urcbRead = toHex(withInvokeId(urcb(10), 0));
    const std::string brcbRead = toHex(withInvokeId(brcb(10), 0));
    const std::string firstUrcb =
        "RptID=Events1 RptEna=0 Resv=0 DatSet=simpleIOGenericIO/LLN0$Events ConfRev=1 OptFlds=0xaf BufTm=50 SqNum=0 "
        "TrgOps=0x18 IntgPd=1000 GI=0";
    const std::string firstBrcb =
        "RptID=Events2 RptEna=0 Resv=0 DatSet=simpleIOGenericIO/LLN0$Events ConfRev=1 OptFlds=0xaf BufTm=50 SqNum=0 "
        "TrgOps=0x18 IntgPd=1000 GI=0 PurgeBuf=0 EntryID=000001a27db1e2b5 TimeofEntry=1797405139637";
    const struct {
        const char* what;
        const char* reference;
        std::vector<Bytes> answers;
        std::vector<std::string> requests;  // without invoke ids
        IedClientError error;
        std::string printed;  // with error OK
    } cases[] = {
        {"URCB", kUrcb, {urcb(11)}, {urcbRead}, IED_ERROR_OK, firstUrcb},
        {"URCB after the session",
         kUrcb,
         {urcb(68)},
         {urcbRead},
         IED_ERROR_OK,
         "RptID=Events1 RptEna=0 Resv=0 DatSet=simpleIOGenericIO/LLN0$Events ConfRev=1 OptFlds=0x9f BufTm=50 SqNum=6 "
         "TrgOps=0x1b IntgPd=2000 GI=0"},
        {"BRCB", kBrcb, {brcb(11)}, {brcbRead}, IED_ERROR_OK, firstBrcb + " ResvTms=0"},
        {"BRCB while disabled",
         kBrcb,
         {brcb(52)},
         {brcbRead},
         IED_ERROR_OK,
         "RptID=Events2 RptEna=0 Resv=0 DatSet=simpleIOGenericIO/LLN0$Events ConfRev=1 OptFlds=0xef BufTm=50 SqNum=3 "
         "TrgOps=0x19 IntgPd=3000 GI=0 PurgeBuf=0 EntryID=000001a27db1f329 TimeofEntry=1797405143849 ResvTms=60"},
        {"no FC: unbuffered first, then buffered",
         "simpleIOGenericIO/LLN0.EventsBRCB01",
         {readAnswer(MmsValue_newDataAccessError(DATA_ACCESS_ERROR_OBJECT_NONE_EXISTENT)), brcb(11)},
         {toHex(readRequest("LLN0$RP$EventsBRCB01")), brcbRead},
         IED_ERROR_OK,
         firstBrcb + " ResvTms=0"},
        {"URCB with Owner",
         kUrcb,
         {editedBlock(urcb(11), 11, {owner()})},
         {urcbRead},
         IED_ERROR_OK,
         firstUrcb + " Owner=7f000001"},
        {"BRCB without ResvTms", kBrcb, {editedBlock(brcb(11), 13, {})}, {brcbRead}, IED_ERROR_OK, firstBrcb},
        {"BRCB with ResvTms and Owner",
         kBrcb,
         {editedBlock(brcb(11), 14, {owner()})},
         {brcbRead},
         IED_ERROR_OK,
         firstBrcb + " ResvTms=0 Owner=7f000001"},
        {"no slash", "LLN0.RP.EventsRCB01", {}, {}, IED_ERROR_OBJECT_REFERENCE_INVALID, ""},
        {"not RP or BR", "simpleIOGenericIO/LLN0.CF.EventsRCB01", {}, {}, IED_ERROR_OBJECT_REFERENCE_INVALID, ""},
        {"refused",
         kUrcb,
         {readAnswer(MmsValue_newDataAccessError(DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED))},
         {urcbRead},
         IED_ERROR_ACCESS_DENIED,
         ""},
        {"an element short",
         kUrcb,
         {editedBlock(urcb(11), 10, {})},
         {urcbRead},
         IED_ERROR_UNEXPECTED_VALUE_RECEIVED,
         ""},
        {"an element of another type",
         kUrcb,
         {editedBlock(urcb(11), 1, {MmsValue_newIntegerFromInt32(1)})},
         {urcbRead},
         IED_ERROR_UNEXPECTED_VALUE_RECEIVED,
         ""},
        {"an element too many",
         kUrcb,
         {editedBlock(urcb(11), 11, {MmsValue_newBoolean(true)})},
         {urcbRead},
         IED_ERROR_UNEXPECTED_VALUE_RECEIVED,
         ""},
        {"no structure",
         kUrcb,
         {readAnswer(MmsValue_newBoolean(true))},
         {urcbRead},
         IED_ERROR_UNEXPECTED_VALUE_RECEIVED,
         ""},
    };
    // Each case gets its own server and client, so the answer index and the recorded requests
    // start fresh.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t next = 0;  // on the peer's thread
        RecordedServer server([&](const Bytes&, std::uint32_t invokeId) {
            // With answers.size() 2, as in "no FC", requests 0, 1, 2 and 3 get answers 0, 1, 0 and
            // 1. The second read into the same block meets the same error-then-block pair.
            return std::vector<Bytes>{withInvokeId(c.answers.at(next++ % c.answers.size()), invokeId)};
        });
        Client client(server.port());
        ASSERT_EQ(client.error, IED_ERROR_OK);
        IedClientError error = IED_ERROR_UNKNOWN;
        // Passing nullptr as the last argument makes the call create a new block. The cases "no
        // slash" and "not RP or BR" expect an error with no request sent at all.
        ClientReportControlBlock rcb = IedConnection_getRCBValues(client.connection, &error, c.reference, nullptr);
        EXPECT_EQ(error, c.error);
        // A block must come back exactly when the error is OK. ASSERT_EQ stops the test if not,
        // before a null block is used.
        ASSERT_EQ(rcb != nullptr, c.error == IED_ERROR_OK);
        if (rcb != nullptr) {
            EXPECT_EQ(describe(rcb), c.printed);
            // Reading again into the same block must return that block and overwrite the changed
            // RptID with the server's value.
            ClientReportControlBlock_setRptId(rcb, "changed");
            EXPECT_EQ(IedConnection_getRCBValues(client.connection, &error, c.reference, rcb),
                      rcb);  // read again into it
            EXPECT_EQ(describe(rcb), c.printed);
            ClientReportControlBlock_destroy(rcb);
        }
        const auto sent = withoutInvokeIds(server.requests());
        // std::min keeps the slice within what was sent. If fewer requests went out than expected,
        // the sizes differ and the check fails.
        EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + std::min(sent.size(), c.requests.size())),
                  c.requests);
    }
}

TEST(ClientReportControlBlocks, WrittenAsTheReferenceClientWroteThem) {
    using Set = std::function<void(ClientReportControlBlock)>;
    // This frame comes from a third recording, written as one request with five elements.
    const Bytes example16 = recordedFrame("reports-example-mms", 16);
    const struct {
        const char* what;
        const char* reference;
        Set set;
        std::uint32_t mask;
        // One recorded frame means setRCBValues runs in single-request mode. Several frames mean
        // one write per element, in the order listed.
        std::vector<Bytes> recorded;  // the writes, one per request
    } cases[] = {
        {"reserve", kUrcb, [](auto rcb) { ClientReportControlBlock_setResv(rcb, true); }, RCB_ELEMENT_RESV, {urcb(12)}},
        {"configure",
         kUrcb,
         [](auto rcb) {
             ClientReportControlBlock_setDataSetReference(rcb, "simpleIOGenericIO/LLN0.Events");
             ClientReportControlBlock_setOptFlds(rcb, RPT_OPT_SEQ_NUM | RPT_OPT_TIME_STAMP |
                                                          RPT_OPT_REASON_FOR_INCLUSION | RPT_OPT_DATA_SET |
                                                          RPT_OPT_DATA_REFERENCE | RPT_OPT_CONF_REV);
             ClientReportControlBlock_setBufTm(rcb, 50);
             ClientReportControlBlock_setTrgOps(
                 rcb, TRG_OPT_DATA_CHANGED | TRG_OPT_QUALITY_CHANGED | TRG_OPT_INTEGRITY | TRG_OPT_GI);
             ClientReportControlBlock_setIntgPd(rcb, 2000);
         },
         RCB_ELEMENT_DATSET | RCB_ELEMENT_OPT_FLDS | RCB_ELEMENT_BUF_TM | RCB_ELEMENT_TRG_OPS | RCB_ELEMENT_INTG_PD,
         {urcb(14)}},
        {"enable",
         kUrcb,
         [](auto rcb) { ClientReportControlBlock_setRptEna(rcb, true); },
         RCB_ELEMENT_RPT_ENA,
         {urcb(16)}},
        {"interrogate", kUrcb, [](auto rcb) { ClientReportControlBlock_setGI(rcb, true); }, RCB_ELEMENT_GI, {urcb(43)}},
        {"disable",
         kUrcb,
         [](auto rcb) { ClientReportControlBlock_setRptEna(rcb, false); },
         RCB_ELEMENT_RPT_ENA,
         {urcb(50)}},
        {"release",
         kUrcb,
         [](auto rcb) { ClientReportControlBlock_setResv(rcb, false); },
         RCB_ELEMENT_RESV,
         {urcb(53)}},
        {"reserve, configure, enable and interrogate at once",
         kUrcb,
         [](auto rcb) {
             // The setters are called in a different order from the recorded write. The element
             // order in the request therefore cannot depend on call order.
             ClientReportControlBlock_setGI(rcb, true);
             ClientReportControlBlock_setRptEna(rcb, true);
             ClientReportControlBlock_setTrgOps(rcb, TRG_OPT_DATA_CHANGED | TRG_OPT_QUALITY_CHANGED | TRG_OPT_GI);
             ClientReportControlBlock_setDataSetReference(rcb, "simpleIOGenericIO/LLN0$Events");
             ClientReportControlBlock_setResv(rcb, true);
         },
         RCB_ELEMENT_RESV | RCB_ELEMENT_DATSET | RCB_ELEMENT_TRG_OPS | RCB_ELEMENT_RPT_ENA | RCB_ELEMENT_GI,
         {example16}},
        {"reserve for a time",
         kBrcb,
         [](auto rcb) { ClientReportControlBlock_setResvTms(rcb, 60); },
         RCB_ELEMENT_RESV_TMS,
         {brcb(12)}},
        {"purge",
         kBrcb,
         [](auto rcb) { ClientReportControlBlock_setPurgeBuf(rcb, true); },
         RCB_ELEMENT_PURGE_BUF,
         {brcb(14)}},
        {"configure buffered",
         kBrcb,
         [](auto rcb) {
             ClientReportControlBlock_setOptFlds(
                 rcb, RPT_OPT_SEQ_NUM | RPT_OPT_TIME_STAMP | RPT_OPT_REASON_FOR_INCLUSION | RPT_OPT_DATA_SET |
                          RPT_OPT_BUFFER_OVERFLOW | RPT_OPT_ENTRY_ID | RPT_OPT_CONF_REV);
             ClientReportControlBlock_setTrgOps(rcb, TRG_OPT_DATA_CHANGED | TRG_OPT_INTEGRITY | TRG_OPT_GI);
             ClientReportControlBlock_setIntgPd(rcb, 3000);
         },
         RCB_ELEMENT_OPT_FLDS | RCB_ELEMENT_TRG_OPS | RCB_ELEMENT_INTG_PD,
         {brcb(16)}},
        {"resynchronise",
         kBrcb,
         [](auto rcb) {
             // The EntryID is 8 octets, filled from hex. id is freed when the lambda returns,
             // before setRCBValues runs.
             const mms::MmsValuePtr id(MmsValue_newOctetString(8, 8));
             const Bytes octets = relvaro::test::fromHex("000001a27db1efc8");
             MmsValue_setOctetString(id.get(), octets.data(), 8);
             ClientReportControlBlock_setEntryId(rcb, id.get());
         },
         RCB_ELEMENT_ENTRY_ID,
         {brcb(54)}},
        {"release the time",
         kBrcb,
         [](auto rcb) { ClientReportControlBlock_setResvTms(rcb, 0); },
         RCB_ELEMENT_RESV_TMS,
         {brcb(69)}},
        {"one request each",
         kUrcb,
         [](auto rcb) {
             // Three elements written one by one must match three recorded single writes: Resv,
             // then RptEna, then GI.
             ClientReportControlBlock_setResv(rcb, true);
             ClientReportControlBlock_setRptEna(rcb, true);
             ClientReportControlBlock_setGI(rcb, true);
         },
         RCB_ELEMENT_RESV | RCB_ELEMENT_RPT_ENA | RCB_ELEMENT_GI,
         {urcb(12), urcb(16), urcb(43)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every write succeeds here, so only the content and number of requests are tested.
        RecordedServer server([](const Bytes& request, std::uint32_t invokeId) {
            return std::vector<Bytes>{writeSuccesses(request, invokeId)};
        });
        Client client(server.port());
        ASSERT_EQ(client.error, IED_ERROR_OK);
        // The block is built from the reference alone, without a read. Only the elements set by
        // c.set and named in c.mask have values.
        ClientReportControlBlock rcb = ClientReportControlBlock_create(c.reference);
        c.set(rcb);
        IedClientError error = IED_ERROR_UNKNOWN;
        IedConnection_setRCBValues(client.connection, &error, rcb, c.mask, c.recorded.size() == 1);
        EXPECT_EQ(error, IED_ERROR_OK);
        // The whole sequence must match, so an extra or a missing write fails the test.
        EXPECT_EQ(withoutInvokeIds(server.requests()), withoutInvokeIds(c.recorded));
        ClientReportControlBlock_destroy(rcb);
    }
}

// The attribute names of each write request.
std::vector<std::vector<std::string>> writtenAttributes(const std::vector<Bytes>& requests) {
    std::vector<std::vector<std::string>> out;
    for (const Bytes& request : requests) {
        const auto write = mms::decodeWriteRequest(mms::decodePdu(request)->serviceElement);
        // Non-write requests, such as the read done by getRCBValues, are skipped.
        if (!write) continue;
        auto& names = out.emplace_back();
        for (const auto& variable : write->variables)
            names.push_back(variable.itemId.substr(variable.itemId.rfind('$') + 1));
    }
    return out;
}

TEST(ClientReportControlBlocks, WriteWhatTheirKindHasInTheReferenceOrder) {
    using Names = std::vector<std::string>;
    const struct {
        const char* reference;
        Bytes read;
        Names order;
    } cases[] = {
        {kUrcb, urcb(11), {"Resv", "RptID", "DatSet", "OptFlds", "BufTm", "TrgOps", "IntgPd", "RptEna", "GI"}},
        {kBrcb,
         brcb(11),
         {"ResvTms", "RptID", "DatSet", "EntryID", "OptFlds", "BufTm", "TrgOps", "IntgPd", "PurgeBuf", "RptEna", "GI"}},
    };
    for (const auto& c : cases) {
        for (const bool single : {true, false}) {
            SCOPED_TRACE(std::string(c.reference) + (single ? " in one request" : " one by one"));
            RecordedServer server([&](const Bytes& request, std::uint32_t invokeId) {
                // Reads get the recorded block with the request's invoke id. Every other request
                // is treated as a write and answered with successes.
                const bool isRead = mms::decodePdu(request)->service == mms::Service::Read;
                return std::vector<Bytes>{isRead ? withInvokeId(c.read, invokeId) : writeSuccesses(request, invokeId)};
            });
            Client client(server.port());
            ASSERT_EQ(client.error, IED_ERROR_OK);
            IedClientError error = IED_ERROR_UNKNOWN;
            ClientReportControlBlock rcb = IedConnection_getRCBValues(client.connection, &error, c.reference, nullptr);
            ASSERT_NE(rcb, nullptr);
            // With every bit set, the expected lists show what each kind writes and in what order.
            // The URCB sends Resv, and the BRCB sends ResvTms, EntryID and PurgeBuf instead.
            // ConfRev and SqNum are never written.
            IedConnection_setRCBValues(client.connection, &error, rcb, 0xFFFF, single);  // every bit, the server's too
            EXPECT_EQ(error, IED_ERROR_OK);
            std::vector<Names> expected;
            // Single mode expects one request with all names. The other mode expects one request
            // per name, in the same order.
            if (single) expected.push_back(c.order);
            for (const auto& name : c.order)
                if (!single) expected.push_back({name});
            EXPECT_EQ(writtenAttributes(server.requests()), expected);
            ClientReportControlBlock_destroy(rcb);
        }
    }
}

TEST(ClientReportControlBlocks, AWriteStopsAtTheFirstRefusal) {
    // These three elements are all set on the block below. IntgPd is not set.
    const std::uint32_t three = RCB_ELEMENT_RESV | RCB_ELEMENT_RPT_ENA | RCB_ELEMENT_GI;
    const struct {
        const char* what;
        std::uint32_t mask;
        bool single;
        // With refused 1, the server refuses the second variable it sees, whether that comes in
        // one request or in the second of several.
        int refused;  // the variable the server refuses, counted over the whole exchange; -1 none
        IedClientError error;
        std::size_t requests;
    } cases[] = {
        {"one request, the second refused", three, true, 1, IED_ERROR_ACCESS_DENIED, 1},
        {"one by one, the second refused", three, false, 1, IED_ERROR_ACCESS_DENIED, 2},
        {"an attribute without a value", three | RCB_ELEMENT_INTG_PD, true, -1,
         IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT, 0},
        {"only the server's attributes", RCB_ELEMENT_CONF_REV | RCB_ELEMENT_SQ_NUM | RCB_ELEMENT_PURGE_BUF, true, -1,
         IED_ERROR_OK, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int variable = 0;  // on the peer's thread
        RecordedServer server([&](const Bytes& request, std::uint32_t invokeId) {
            const auto write = mms::decodeWriteRequest(mms::decodePdu(request)->serviceElement);
            // Every request is expected to be a write, since the block is never read. write is
            // dereferenced unchecked.
            std::vector<mms::WriteResult> results(write->variables.size());
            for (auto& result : results)
                if (variable++ == c.refused) result = {false, DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED};
            return std::vector<Bytes>{mms::encodeWriteResponse(invokeId, results)};
        });
        Client client(server.port());
        ASSERT_EQ(client.error, IED_ERROR_OK);
        ClientReportControlBlock rcb = ClientReportControlBlock_create(kUrcb);
        ClientReportControlBlock_setResv(rcb, true);
        ClientReportControlBlock_setRptEna(rcb, true);
        ClientReportControlBlock_setGI(rcb, true);
        IedClientError error = IED_ERROR_UNKNOWN;
        // When IntgPd is in the mask without a value, nothing is sent. A mask with only
        // server-owned attributes also sends nothing and returns OK.
        IedConnection_setRCBValues(client.connection, &error, rcb, c.mask, c.single);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(server.requests().size(), c.requests);
        ClientReportControlBlock_destroy(rcb);
    }
}

}  // namespace
