/*
 * Builds and parses the unconfirmed InformationReport PDU. The ServerIdentity-free encoders share
 * encodeReport: it opens the unconfirmed envelope and the report, lets a callable write the
 * variable access specification, then writes each result through encodeAccessResult. The
 * pre-encoded overload writes the same nesting around raw result pieces, and informationReportSize
 * computes that PDU's length without building it. decodeInformationReport takes the service
 * element of an already split PDU and fills either variableList or variables, then the results in
 * order.
 */
#include "iec61850/mms/information_report.h"

#include <new>

#include "iec61850/mms/data_codec.h"

namespace relvaro::mms {

namespace {

using ber::Reader;
using ber::Tlv;
using ber::Writer;

constexpr std::uint8_t kUnconfirmedTag = 0xA3;
constexpr std::uint8_t kInformationReportTag = 0xA0;
constexpr std::uint8_t kAccessResultsTag = 0xA0;
constexpr std::uint8_t kFailureTag = 0x80;

// The report around its variable access specification, written by `specification`.
template <class Specification>
Bytes encodeReport(Specification&& specification, const std::vector<const MmsValue*>& results) {
    Writer w;
    const auto pdu = w.begin(kUnconfirmedTag);
    const auto report = w.begin(kInformationReportTag);
    specification(w);
    const auto list = w.begin(kAccessResultsTag);
    for (const MmsValue* result : results) encodeAccessResult(w, result);
    w.end(list);
    w.end(report);
    w.end(pdu);
    return w.take();
}

void encodeVariableListName(Writer& w, const ScopedName& variableList) {
    const auto spec = w.begin(0xA1);
    encodeScopedName(w, variableList);
    w.end(spec);
}

}  // namespace

// A null pointer becomes the failure object-non-existent, so the results keep one entry per
// variable.
void encodeAccessResult(Writer& w, const MmsValue* result) {
    if (result == nullptr)
        w.integer(kFailureTag, DATA_ACCESS_ERROR_OBJECT_NONE_EXISTENT);
    else if (MmsValue_getType(result) == MMS_DATA_ACCESS_ERROR)
        w.integer(kFailureTag, MmsValue_getDataAccessError(result));
    else
        encodeData(w, *result);
}

Bytes encodeInformationReport(const ScopedName& variableList, const std::vector<const MmsValue*>& results) {
    return encodeReport([&](Writer& w) { encodeVariableListName(w, variableList); }, results);
}

Bytes encodeInformationReport(const ScopedName& variableList, const std::vector<ber::ByteView>& encodedResults) {
    Writer w;
    const auto pdu = w.begin(kUnconfirmedTag);
    const auto report = w.begin(kInformationReportTag);
    encodeVariableListName(w, variableList);
    const auto list = w.begin(kAccessResultsTag);
    for (const ber::ByteView piece : encodedResults) w.raw(piece);
    w.end(list);
    w.end(report);
    w.end(pdu);
    return w.take();
}

// The sum nests like the PDU: the results list is wrapped once, added to the variableListName
// spec, then wrapped for the report and again for the unconfirmed envelope. Each elementSize call
// accounts for one enclosing element.
std::size_t informationReportSize(const ScopedName& variableList, std::size_t encodedResultsSize) {
    Writer name;
    encodeVariableListName(name, variableList);
    return ber::elementSize(ber::elementSize(name.bytes().size() + ber::elementSize(encodedResultsSize)));
}

Bytes encodeInformationReport(const std::vector<ObjectName>& variables, const std::vector<const MmsValue*>& results) {
    return encodeReport([&](Writer& w) { encodeVariableList(w, 0xA0, variables); }, results);
}

Bytes encodeInformationReport(const std::vector<ScopedName>& variables, const std::vector<const MmsValue*>& results) {
    // Each variable becomes an entry SEQUENCE whose name [0] holds the scoped name, with no
    // alternate access. Unlike the ObjectName overload, any scope is allowed.
    return encodeReport(
        [&](Writer& w) {
            const auto list = w.begin(0xA0);
            for (const auto& variable : variables) {
                const auto entry = w.begin(0x30);
                const auto name = w.begin(0xA0);
                encodeScopedName(w, variable);
                w.end(name);
                w.end(entry);
            }
            w.end(list);
        },
        results);
}

std::optional<InformationReport> decodeInformationReport(const ber::Tlv& serviceElement) {
    try {
        if (!serviceElement.is(kInformationReportTag)) return std::nullopt;
        Reader fields(serviceElement.content);
        Tlv spec, list;
        // Only the first two elements are read, the specification and then the results list.
        // Anything after them is ignored.
        if (!fields.next(spec) || !fields.next(list) || !list.is(kAccessResultsTag)) return std::nullopt;
        InformationReport report;
        // variableListName [1]: exactly one scoped name inside.
        if (spec.is(0xA1)) {
            const auto element = ber::decodeSingle(spec.content);
            report.variableList = element ? decodeScopedName(*element) : std::nullopt;
            if (!report.variableList) return std::nullopt;
        } else if (spec.is(0xA0)) {
            // SEQUENCE OF { variableSpecification name [0] ObjectName } of any scope.
            Reader entries(spec.content);
            Tlv entry;
            while (entries.next(entry)) {
                Reader parts(entry.content);
                Tlv name;
                // Each entry must be a SEQUENCE whose first child is name [0]. Further children of
                // an entry, such as an alternate access, are not read.
                if (!entry.is(ber::kSequenceTag) || !parts.next(name) || !name.is(0xA0)) return std::nullopt;
                const auto element = ber::decodeSingle(name.content);
                auto variable = element ? decodeScopedName(*element) : std::nullopt;
                if (!variable) return std::nullopt;
                report.variables.push_back(std::move(*variable));
            }
        } else {
            return std::nullopt;
        }
        Reader results(list.content);
        Tlv result;
        while (results.next(result)) {
            MmsValuePtr value;
            if (result.is(kFailureTag)) {
                const auto code = ber::decodeSigned(result.content);
                // A failure code outside the range from object-invalidated to object-value-invalid
                // rejects the whole report. The read-response decoder maps such codes to unknown
                // instead.
                if (!code || *code < DATA_ACCESS_ERROR_OBJECT_INVALIDATED ||
                    *code > DATA_ACCESS_ERROR_OBJECT_VALUE_INVALID)
                    return std::nullopt;
                value.reset(MmsValue_newDataAccessError(static_cast<MmsDataAccessError>(*code)));
            } else {
                value = decodeData(result);
            }
            if (!value) return std::nullopt;
            report.results.push_back(std::move(value));
        }
        // A malformed element in the results list fails the decode, even when earlier results
        // decoded.
        if (results.failed()) return std::nullopt;
        return report;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace relvaro::mms
