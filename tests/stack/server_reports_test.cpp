// Report control blocks served: the recorded unbuffered and buffered sessions replayed against
// the reference device's blocks, ownership and refusals, buffering across associations, and
// reports too large for one PDU.
#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "iec61850/mms/data_codec.h"
#include "iec61850/mms/information_report.h"
#include "iec61850/mms/report_layout.h"
#include "iec61850/server/reporting.h"
#include "tests/support/association_peer.h"
#include "tests/support/recorded_types_model.h"

namespace relvaro::server {
namespace {

using ber::Bytes;
using mms::MmsValuePtr;
using test::Peer;
using namespace std::chrono_literals;

// kUrcb and kBrcb are the MMS names of the unbuffered (RP) and buffered (BR) blocks in LLN0 of the
// recorded domain.
constexpr const char* kDomain = test::kRecordedDomain;
constexpr const char* kUrcb = "LLN0$RP$EventsRCB01";
constexpr const char* kBrcb = "LLN0$BR$EventsBRCB01";

// Returns a frame of the recorded unbuffered session. In the tests an even frame is a request and
// the frame after it is the recorded answer.
Bytes urcb(int frame) { return test::recordedFrame("reports-urcb-mms", frame); }
Bytes brcb(int frame) { return test::recordedFrame("reports-brcb-mms", frame); }
std::string hex(const Bytes& bytes) { return test::toHex(bytes); }

MmsValuePtr boolean(bool value) { return MmsValuePtr(MmsValue_newBoolean(value)); }

// Sets the attributes of a block to the values of a recorded read of it.
void setFromRecordedRead(IedModel& model, const std::string& item, const Bytes& answer) {
    // The recorded answer must decode to exactly one result: a structure with one element per
    // element of the block's type. Each element is written to item$name.
    const auto pdu = mms::decodePdu(answer);
    auto results = pdu ? mms::decodeReadResponse(pdu->serviceElement) : std::nullopt;
    const auto type = model.typeOf(kDomain, item);
    ASSERT_TRUE(results && results->size() == 1 && type);
    const MmsValue* block = (*results)[0].get();
    // An ASSERT in a void helper returns early; the caller's test then continues with the
    // attributes only partly set.
    ASSERT_EQ(MmsValue_getArraySize(block), static_cast<int>(type->elements.size()));
    for (std::size_t i = 0; i < type->elements.size(); ++i)
        ASSERT_TRUE(model.setValue(kDomain, item + '$' + type->elements[i].name,
                                   MmsValuePtr(MmsValue_clone(MmsValue_getElement(block, static_cast<int>(i))))));
}

// The reference device as the recorded sessions found it: its Events data set, its blocks.
std::shared_ptr<IedModel> referenceDevice() {
    // Builds the Events data set from SPCSO1 to SPCSO4 stVal. Both blocks take their values from
    // frame 11 of their recording, the recorded answer to a read of the block.
    auto model = test::recordedTypesModel();
    std::vector<mms::ObjectName> events;
    for (int i = 1; i <= 4; ++i) events.push_back({kDomain, "GGIO1$ST$SPCSO" + std::to_string(i) + "$stVal"});
    model->dataSets().add(kDomain, "LLN0$Events", events);
    setFromRecordedRead(*model, kUrcb, urcb(11));
    setFromRecordedRead(*model, kBrcb, brcb(11));
    return model;
}

void operate(IedModel& model, int output, bool on) {
    // A change to one of the four Events members is what makes the blocks produce data-change
    // reports.
    model.setValue(kDomain, "GGIO1$ST$SPCSO" + std::to_string(output) + "$stVal", boolean(on));
}

mms::ReportLayout reportOf(const Bytes& pdu) {
    // Decodes a PDU into an information report and splits its fields into a layout. On failure it
    // records a non-fatal expectation and returns an empty layout, so the calling test can go on.
    const auto decoded = mms::decodePdu(pdu);
    auto report = decoded ? mms::decodeInformationReport(decoded->serviceElement) : std::nullopt;
    auto layout = report ? mms::splitReport(std::move(report->results)) : std::nullopt;
    EXPECT_TRUE(layout) << hex(pdu);
    return layout ? std::move(*layout) : mms::ReportLayout{};
}

std::string encoded(const MmsValue* value) {
    // An absent field is written as "-", so a missing field and a present one still produce
    // different text.
    if (!value) return "-";
    ber::Writer writer;
    mms::encodeData(writer, *value);
    return hex(writer.bytes());
}

// A report field by field, its times and entry id left out (and its sequence number, unless
// asked for): what must equal the recorded report.
std::string withoutTimes(const Bytes& pdu, bool withSequenceNumber = true) {
    // Walks the fields in report order. Time of entry and entry id always become "*", and so does
    // the sequence number when it is not wanted. Every field is followed by a space, so a masked
    // field still keeps its position.
    const mms::ReportLayout report = reportOf(pdu);
    std::string text;
    for (const MmsValue* field : mms::joinReport(report)) {
        const bool time = field == report.timeOfEntry.get() || field == report.entryId.get();
        const bool sequence = field == report.seqNum.get();
        text += (time || (sequence && !withSequenceNumber) ? std::string("*") : encoded(field)) + ' ';
    }
    return text;
}

std::uint32_t sequenceNumberOf(const Bytes& pdu) { return MmsValue_toUint32(reportOf(pdu).seqNum.get()); }

// Returns no bytes when the report carries no entry id, for example when OptFlds leaves it out.
Bytes entryIdOf(const Bytes& pdu) {
    const mms::ReportLayout report = reportOf(pdu);
    const MmsValue* id = report.entryId.get();
    if (!id) return {};
    return Bytes(MmsValue_getOctetStringBuffer(id),
                 MmsValue_getOctetStringBuffer(id) + MmsValue_getOctetStringSize(id));
}

Bytes writeRequest(std::uint32_t invokeId, const std::string& item, MmsValuePtr value) {
    return mms::encodeWriteRequest(invokeId, {{kDomain, item}}, {value.get()});
}

MmsDataAccessError writeResult(Peer& peer, const std::string& item, MmsValuePtr value) {
    // exchange returns every PDU that came back. Only the first, the write response, is examined;
    // any reports that follow are ignored.
    const auto pdus = peer.exchange(writeRequest(1, item, std::move(value)));
    const auto decoded = pdus.empty() ? std::nullopt : mms::decodePdu(pdus[0]);
    const auto results = decoded ? mms::decodeWriteResponse(decoded->serviceElement) : std::nullopt;
    // When no single result comes back, the failure is recorded and UNKNOWN is returned, which
    // matches none of the expected codes.
    if (!results || results->size() != 1) {
        ADD_FAILURE() << "no write answer for " << item;
        return DATA_ACCESS_ERROR_UNKNOWN;
    }
    return (*results)[0].success ? DATA_ACCESS_ERROR_SUCCESS : (*results)[0].error;
}

TEST(ServerReportsTest, ReplaysTheRecordedUnbufferedSession) {
    auto model = referenceDevice();
    Peer peer(*model);
    peer.open();
    // The engine is taken from the model; poll drives its timers with whatever time the test
    // passes in.
    ReportEngine& engine = *model->reports();

    // Read, reserve, configure (one write of five), enable: answered as recorded.
    for (int frame : {10, 12, 14, 16}) EXPECT_EQ(hex(peer.call(urcb(frame))), hex(urcb(frame + 1))) << frame;
    // Integrity periods are counted from this moment, taken just after the enabling write has been
    // answered.
    const auto enabled = ReportEngine::Clock::now();
    EXPECT_TRUE(peer.reports().empty());

    // Two integrity periods (IntgPd 2000), then the data changes of two outputs (BufTm 50).
    engine.poll(enabled + 2100ms);
    // The polls at 2100 ms and 4100 ms each pass one 2000 ms integrity mark, which gives
    // reports[0] and reports[1].
    engine.poll(enabled + 4100ms);
    operate(*model, 1, true);
    // Polling 100 ms ahead goes past BufTm 50 and sends the change. There is one poll per output,
    // so each change becomes a separate report, reports[2] and reports[3].
    engine.poll(ReportEngine::Clock::now() + 100ms);
    operate(*model, 2, true);
    engine.poll(ReportEngine::Clock::now() + 100ms);
    const auto reports = peer.reports();
    ASSERT_EQ(reports.size(), 4u);
    // Times are masked because they cannot equal those in the recording.
    EXPECT_EQ(withoutTimes(reports[0]), withoutTimes(urcb(19)));
    EXPECT_EQ(withoutTimes(reports[1]), withoutTimes(urcb(21)));
    EXPECT_EQ(withoutTimes(reports[2]), withoutTimes(urcb(31)));
    EXPECT_EQ(withoutTimes(reports[3]), withoutTimes(urcb(41)));

    // GI: the answer, then the report in the same breath.
    const auto gi = peer.exchange(urcb(43));
    ASSERT_EQ(gi.size(), 2u);
    EXPECT_EQ(hex(gi[0]), hex(urcb(44)));
    EXPECT_EQ(withoutTimes(gi[1]), withoutTimes(urcb(46)));
    // 6100 ms passes the third integrity mark, at 6000 ms.
    engine.poll(enabled + 6100ms);
    const auto integrity = peer.reports();
    ASSERT_EQ(integrity.size(), 1u);
    EXPECT_EQ(withoutTimes(integrity[0]), withoutTimes(urcb(48)));

    // Disable, unreserve, and the block reads as the recorded one at the end (SqNum 6).
    for (int frame : {50, 53, 67}) EXPECT_EQ(hex(peer.call(urcb(frame))), hex(urcb(frame + 1))) << frame;
    // With the block disabled, a change followed by a poll 10 s ahead must produce nothing.
    operate(*model, 3, true);
    engine.poll(ReportEngine::Clock::now() + 10s);
    EXPECT_TRUE(peer.reports().empty());
}

TEST(ServerReportsTest, ReplaysTheRecordedBufferedSession) {
    auto model = referenceDevice();
    Peer peer(*model);
    peer.open();
    ReportEngine& engine = *model->reports();

    // ResvTms, PurgeBuf, configuration, enable: answered as recorded. (The reference server
    // also sends an integrity report at once on enabling; this one waits for IntgPd.)
    for (int frame : {12, 14, 16, 18}) EXPECT_EQ(hex(peer.call(brcb(frame))), hex(brcb(frame + 1))) << frame;
    // Integrity timing for the buffered block is counted from here.
    const auto enabled = ReportEngine::Clock::now();
    operate(*model, 1, true);
    engine.poll(ReportEngine::Clock::now() + 100ms);
    // A poll 3100 ms after enabling brings the integrity report, which is compared with recorded
    // frame 31.
    engine.poll(enabled + 3100ms);
    const auto first = peer.reports();
    ASSERT_EQ(first.size(), 2u);
    // Sequence numbers are masked because the reference numbered from its own report sent on
    // enabling, so its numbers are one ahead of these.
    EXPECT_EQ(withoutTimes(first[0], false), withoutTimes(brcb(29), false));
    EXPECT_EQ(withoutTimes(first[1], false), withoutTimes(brcb(31), false));
    // The data change took number 0, so the integrity report that follows is number 1.
    EXPECT_EQ(sequenceNumberOf(first[1]), 1u);

    // Disabled, two outputs change: buffered. Resuming after the integrity report's entry
    // replays both, numbered afresh from 0.
    EXPECT_EQ(hex(peer.call(brcb(33))), hex(brcb(34)));
    // With the block disabled, both changes go into the buffer and no reports are sent.
    operate(*model, 2, true);
    engine.poll(ReportEngine::Clock::now() + 100ms);
    operate(*model, 3, true);
    engine.poll(ReportEngine::Clock::now() + 100ms);
    EXPECT_TRUE(peer.reports().empty());
    // The entry id of the integrity report is written as EntryID, so resuming starts with the
    // entry after it.
    const Bytes resumeAfter = entryIdOf(first[1]);
    // The octet string is created with room for 8 octets and then filled with the id's bytes.
    MmsValuePtr entryId(MmsValue_newOctetString(0, 8));
    MmsValue_setOctetString(entryId.get(), resumeAfter.data(), static_cast<int>(resumeAfter.size()));
    EXPECT_EQ(writeResult(peer, std::string(kBrcb) + "$EntryID", std::move(entryId)), DATA_ACCESS_ERROR_SUCCESS);
    // The recorded request at frame 56 is answered first, and then the two buffered entries
    // follow, compared with sequence numbers included.
    const auto replay = peer.exchange(brcb(56));
    ASSERT_EQ(replay.size(), 3u);
    EXPECT_EQ(hex(replay[0]), hex(brcb(57)));
    EXPECT_EQ(withoutTimes(replay[1]), withoutTimes(brcb(58)));
    EXPECT_EQ(withoutTimes(replay[2]), withoutTimes(brcb(59)));

    // GI, then disable, purge and give up the reservation, as recorded.
    const auto gi = peer.exchange(brcb(61));
    ASSERT_EQ(gi.size(), 2u);
    EXPECT_EQ(hex(gi[0]), hex(brcb(62)));
    // The GI report's sequence number is masked, as with the earlier reports that the reference
    // numbered differently.
    EXPECT_EQ(withoutTimes(gi[1], false), withoutTimes(brcb(63), false));
    // The last three recorded requests and their answers are replayed as they are.
    for (int frame : {65, 67, 69}) EXPECT_EQ(hex(peer.call(brcb(frame))), hex(brcb(frame + 1))) << frame;
}

TEST(ServerReportsTest, OwnershipAndConfigurationRefusals) {
    auto model = referenceDevice();
    auto owner = std::make_unique<Peer>(*model);
    owner->open();
    Peer other(*model);
    other.open();
    const std::string urcbAttribute = std::string(kUrcb) + '$';

    // The owner reserves the unbuffered block and then enables it; the cases below test refusals
    // against that state.
    EXPECT_EQ(writeResult(*owner, urcbAttribute + "Resv", boolean(true)), DATA_ACCESS_ERROR_SUCCESS);
    EXPECT_EQ(writeResult(*owner, urcbAttribute + "RptEna", boolean(true)), DATA_ACCESS_ERROR_SUCCESS);
    struct Case {
        Peer* peer;
        std::string item;
        MmsValuePtr value;
        MmsDataAccessError expected;
    };
    // Another association may not disable or reserve the owned block. The owner may neither
    // reconfigure it nor release Resv while it is enabled. SqNum cannot be written, and RptEna
    // does not take an unsigned. The BRCB is not owned, so the other peer's writes to it are
    // judged on their value alone.
    Case cases[] = {
        {&other, urcbAttribute + "RptEna", boolean(false), DATA_ACCESS_ERROR_TEMPORARILY_UNAVAILABLE},
        {&other, urcbAttribute + "Resv", boolean(true), DATA_ACCESS_ERROR_TEMPORARILY_UNAVAILABLE},
        {owner.get(), urcbAttribute + "IntgPd", MmsValuePtr(MmsValue_newUnsignedFromUint32(5)),
         DATA_ACCESS_ERROR_TEMPORARILY_UNAVAILABLE},  // configuration while enabled
        {owner.get(), urcbAttribute + "Resv", boolean(false), DATA_ACCESS_ERROR_TEMPORARILY_UNAVAILABLE},
        {owner.get(), urcbAttribute + "SqNum", MmsValuePtr(MmsValue_newUnsignedFromUint32(5)),
         DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED},
        {owner.get(), urcbAttribute + "RptEna", MmsValuePtr(MmsValue_newUnsignedFromUint32(1)),
         DATA_ACCESS_ERROR_TYPE_INCONSISTENT},
        {&other, std::string(kBrcb) + "$DatSet",
         MmsValuePtr(MmsValue_newVisibleString("simpleIOGenericIO/LLN0$Nothing")),
         DATA_ACCESS_ERROR_OBJECT_VALUE_INVALID},
        {&other, std::string(kBrcb) + "$EntryID", MmsValuePtr(MmsValue_newOctetString(4096, 4096)),
         DATA_ACCESS_ERROR_TYPE_INCONSISTENT},  // an EntryID is 8 octets
        {&other, std::string(kBrcb) + "$EntryID", MmsValuePtr(MmsValue_newOctetString(0, 8)),
         DATA_ACCESS_ERROR_TYPE_INCONSISTENT},
        {&other, std::string(kBrcb) + "$EntryID", MmsValuePtr(MmsValue_newOctetString(8, 8)),
         DATA_ACCESS_ERROR_SUCCESS},
        {&other, "LLN0$BR$EventsBRCBPreConf01$RptEna", boolean(true),
         DATA_ACCESS_ERROR_OBJECT_VALUE_INVALID},  // no DatSet
    };
    // The value is moved out of each case, which is why the cases array is not const.
    for (auto& c : cases) EXPECT_EQ(writeResult(*c.peer, c.item, std::move(c.value)), c.expected) << c.item;

    // An entry id the buffer does not hold is refused.
    MmsValuePtr unknownEntry(MmsValue_newOctetString(0, 8));
    // These eight octets name no entry in the buffer, so the write is refused.
    const std::uint8_t octets[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    MmsValue_setOctetString(unknownEntry.get(), octets, 8);
    EXPECT_EQ(writeResult(other, std::string(kBrcb) + "$EntryID", std::move(unknownEntry)),
              DATA_ACCESS_ERROR_OBJECT_VALUE_INVALID);

    // The owner's association ends: the block is free and disabled, and the other may take it.
    owner.reset();
    const auto resv = model->read(kDomain, urcbAttribute + "Resv");
    const auto enabled = model->read(kDomain, urcbAttribute + "RptEna");
    EXPECT_FALSE(MmsValue_getBoolean(resv.get()));
    EXPECT_FALSE(MmsValue_getBoolean(enabled.get()));
    // The freed block can now be enabled by the other association.
    EXPECT_EQ(writeResult(other, urcbAttribute + "RptEna", boolean(true)), DATA_ACCESS_ERROR_SUCCESS);
}

TEST(ServerReportsTest, BufferedEntriesWaitForTheNextAssociation) {
    auto model = referenceDevice();
    ReportEngine& engine = *model->reports();
    const std::string attribute = std::string(kBrcb) + '$';
    // The recorded configuration (OptFlds with the entry id, TrgOps with data change), no BufTm.
    const auto enable = [&](Peer& peer) {
        EXPECT_EQ(hex(peer.call(brcb(16))), hex(brcb(17)));
        EXPECT_EQ(writeResult(peer, attribute + "BufTm", MmsValuePtr(MmsValue_newUnsignedFromUint32(0))),
                  DATA_ACCESS_ERROR_SUCCESS);
        const auto pdus = peer.exchange(writeRequest(2, attribute + "RptEna", boolean(true)));
        return std::vector<Bytes>(pdus.begin() + 1, pdus.end());
    };

    Bytes lastSeen;
    {
        Peer first(*model);
        first.open();
        // Nothing is buffered before the first enabling, so it brings no reports.
        EXPECT_TRUE(enable(first).empty());
        operate(*model, 1, true);
        const auto reports = first.reports();
        ASSERT_EQ(reports.size(), 1u);
        // The entry id of the report for output 1 is kept so that the next association can resume
        // after it.
        lastSeen = entryIdOf(reports[0]);
    }

    // Nobody connected: three changes are kept, in order.
    for (int output : {2, 3, 4}) operate(*model, output, true);
    // The second association writes EntryID before enabling, so enabling replays only what came
    // after that entry.
    Peer second(*model);
    second.open();
    MmsValuePtr entryId(MmsValue_newOctetString(0, 8));
    MmsValue_setOctetString(entryId.get(), lastSeen.data(), static_cast<int>(lastSeen.size()));
    EXPECT_EQ(writeResult(second, attribute + "EntryID", std::move(entryId)), DATA_ACCESS_ERROR_SUCCESS);
    const auto resumed = enable(second);
    // The three entries for outputs 2, 3 and 4 come numbered 0, 1 and 2. Output 2 is data set
    // member 1, so report i includes bit i + 1.
    ASSERT_EQ(resumed.size(), 3u);
    for (std::size_t i = 0; i < resumed.size(); ++i) {
        const mms::ReportLayout report = reportOf(resumed[i]);
        EXPECT_EQ(MmsValue_toUint32(report.seqNum.get()), i);
        EXPECT_FALSE(MmsValue_getBoolean(report.bufferOverflow.get()));
        EXPECT_TRUE(MmsValue_getBitStringBit(report.inclusion.get(), static_cast<int>(i) + 1));
    }

    // More changes than the buffer holds while disabled: the oldest go, and the first report
    // after enabling says so.
    EXPECT_EQ(writeResult(second, attribute + "RptEna", boolean(false)), DATA_ACCESS_ERROR_SUCCESS);
    // Output 1 alternates false, true, false, and so on; each value differs from the one before,
    // so every write is a data change.
    for (std::size_t i = 0; i < ReportEngine::kMaxBufferedEntries + 10; ++i) operate(*model, 1, i % 2 != 0);
    EXPECT_EQ(engine.stats().entriesDropped, 14u);  // the four sent, then the ten oldest not sent
    const auto flood = enable(second);
    // Exactly kMaxBufferedEntries entries survive. Only the first of them carries the overflow
    // flag, and the last does not.
    ASSERT_EQ(flood.size(), ReportEngine::kMaxBufferedEntries);
    EXPECT_TRUE(MmsValue_getBoolean(reportOf(flood.front()).bufferOverflow.get()));
    EXPECT_FALSE(MmsValue_getBoolean(reportOf(flood.back()).bufferOverflow.get()));
}

// A device of many measurements in one data set and a block on it: unbuffered
// (LLN0$RP$urcbMeasurements) or buffered (LLN0$BR$brcbMeasurements).
std::shared_ptr<IedModel> manyMeasurements(int count, bool buffered = false, int objects = 0) {
    // Builds one device, LD, with GGIO1 measurements, a data set of count members over them, and
    // one report block whose kind is set by buffered.
    auto model = std::make_shared<IedModel>();
    IedModel::Node& device = model->logicalDevice("LD");
    IedModel::Node& ggio = model->logicalNode(device, "GGIO1");
    std::vector<mms::ObjectName> members;
    // objects 0 means one data object per member. Otherwise members cycle over the object names
    // through i % objects, so 1000 members over 10 objects name each object 100 times.
    if (objects == 0) objects = count;
    for (int i = 0; i < count; ++i) {
        const std::string name = "AnalogueInputWithALongName" + std::to_string(i % objects);
        // Only the first `objects` iterations create a data object; later members refer back to
        // objects already made.
        if (i < objects)
            ggio.dataObject(name)
                .attribute("mag", IEC61850_FC_MX)
                .attribute("f", IEC61850_FC_MX, MmsValuePtr(MmsValue_newFloat(i * 0.5f)));
        members.push_back({"LD", "GGIO1$MX$" + name + "$mag$f"});
    }
    model->dataSets().add("LD", "LLN0$Measurements", members);
    IedModel::Node& rcb =
        model->logicalNode(device, "LLN0").dataObject(buffered ? "brcbMeasurements" : "urcbMeasurements");
    const auto bits = [](int size, std::initializer_list<int> set) {
        MmsValuePtr value(MmsValue_newBitString(size));
        for (int bit : set) MmsValue_setBitStringBit(value.get(), bit, true);
        return value;
    };
    // A buffered block lives under FC BR and an unbuffered one under RP.
    const auto rp = buffered ? IEC61850_FC_BR : IEC61850_FC_RP;
    rcb.attribute("RptID", rp, MmsValuePtr(MmsValue_newVisibleString("Measurements")));
    rcb.attribute("RptEna", rp, boolean(false));
    // Only the buffered block gets ResvTms, PurgeBuf, an 8-octet EntryID and TimeofEntry; the
    // unbuffered block gets Resv instead.
    if (buffered) {
        rcb.attribute("ResvTms", rp, MmsValuePtr(MmsValue_newIntegerFromInt32(0)));
        rcb.attribute("PurgeBuf", rp, boolean(false));
        rcb.attribute("EntryID", rp, MmsValuePtr(MmsValue_newOctetString(8, 8)));
        rcb.attribute("TimeofEntry", rp, MmsValuePtr(MmsValue_newBinaryTime(false)));
    } else {
        rcb.attribute("Resv", rp, boolean(false));
    }
    rcb.attribute("DatSet", rp, MmsValuePtr(MmsValue_newVisibleString("LD/LLN0$Measurements")));
    rcb.attribute("ConfRev", rp, MmsValuePtr(MmsValue_newUnsignedFromUint32(1)));
    rcb.attribute("OptFlds", rp, bits(10, {1, 3, 4, 5}));
    rcb.attribute("BufTm", rp, MmsValuePtr(MmsValue_newUnsignedFromUint32(0)));
    rcb.attribute("SqNum", rp, MmsValuePtr(MmsValue_newUnsignedFromUint32(0)));
    // TrgOps sets bit 5, the reason that the segmentation test checks as GI in every included
    // member.
    rcb.attribute("TrgOps", rp, bits(6, {1, 5}));
    // With IntgPd 0 and BufTm 0 the block makes no periodic reports and sends changes at once,
    // until a test writes other values.
    rcb.attribute("IntgPd", rp, MmsValuePtr(MmsValue_newUnsignedFromUint32(0)));
    rcb.attribute("GI", rp, boolean(false));
    return model;
}

TEST(ServerReportsTest, AnUnbufferedBlockCountsAfreshWithEveryEnabling) {
    auto model = manyMeasurements(2);
    Peer peer(*model);
    peer.open();
    // The reports a write of the block's boolean attribute brings along.
    const auto write = [&](const std::string& attribute, bool on) {
        const MmsValuePtr value = boolean(on);
        auto pdus =
            peer.exchange(mms::encodeWriteRequest(1, {{"LD", "LLN0$RP$urcbMeasurements$" + attribute}}, {value.get()}));
        EXPECT_FALSE(pdus.empty()) << attribute;
        if (!pdus.empty()) pdus.erase(pdus.begin());
        return pdus;
    };
    // Runs count GI writes and collects the sequence number of every report they bring.
    const auto giSequenceNumbers = [&](int count) {
        std::vector<std::uint32_t> numbers;
        for (int i = 0; i < count; ++i)
            for (const Bytes& report : write("GI", true)) numbers.push_back(sequenceNumberOf(report));
        return numbers;
    };
    write("RptEna", true);
    // Three GIs after the first enabling are numbered 0, 1 and 2; after disabling and enabling
    // again the count starts over at 0.
    EXPECT_EQ(giSequenceNumbers(3), (std::vector<std::uint32_t>{0, 1, 2}));
    write("RptEna", false);
    write("RptEna", true);
    EXPECT_EQ(giSequenceNumbers(2), (std::vector<std::uint32_t>{0, 1}));
}

// Writes an attribute of the block of manyMeasurements; every PDU that came back.
std::vector<Bytes> writeBlock(Peer& peer, const std::string& block, const std::string& attribute, MmsValuePtr value) {
    // block is given with its FC, such as "RP$urcbMeasurements", which makes the name
    // LLN0$RP$urcbMeasurements$attribute in domain LD.
    return peer.exchange(mms::encodeWriteRequest(1, {{"LD", "LLN0$" + block + '$' + attribute}}, {value.get()}));
}

// Returns a bit string of size bits in which only the listed bit positions are set.
MmsValuePtr bitString(int size, std::initializer_list<int> set) {
    MmsValuePtr value(MmsValue_newBitString(size));
    for (int bit : set) MmsValue_setBitStringBit(value.get(), bit, true);
    return value;
}

TEST(ServerReportsTest, ReportsLargerThanThePduComeInSegments) {
    const struct {
        int members;
        std::int32_t pduSize;
    } cases[] = {{60, 1000}, {1850, 65000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        auto model = manyMeasurements(c.members);
        Peer peer(*model);
        // The association is opened with this maximum PDU size, which every segment must respect.
        peer.open(c.pduSize);
        const auto write = [&](const std::string& attribute, MmsValuePtr value) {
            return writeBlock(peer, "RP$urcbMeasurements", attribute, std::move(value));
        };
        ASSERT_EQ(write("RptEna", boolean(true)).size(), 1u);
        const auto gi = write("GI", boolean(true));
        ASSERT_GT(gi.size(), 2u);  // the answer and at least two segments

        std::vector<int> seen(static_cast<std::size_t>(c.members), 0);
        // last carries across all segments, so member indices must rise strictly through the whole
        // GI and not only within one segment.
        int last = -1;  // members come in order across the segments
        for (std::size_t s = 1; s < gi.size(); ++s) {
            EXPECT_LE(gi[s].size(), static_cast<std::size_t>(c.pduSize));
            const mms::ReportLayout report = reportOf(gi[s]);
            ASSERT_TRUE(report.has(mms::kOptSegmentation));
            // Every segment keeps sequence number 0 while subSeqNum counts 0, 1 and so on.
            // moreSegmentsFollow is set on all segments but the last.
            EXPECT_EQ(MmsValue_toUint32(report.seqNum.get()), 0u);
            EXPECT_EQ(MmsValue_toUint32(report.subSeqNum.get()), s - 1);
            EXPECT_EQ(MmsValue_getBoolean(report.moreSegmentsFollow.get()), s + 1 < gi.size());
            // value indexes this segment's values, data references and reasons together, and it
            // advances once per included member.
            std::size_t value = 0;
            for (int i = 0; i < c.members; ++i) {
                if (!MmsValue_getBitStringBit(report.inclusion.get(), i)) continue;
                ++seen[static_cast<std::size_t>(i)];
                EXPECT_GT(i, last);
                last = i;
                ASSERT_LT(value, report.values.size());
                EXPECT_EQ(MmsValue_toString(report.dataReferences[value].get()),
                          "LD/GGIO1$MX$AnalogueInputWithALongName" + std::to_string(i) + "$mag$f");
                EXPECT_EQ(MmsValue_toFloat(report.values[value].get()), i * 0.5f);
                EXPECT_EQ(MmsValue_getBitStringBit(report.reasons[value++].get(), 5), true);  // GI
            }
            EXPECT_EQ(value, report.values.size());
        }
        // Every member appears in exactly one segment.
        EXPECT_EQ(seen, std::vector<int>(static_cast<std::size_t>(c.members), 1));
        // However many segments, each value was encoded once.
        EXPECT_EQ(model->reports()->stats().valuesEncoded, static_cast<std::uint64_t>(c.members));

        // A report that fits goes whole, with the next sequence number.
        model->setValue("LD", "GGIO1$MX$AnalogueInputWithALongName7$mag$f", MmsValuePtr(MmsValue_newFloat(99)));
        // With BufTm 0 and data change among the triggers, the report exists without a poll.
        const auto change = peer.reports();
        ASSERT_EQ(change.size(), 1u);
        const mms::ReportLayout report = reportOf(change[0]);
        EXPECT_FALSE(report.has(mms::kOptSegmentation));
        // The GI used sequence number 0, so this report is number 1.
        EXPECT_EQ(MmsValue_toUint32(report.seqNum.get()), 1u);
    }
}

TEST(ServerReportsTest, IntegrityPeriodsDoNotPileUpForAnOwnerThatIsBehind) {
    constexpr int kMembers = 1850;  // two segments each
    auto model = manyMeasurements(kMembers);
    ReportEngine& engine = *model->reports();
    Peer peer(*model);
    peer.open();
    const auto write = [&](const std::string& attribute, MmsValuePtr value) {
        return writeBlock(peer, "RP$urcbMeasurements", attribute, std::move(value));
    };
    // TrgOps {1, 4} together with an integrity period of 1 ms makes every poll an integrity
    // period.
    write("TrgOps", bitString(6, {1, 4}));
    write("IntgPd", MmsValuePtr(MmsValue_newUnsignedFromUint32(1)));
    ASSERT_EQ(write("RptEna", boolean(true)).size(), 1u);

    // A hundred periods while the owner takes nothing: the first two reports wait, the others
    // are never made.
    auto now = ReportEngine::Clock::now();
    // After 100 polls 1 ms apart only four PDUs are waiting, two reports of two segments each.
    // valuesEncoded equals 2 × 1850 = 3700, so no further reports were built.
    for (int i = 0; i < 100; ++i) engine.poll(now += 1ms);
    EXPECT_EQ(peer.reports().size(), 4u);
    EXPECT_EQ(engine.stats().valuesEncoded, 2u * kMembers);

    // Taken as they come, every period reports.
    for (int i = 0; i < 3; ++i) {
        // Once reports are taken as they come, each poll adds one two-segment report, numbered 2,
        // 3 and 4 after the two that waited.
        engine.poll(now += 1ms);
        const auto reports = peer.reports();
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(MmsValue_toUint32(reportOf(reports[0]).seqNum.get()), static_cast<std::uint32_t>(2 + i));
    }
}

#if defined(__GLIBC__)
// mallinfo2().uordblks is glibc's count of heap bytes currently allocated.
std::size_t heapInUse() { return mallinfo2().uordblks; }
#else
std::size_t heapInUse() { return 0; }  // only the engine's own count is checked
#endif

TEST(ServerReportsTest, ABufferedBlockHoldsNoMoreHeapThanItsBound) {
    constexpr int kMembers = 1000;
    // Measured before the model exists, so the final check also covers the model's teardown.
    const std::size_t before = heapInUse();
    {
        // 1000 members over 10 data objects, on a buffered block.
        auto model = manyMeasurements(kMembers, true, 10);
        ReportEngine& engine = *model->reports();
        const std::size_t idle = heapInUse();
        // Heap growth since the idle point, clamped at 0 so that the unsigned subtraction cannot
        // wrap when the heap has shrunk.
        const auto heapHeld = [&] { return heapInUse() - std::min(heapInUse(), idle); };
        {
            // Integrity every 1 ms, reports taken as they come: entries till the bound drops some.
            Peer owner(*model);
            owner.open();
            const auto write = [&](const std::string& attribute, MmsValuePtr value) {
                return writeBlock(owner, "BR$brcbMeasurements", attribute, std::move(value));
            };
            write("TrgOps", bitString(6, {1, 4}));
            write("IntgPd", MmsValuePtr(MmsValue_newUnsignedFromUint32(1)));
            ASSERT_EQ(write("RptEna", boolean(true)).size(), 1u);
            auto now = ReportEngine::Clock::now();
            for (int i = 0; i < 600; ++i) {  // past the bound, at about 520 entries
                engine.poll(now += 1ms);
                // Reports are taken on every tick, so what piles up is buffer entries rather than
                // undelivered reports.
                owner.reports();
            }
            EXPECT_GT(engine.stats().entriesDropped, 0u);
            EXPECT_LE(engine.stats().bufferedBytes, ReportEngine::kMaxBufferedBytes);
            // The heap held may exceed the byte bound by at most a quarter: with a bound of B, the
            // limit is 1.25 B.
            EXPECT_LE(heapHeld(), ReportEngine::kMaxBufferedBytes + ReportEngine::kMaxBufferedBytes / 4);
        }
        // The owner gone, the entries stay for the next one, within the bound.
        EXPECT_GT(engine.stats().bufferedBytes, ReportEngine::kMaxBufferedBytes / 2);
        // With the owner gone the entries stay buffered, still between half the bound and the
        // bound.
        EXPECT_LE(engine.stats().bufferedBytes, ReportEngine::kMaxBufferedBytes);
        EXPECT_LE(heapHeld(), ReportEngine::kMaxBufferedBytes + ReportEngine::kMaxBufferedBytes / 4);

        // Purged, they give their memory back.
        Peer next(*model);
        next.open();
        // The PurgeBuf write is answered with a single PDU, and it empties the buffer.
        ASSERT_EQ(writeBlock(next, "BR$brcbMeasurements", "PurgeBuf", boolean(true)).size(), 1u);
        EXPECT_EQ(engine.stats().bufferedBytes, 0u);
        EXPECT_LE(heapHeld(), ReportEngine::kMaxBufferedBytes / 8);
    }
    // After the model is destroyed, heap growth since the start must stay within an eighth of the
    // bound.
    EXPECT_LE(heapInUse() - std::min(heapInUse(), before), ReportEngine::kMaxBufferedBytes / 8);
}

}  // namespace
}  // namespace relvaro::server
