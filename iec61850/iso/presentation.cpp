// Presentation kernel (ISO 8823): fully-encoded-data and its PDV lists.
#include "iec61850/iso/iso_internal.h"

namespace relvaro::iso::detail {

namespace {
// BER tags: APPLICATION 1 constructed for fully-encoded-data, [0] constructed for single-ASN1-type
// and [1] primitive for octet-aligned.
constexpr std::uint8_t kFullyEncodedData = ber::kApplication | ber::kConstructed | 1;  // 61
constexpr std::uint8_t kSingleAsn1Type = 0xA0;
constexpr std::uint8_t kOctetAligned = 0x81;
}  // namespace

void writeFullyEncodedData(ber::Writer& writer, std::uint32_t contextId, ByteView data) {
    // Each begin is closed innermost first, so every length covers its children. The data is
    // written unchanged inside [0].
    const auto fully = writer.begin(kFullyEncodedData);
    const auto pdvList = writer.begin(ber::kSequenceTag);
    writer.integer(ber::kIntegerTag, contextId);
    const auto single = writer.begin(kSingleAsn1Type);
    writer.raw(data);
    writer.end(single);
    writer.end(pdvList);
    writer.end(fully);
}

// PDV-list ::= SEQUENCE { transfer-syntax-name OPTIONAL, presentation-context-identifier,
//   presentation-data-values CHOICE { single-ASN1-type [0], octet-aligned [1], arbitrary [2] } }
std::optional<PresentationData> readFullyEncodedData(ByteView content) {
    const auto pdvList = ber::decodeSingle(content);  // exactly one PDV-list
    if (!pdvList || !pdvList->is(ber::kSequenceTag)) return std::nullopt;
    ber::Reader reader(pdvList->content);
    ber::Tlv field;
    if (!reader.next(field)) return std::nullopt;
    // An optional transfer-syntax name is skipped, so the context identifier may be the first or
    // the second field.
    if (field.is(ber::kOidTag) && !reader.next(field)) return std::nullopt;
    if (!field.is(ber::kIntegerTag)) return std::nullopt;
    const auto contextId = decodeUint32(field.content);
    if (!contextId) return std::nullopt;
    // Only single-ASN1-type or octet-aligned values are accepted. Arbitrary [2] or a trailing
    // field rejects the list.
    if (!reader.next(field) || !(field.is(kSingleAsn1Type) || field.is(kOctetAligned))) return std::nullopt;
    if (!reader.atEnd()) return std::nullopt;
    if (field.is(kSingleAsn1Type) && field.content.empty()) return std::nullopt;  // holds one value
    // The data is a view into content, valid only while the caller's buffer lives.
    return PresentationData{*contextId, field.content};
}

}  // namespace relvaro::iso::detail
