// The ReadJournal PDUs against the recorded log session: every request and answer through its
// decoder and back byte for byte, what they say, and answers cut to the PDU size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iec61850/mms/journal.h"
#include "tests/support/test_support.h"

namespace mms = relvaro::mms;
using relvaro::test::recordedFrame;
using relvaro::test::toHex;

namespace {

// Decodes the whole PDU and checks that it carries ReadJournal. On failure it returns an empty Tlv
// instead of dereferencing an empty optional, so the caller's ASSERT on the service decoder
// reports the frame.
relvaro::ber::Tlv serviceOf(const mms::Bytes& pdu) {
    const auto decoded = mms::decodePdu(pdu);
    EXPECT_TRUE(decoded && decoded->service == mms::Service::ReadJournal) << toHex(pdu);
    return decoded ? decoded->serviceElement : relvaro::ber::Tlv{};
}

// Dereferences without a check, so it is called only on bytes that serviceOf has already decoded.
// It yields 0 when the PDU carries no invoke id.
std::uint32_t invokeIdOf(const mms::Bytes& pdu) { return mms::decodePdu(pdu)->invokeId.value_or(0); }

// Builds an eight-octet entry identifier whose first octet is the number and whose other octets
// are zero. For example, entryId(3) is 03 00 00 00 00 00 00 00, the shape of the identifiers in
// the recorded log.
mms::Bytes entryId(std::uint8_t number) { return {number, 0, 0, 0, 0, 0, 0, 0}; }

// Each recorded request must name the journal in domain simpleIOGenericIO and carry either a start
// and end time or an entry to continue after, never both, as byTime says. Re-encoding the decoded
// request with the frame's own invoke id must give the recorded bytes again.
TEST(JournalCodec, RecordedRequestsRoundTrip) {
    const struct {
        int frame;
        const char* journal;
        bool byTime;
    } requests[] = {{63, "LLN0$EventLog", true},
                    {65, "LLN0$EventLog", true},
                    {67, "LLN0$EventLog", true},
                    {69, "LLN0$EventLog", false},
                    {71, "LLN0$GeneralLog", true}};
    for (const auto& r : requests) {
        SCOPED_TRACE(r.frame);
        const mms::Bytes pdu = recordedFrame("logs-mms", r.frame);
        const auto request = mms::decodeReadJournalRequest(serviceOf(pdu));
        ASSERT_TRUE(request);
        EXPECT_EQ(request->journal.domainId, "simpleIOGenericIO");
        EXPECT_EQ(request->journal.itemId, r.journal);
        // A time range needs both ends. Together with the next check, this proves that time and
        // entry selection never appear in the same request.
        EXPECT_EQ(request->startingTime.has_value() && request->endingTime.has_value(), r.byTime);
        EXPECT_EQ(request->after.has_value(), !r.byTime);
        // Comparing hex text instead of raw bytes makes a mismatch print a readable difference.
        EXPECT_EQ(toHex(mms::encodeReadJournalRequest(invokeIdOf(pdu), *request)), toHex(pdu));
    }
    // [1984-01-01, now], and after entry 3.
    const auto all = mms::decodeReadJournalRequest(serviceOf(recordedFrame("logs-mms", 65)));
    EXPECT_EQ(all->startingTime->unixMs(), 441763200000ULL);
    const auto after = mms::decodeReadJournalRequest(serviceOf(recordedFrame("logs-mms", 69)));
    // Frame 69 is the request with byTime false, so its after field is present and names entry 3.
    EXPECT_EQ(after->after->entry, entryId(3));
}

// The recorded answers decode to entries in the listed order, with empty answers allowed (frames
// 68 and 72). Each one re-encodes to the recorded bytes.
TEST(JournalCodec, RecordedAnswersRoundTrip) {
    const struct {
        int frame;
        std::vector<std::uint8_t> entries;  // their identifiers' first octet
    } answers[] = {{64, {2, 3, 4, 5, 6}}, {66, {1, 2, 3, 4, 5, 6}}, {68, {}}, {70, {4, 5, 6}}, {72, {}}};
    for (const auto& a : answers) {
        SCOPED_TRACE(a.frame);
        const mms::Bytes pdu = recordedFrame("logs-mms", a.frame);
        const auto response = mms::decodeReadJournalResponse(serviceOf(pdu));
        ASSERT_TRUE(response);
        // Each recorded answer was complete in one PDU, so none of them sets moreFollows.
        EXPECT_FALSE(response->moreFollows);
        ASSERT_EQ(response->entries.size(), a.entries.size());
        // Entries are compared by index, so order matters as much as the count.
        for (std::size_t i = 0; i < a.entries.size(); ++i)
            EXPECT_EQ(response->entries[i].entryId, entryId(a.entries[i]));
        EXPECT_EQ(toHex(mms::encodeReadJournalResponse(invokeIdOf(pdu), *response)), toHex(pdu));
    }
    // Entry 2: SPCSO1 became true by a data change, at 2026-12-16.
    const auto response = mms::decodeReadJournalResponse(serviceOf(recordedFrame("logs-mms", 64)));
    const mms::JournalEntry& entry = response->entries.front();
    ASSERT_EQ(entry.variables.size(), 2u);
    EXPECT_EQ(entry.variables[0].tag, "simpleIOGenericIO/GGIO1$ST$SPCSO1$stVal");
    // The value is held by an owning pointer, and get() hands the raw pointer to the C accessor.
    EXPECT_TRUE(MmsValue_getBoolean(entry.variables[0].value.get()));
    EXPECT_EQ(entry.variables[1].tag, "ReasonCode");
    // Compared in its stored form, the days field checks that the decoder keeps the day count
    // without converting it.
    EXPECT_EQ(entry.occurrenceTime.days, 0x3d4a);
    // Converting the time to Unix milliseconds and back must give an equal JournalTime, so for
    // this entry the conversion loses nothing.
    EXPECT_EQ(entry.occurrenceTime, mms::JournalTime::fromUnixMs(entry.occurrenceTime.unixMs()));
}

// Rebuilds answer 66 with its six entries, but with invoke id 7 and moreFollows set. The size that
// pduSize predicts must equal the finished PDU's length, and the result must decode back with the
// flag and every entry.
TEST(JournalCodec, MoreFollowsAndTheSizeOfAnAnswer) {
    const auto recorded = mms::decodeReadJournalResponse(serviceOf(recordedFrame("logs-mms", 66)));
    mms::ReadJournalResponseBuilder builder;
    for (const auto& entry : recorded->entries) builder.add(entry);
    // The prediction uses the same invoke id as finish, because the id's encoded length is part of
    // the PDU size.
    const std::size_t predicted = builder.pduSize(7);
    const mms::Bytes answer = builder.finish(7, true);
    EXPECT_EQ(answer.size(), predicted);
    const auto again = mms::decodeReadJournalResponse(serviceOf(answer));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->moreFollows);
    EXPECT_EQ(again->entries.size(), recorded->entries.size());
}

// Every prefix of three recorded frames, and every copy with one octet inverted, goes through
// decodePdu and, when accepted, through both journal decoders. The results are discarded: the test
// requires only that no input crashes them.
TEST(JournalCodec, TruncatedAndAlteredPdusAreRefusedOrRead) {
    for (const int frame : {63, 66, 69}) {
        const mms::Bytes pdu = recordedFrame("logs-mms", frame);
        for (std::size_t i = 0; i < pdu.size(); ++i) {
            mms::Bytes altered = pdu;
            // XOR with 0xFF flips every bit of one octet, so across the loop each tag, length and
            // content octet is corrupted once.
            altered[i] ^= 0xFF;
            // The prefixes run from empty (i = 0) to all but the last octet, so the intact PDU is
            // never among them.
            for (const mms::Bytes& input : {mms::Bytes(pdu.begin(), pdu.begin() + static_cast<long>(i)), altered}) {
                const auto decoded = mms::decodePdu(input);
                // Input that the PDU layer refuses never reaches the service decoders.
                if (!decoded) continue;
                (void)mms::decodeReadJournalRequest(decoded->serviceElement);
                (void)mms::decodeReadJournalResponse(decoded->serviceElement);
            }
        }
    }
}

}  // namespace
