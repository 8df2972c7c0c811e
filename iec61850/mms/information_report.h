// The MMS InformationReport (unconfirmed service 0), on which IEC 61850 reports and control
// terminations travel: a variable access specification and a list of access results.
#pragma once

#include <optional>
#include <vector>

#include "iec61850/mms/mms_pdu.h"

namespace relvaro::mms {

struct InformationReport {
    std::optional<ScopedName> variableList;  // e.g. vmd-specific "RPT" or "LastApplError"
    std::vector<ScopedName> variables;       // when the report names its variables instead (any scope)
    std::vector<MmsValuePtr> results;        // values; failures as data-access-error values
};

// The whole unconfirmed PDU (A3 ...).
Bytes encodeInformationReport(const ScopedName& variableList, const std::vector<const MmsValue*>& results);
Bytes encodeInformationReport(const std::vector<ObjectName>& variables, const std::vector<const MmsValue*>& results);
// Variables of any scope, e.g. vmd-specific "LastApplError" next to a domain's Oper.
Bytes encodeInformationReport(const std::vector<ScopedName>& variables, const std::vector<const MmsValue*>& results);
// The same PDU around access results encoded beforehand (pieces of one or more results, in
// order), and its size told before it is built: a sender packing results into its PDU size
// encodes each of them once.
Bytes encodeInformationReport(const ScopedName& variableList, const std::vector<ber::ByteView>& encodedResults);
std::size_t informationReportSize(const ScopedName& variableList, std::size_t encodedResultsSize);
// One access result as the report carries it: null and data-access-error values as failures.
void encodeAccessResult(ber::Writer& w, const MmsValue* result);
// The unconfirmed service element of a decoded PDU (Pdu::serviceElement); nullopt for another
// unconfirmed service or anything malformed.
std::optional<InformationReport> decodeInformationReport(const ber::Tlv& serviceElement);

}  // namespace relvaro::mms
