// The IEC 61850-8-1 layout of a report inside an InformationReport named "RPT": which access
// result is which report field. Used by the client to read reports and by the server to send
// them.
//
// In order: RptID, OptFlds, then each optional field whose OptFlds bit is set (SqNum,
// TimeOfEntry, DatSet, BufOvfl, EntryID, ConfRev, SubSqNum + MoreSegmentsFollow), the Inclusion
// bit string, then per included member: data references (with data-ref), values, reason codes
// (with reason-for-inclusion).
#pragma once

#include <optional>
#include <vector>

#include "iec61850/mms/mms_pdu.h"

namespace relvaro::mms {

// OptFlds bits.
enum ReportOption {
    kOptSequenceNumber = 1,
    kOptReportTimeStamp = 2,
    kOptReasonForInclusion = 3,
    kOptDataSetName = 4,
    kOptDataReference = 5,
    kOptBufferOverflow = 6,
    kOptEntryId = 7,
    kOptConfigurationRevision = 8,
    kOptSegmentation = 9,
};

struct ReportLayout {
    MmsValuePtr rptId;
    MmsValuePtr optFlds;
    MmsValuePtr seqNum, timeOfEntry, dataSet, bufferOverflow, entryId, confRev, subSeqNum, moreSegmentsFollow;
    MmsValuePtr inclusion;
    std::vector<MmsValuePtr> dataReferences;  // per included member, with data-ref
    std::vector<MmsValuePtr> values;          // per included member
    std::vector<MmsValuePtr> reasons;         // per included member, with reason-for-inclusion

    bool has(ReportOption option) const;
};

// Takes the access results apart; nullopt when they do not hold a report (a field of the wrong
// type, too few or too many results).
std::optional<ReportLayout> splitReport(std::vector<MmsValuePtr> results);
// The access results of a report, in order (views into layout).
std::vector<const MmsValue*> joinReport(const ReportLayout& layout);

}  // namespace relvaro::mms
