/*
 * Takes the access results of a report apart into the fields of a ReportLayout, and flattens a
 * layout back into results. splitReport walks the results once with a cursor: RptID and OptFlds
 * come first because the OptFlds bits decide which optional fields follow, and the set bits of
 * Inclusion then decide exactly how many per-member results must remain. joinReport writes the
 * non-null fields and then the three lists in the order splitReport reads them.
 */
#include "iec61850/mms/report_layout.h"

namespace relvaro::mms {

namespace {

// Bits 1 to 9 are read below, so a shorter OptFlds is refused rather than having its missing bits
// read as unset.
constexpr int kOptFldsBits = 10;

// A null result is of no type, so it never fills a field.
bool isOf(const MmsValuePtr& value, MmsType type) { return value && MmsValue_getType(value.get()) == type; }

}  // namespace

bool ReportLayout::has(ReportOption option) const {
    // The size test runs first, so a bit past the end of the bit string counts as unset and is
    // never read.
    return optFlds && MmsValue_getBitStringSize(optFlds.get()) > option &&
           MmsValue_getBitStringBit(optFlds.get(), option);
}

std::optional<ReportLayout> splitReport(std::vector<MmsValuePtr> results) {
    ReportLayout layout;
    std::size_t next = 0;
    // The next result when it is of the type; otherwise the report is not one.
    auto take = [&](MmsValuePtr& field, MmsType type) {
        if (next >= results.size() || !isOf(results[next], type)) return false;
        field = std::move(results[next++]);
        return true;
    };
    // The size check only runs once OptFlds was taken, so the pointer it reads is never null.
    if (!take(layout.rptId, MMS_VISIBLE_STRING) || !take(layout.optFlds, MMS_BIT_STRING) ||
        MmsValue_getBitStringSize(layout.optFlds.get()) < kOptFldsBits)
        return std::nullopt;
    // The table is in wire order; segmentation appears twice because its one bit brings two
    // fields, SubSqNum then MoreSegmentsFollow. An option whose bit is clear leaves its field
    // null.
    const struct {
        ReportOption option;
        MmsValuePtr* field;
        MmsType type;
    } optional[] = {
        {kOptSequenceNumber, &layout.seqNum, MMS_UNSIGNED},
        {kOptReportTimeStamp, &layout.timeOfEntry, MMS_BINARY_TIME},
        {kOptDataSetName, &layout.dataSet, MMS_VISIBLE_STRING},
        {kOptBufferOverflow, &layout.bufferOverflow, MMS_BOOLEAN},
        {kOptEntryId, &layout.entryId, MMS_OCTET_STRING},
        {kOptConfigurationRevision, &layout.confRev, MMS_UNSIGNED},
        {kOptSegmentation, &layout.subSeqNum, MMS_UNSIGNED},
        {kOptSegmentation, &layout.moreSegmentsFollow, MMS_BOOLEAN},
    };
    for (const auto& field : optional)
        if (layout.has(field.option) && !take(*field.field, field.type)) return std::nullopt;
    if (!take(layout.inclusion, MMS_BIT_STRING)) return std::nullopt;

    // Example: Inclusion 1010 gives 2 included members; with data-ref and reason-for-inclusion
    // set, perMember is 3, so exactly 6 results must remain.
    std::size_t included = 0;
    for (int bit = 0; bit < MmsValue_getBitStringSize(layout.inclusion.get()); ++bit)
        if (MmsValue_getBitStringBit(layout.inclusion.get(), bit)) ++included;
    const std::size_t perMember =
        1 + (layout.has(kOptDataReference) ? 1 : 0) + (layout.has(kOptReasonForInclusion) ? 1 : 0);
    // take never moves next past the end, so this subtraction cannot wrap.
    if (results.size() - next != included * perMember) return std::nullopt;
    // Indexing without a bounds check relies on the exact count above, which covers every takeAll
    // call made below.
    auto takeAll = [&](std::vector<MmsValuePtr>& list, std::optional<MmsType> type) {
        for (std::size_t i = 0; i < included; ++i) {
            if (type && !isOf(results[next], *type)) return false;
            // Values may be of any type, but a null one is still refused.
            if (!results[next]) return false;
            list.push_back(std::move(results[next++]));
        }
        return true;
    };
    // Each list is contiguous on the wire (all references, then all values, then all reasons), not
    // interleaved per member.
    if (layout.has(kOptDataReference) && !takeAll(layout.dataReferences, MMS_VISIBLE_STRING)) return std::nullopt;
    if (!takeAll(layout.values, std::nullopt)) return std::nullopt;
    if (layout.has(kOptReasonForInclusion) && !takeAll(layout.reasons, MMS_BIT_STRING)) return std::nullopt;
    return layout;
}

// The pointers are borrowed from layout and stay valid only while it lives and is unchanged.
std::vector<const MmsValue*> joinReport(const ReportLayout& layout) {
    std::vector<const MmsValue*> out;
    for (const MmsValuePtr* field :
         {&layout.rptId, &layout.optFlds, &layout.seqNum, &layout.timeOfEntry, &layout.dataSet, &layout.bufferOverflow,
          &layout.entryId, &layout.confRev, &layout.subSeqNum, &layout.moreSegmentsFollow, &layout.inclusion})
        if (*field) out.push_back(field->get());
    for (const auto* list : {&layout.dataReferences, &layout.values, &layout.reasons})
        for (const auto& value : *list) out.push_back(value.get());
    return out;
}

}  // namespace relvaro::mms
