// Reports against recorded reference sessions: the InformationReport decodes, its access results
// split into the report's fields, and joined and encoded again they are the recorded bytes.
#include <gtest/gtest.h>

#include <string>

#include "iec61850/mms/information_report.h"
#include "iec61850/mms/report_layout.h"
#include "tests/support/test_support.h"

namespace relvaro::mms {
namespace {

// Keeps the split fields next to the frame's raw bytes, so a test can inspect the fields and also
// compare the re-encoding with the original.
struct Recorded {
    ReportLayout layout;
    Bytes bytes;
};

// Returns nullopt unless the frame is an unconfirmed PDU holding an InformationReport on the
// VMD-scoped list "RPT" whose results split into a layout. The caller's ASSERT then names the file
// and frame.
std::optional<Recorded> recordedReport(const char* file, int frame) {
    // The layout starts empty and is filled only after splitReport succeeds.
    Recorded recorded{{}, test::recordedFrame(file, frame)};
    const auto pdu = decodePdu(recorded.bytes);
    if (!pdu || pdu->type != PduType::Unconfirmed) return std::nullopt;
    auto report = decodeInformationReport(pdu->serviceElement);
    if (!report || report->variableList != ScopedName{ScopedName::Scope::Vmd, "", "RPT"}) return std::nullopt;
    // The access results are moved into splitReport, so report->results is not used afterwards.
    auto layout = splitReport(std::move(report->results));
    if (!layout) return std::nullopt;
    recorded.layout = std::move(*layout);
    return recorded;
}

// Each case is checked for data set name, sequence number, count of included values and first
// reason bit. Buffered reports must carry an entry id and omit data references, and unbuffered
// reports the reverse.
TEST(MmsReport, RecordedReportsSplitAndEncodeByteForByte) {
    const struct {
        const char* file;
        int frame;
        std::uint32_t seqNum;
        std::size_t included;
        int reason;  // the first member's reason: bit 1 dchg, 4 integrity, 5 GI
    } cases[] = {
        {"reports-urcb-mms", 19, 0, 4, 4},  // integrity
        {"reports-urcb-mms", 31, 2, 1, 1},  // data change of SPCSO1
        {"reports-urcb-mms", 46, 4, 4, 5},  // GI
        {"reports-brcb-mms", 20, 0, 4, 4},  // integrity, buffer overflow, entry id
        {"reports-brcb-mms", 58, 0, 1, 1},  // replayed after resynchronisation
    };
    for (const auto& c : cases) {
        const auto recorded = recordedReport(c.file, c.frame);
        ASSERT_TRUE(recorded) << c.file << " " << c.frame;
        const ReportLayout& report = recorded->layout;
        EXPECT_STREQ(MmsValue_toString(report.dataSet.get()), "simpleIOGenericIO/LLN0$Events") << c.frame;
        EXPECT_EQ(MmsValue_toUint32(report.seqNum.get()), c.seqNum) << c.frame;
        EXPECT_EQ(report.values.size(), c.included) << c.frame;
        ASSERT_FALSE(report.reasons.empty()) << c.frame;
        // Bit n of the reason string reads as 1 << n. For example, reason 4 (integrity) expects 16
        // and reason 1 (data change) expects 2.
        EXPECT_EQ(MmsValue_getBitStringAsInteger(report.reasons[0].get()), 1u << c.reason) << c.frame;
        // The buffered case is chosen by file name: frames from the buffered session carry an
        // entry id, the others do not.
        const bool buffered = std::string(c.file) == "reports-brcb-mms";
        EXPECT_EQ(report.entryId != nullptr, buffered) << c.frame;
        EXPECT_EQ(report.has(kOptDataReference), !buffered) << c.frame;

        // Joins the fields back into access results and encodes them under the same VMD-scoped
        // "RPT" name. Byte equality shows that split and join lose nothing.
        const Bytes again = encodeInformationReport({ScopedName::Scope::Vmd, "", "RPT"}, joinReport(report));
        EXPECT_EQ(test::toHex(again), test::toHex(recorded->bytes)) << c.file << " " << c.frame;
    }
}

TEST(MmsReport, ResultsThatHoldNoReportAreRefused) {
    // Wraps each raw value in an MmsValuePtr, so the vector owns them and frees them after
    // splitReport.
    auto results = [](std::initializer_list<MmsValue*> values) {
        std::vector<MmsValuePtr> out;
        for (MmsValue* v : values) out.emplace_back(v);
        return out;
    };
    // Makes a bit string of the given size with only the listed bits set.
    auto bits = [](int size, std::initializer_list<int> set) {
        MmsValue* value = MmsValue_newBitString(size);
        for (int bit : set) MmsValue_setBitStringBit(value, bit, true);
        return value;
    };
    // OptFlds: seqNum and reason-for-inclusion.
    EXPECT_TRUE(
        splitReport(results({MmsValue_newVisibleString("R"), bits(10, {1, 3}), MmsValue_newUnsignedFromUint32(1),
                             bits(2, {1}), MmsValue_newBoolean(true), bits(6, {1})})));
    // The accepted list above has the shape RptID, OptFlds, SqNum, inclusion bits, one value per
    // set inclusion bit, and one reason per value. Each case below breaks that shape in one place.
    struct {
        const char* what;
        std::vector<MmsValuePtr> results;
    } cases[] = {
        {"nothing", results({})},
        {"RptID not a string", results({MmsValue_newBoolean(true), bits(10, {}), bits(1, {})})},
        {"OptFlds too short", results({MmsValue_newVisibleString("R"), bits(6, {}), bits(1, {})})},
        {"SqNum announced, missing",
         results({MmsValue_newVisibleString("R"), bits(10, {1}), bits(1, {1}), MmsValue_newBoolean(true)})},
        {"fewer values than included",
         results({MmsValue_newVisibleString("R"), bits(10, {}), bits(3, {0, 2}), MmsValue_newBoolean(true)})},
        {"a value too many", results({MmsValue_newVisibleString("R"), bits(10, {}), bits(1, {0}),
                                      MmsValue_newBoolean(true), MmsValue_newBoolean(true)})},
        {"a reason code that is no bit string", results({MmsValue_newVisibleString("R"), bits(10, {3}), bits(1, {0}),
                                                         MmsValue_newBoolean(true), MmsValue_newBoolean(true)})},
    };
    // The cases are not const, so each results vector can be moved into splitReport.
    for (auto& c : cases) EXPECT_FALSE(splitReport(std::move(c.results))) << c.what;
}

}  // namespace
}  // namespace relvaro::mms
