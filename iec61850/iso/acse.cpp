// ACSE (ISO 8650): AARQ and AARE around the MMS initiate PDUs; object identifiers.
#include <algorithm>
#include <limits>

#include "iec61850/iso/iso_internal.h"

namespace relvaro::iso::detail {

namespace {

// The AARQ and AARE use application-class constructed tags 0 and 1. decodeAarq and decodeAare
// reject any outer element that has another tag.
constexpr std::uint8_t kAarq = ber::kApplication | ber::kConstructed | 0;  // 60
constexpr std::uint8_t kAare = ber::kApplication | ber::kConstructed | 1;  // 61
constexpr std::uint8_t kApplicationContextName = 0xA1;
constexpr std::uint8_t kCalledApTitle = 0xA2;               // AARQ
constexpr std::uint8_t kCalledAeQualifier = 0xA3;           // AARQ
constexpr std::uint8_t kCallingApTitle = 0xA6;              // AARQ
constexpr std::uint8_t kCallingAeQualifier = 0xA7;          // AARQ
constexpr std::uint8_t kSenderAcseRequirements = 0x8A;      // AARQ: [10] IMPLICIT BIT STRING
constexpr std::uint8_t kMechanismName = 0x8B;               // AARQ: [11] IMPLICIT OBJECT IDENTIFIER
constexpr std::uint8_t kCallingAuthenticationValue = 0xAC;  // AARQ: [12] EXPLICIT CHOICE
constexpr std::uint8_t kCharstring = 0x80;                  // its [0] IMPLICIT GraphicString
// This has the same octet as kCalledApTitle, and kResultSourceDiagnostic has the same octet as
// kCalledAeQualifier. The two sets are never confused because each is only looked for in its own
// PDU.
constexpr std::uint8_t kResult = 0xA2;                      // AARE
constexpr std::uint8_t kResultSourceDiagnostic = 0xA3;      // AARE
constexpr std::uint8_t kUserInformation = 0xBE;
constexpr std::uint8_t kSingleAsn1Type = 0xA0;
constexpr std::uint8_t kOctetAligned = 0x80;  // [1] IMPLICIT OCTET STRING, primitive: 81
constexpr std::uint8_t kServiceUser = 0xA1;   // result-source-diagnostic's acse-service-user [1]

// 2.2.3.1: the password mechanism.
constexpr std::uint8_t kOidPasswordMechanism[] = {0x52, 0x03, 0x01};
// The functional unit bits: authentication alone (bit 0), in a BIT STRING of 4 unused bits.
constexpr std::uint8_t kAuthenticationRequirement[] = {0x04, 0x80};

// Writes value as big-endian 7-bit groups with the top bit set on every group but the last. For
// example, 300 collects groups 0x2C and 0x02 low first, then emits 0x82, 0x2C.
void appendBase128(Bytes& out, std::uint64_t value) {
    // Ten groups hold 70 bits, which is enough for any 64-bit value.
    std::uint8_t groups[10];
    int count = 0;
    // The do-while makes a zero value still produce one octet, 0x00.
    do {
        groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1) out.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80));
    out.push_back(groups[0]);
}

// Wraps the encoded arcs in an OBJECT IDENTIFIER inside the context tag, which is the explicit
// form readApTitle takes apart.
void writeOid(ber::Writer& writer, std::uint8_t tag, const std::vector<std::uint32_t>& arcs) {
    const auto mark = writer.begin(tag);
    writer.primitive(ber::kOidTag, encodeOid(arcs));
    writer.end(mark);
}

// Writes an explicit context tag around an INTEGER, the shape readQualifier expects.
void writeQualifier(ber::Writer& writer, std::uint8_t tag, std::int32_t qualifier) {
    const auto mark = writer.begin(tag);
    writer.integer(ber::kIntegerTag, qualifier);
    writer.end(mark);
}

// sender-acse-requirements, mechanism-name and calling-authentication-value.
void writeAuthentication(ber::Writer& writer, const AcseAuthentication& authentication) {
    // Only the password mechanism writes anything. Any other mechanism sends the AARQ with no
    // authentication fields at all.
    if (authentication.mechanism != AuthenticationMechanism::Password) return;
    writer.primitive(kSenderAcseRequirements, kAuthenticationRequirement);
    writer.primitive(kMechanismName, kOidPasswordMechanism);
    // The authentication value is an explicit CHOICE, so the password goes inside it as the [0]
    // charstring that readAuthentication looks for.
    const auto value = writer.begin(kCallingAuthenticationValue);
    writer.primitive(kCharstring, authentication.value.view());
    writer.end(value);
}

// What the AARQ's authentication fields ask for; a form this stack does not speak is Other.
AcseAuthentication readAuthentication(std::optional<ByteView> requirements, std::optional<ByteView> mechanism,
                                      std::optional<ByteView> value) {
    // Returned unchanged when none of the three fields is present.
    AcseAuthentication out;
    // The requirements field is a BIT STRING: octet 0 counts the unused bits, and authentication
    // is the top bit of octet 1, as kAuthenticationRequirement writes it. Fewer than two octets
    // counts as not requested.
    const bool requested = requirements && requirements->size() >= 2 && ((*requirements)[1] & 0x80) != 0;
    if (!requested && !mechanism && !value) return out;
    // From here on, any present field makes the result Other until the password form is fully
    // confirmed. A half-formed password request therefore ends as Other, not as no authentication.
    out.mechanism = AuthenticationMechanism::Other;
    // The mechanism must equal the password OID byte for byte, and a value must be present. The
    // requirements bit itself is not needed once both are there.
    if (!mechanism || !sameBytes(*mechanism, kOidPasswordMechanism) || !value) return out;
    const auto choice = ber::decodeSingle(*value);
    // Only the charstring choice is taken. Any other choice, or an undecodable one, stays Other.
    if (!choice || !choice->is(kCharstring)) return out;
    out.mechanism = AuthenticationMechanism::Password;
    out.value = Secret(choice->content);
    return out;
}

// Every AARQ and AARE, whether accept or reject, writes the MMS application context name first.
void writeApplicationContext(ber::Writer& writer) {
    const auto mark = writer.begin(kApplicationContextName);
    writer.primitive(ber::kOidTag, kOidMmsApplicationContext);
    writer.end(mark);
}

// BE { 28 { 02 ctx, A0 { mms } } }
void writeUserInformation(ber::Writer& writer, std::uint32_t contextId, ByteView mmsPdu) {
    // The EXTERNAL carries the context id as an INTEGER and the MMS PDU verbatim, through raw, as
    // single-ASN1-type. A reader gets the PDU back as a plain view of that content.
    const auto info = writer.begin(kUserInformation);
    const auto external = writer.begin(ber::kExternalTag);
    writer.integer(ber::kIntegerTag, contextId);
    const auto single = writer.begin(kSingleAsn1Type);
    writer.raw(mmsPdu);
    writer.end(single);
    writer.end(external);
    writer.end(info);
}

// The data of the first EXTERNAL in a user-information element's content.
std::optional<ByteView> readUserInformation(ByteView content) {
    // Only the first element of content is examined; anything after it is ignored.
    ber::Reader reader(content);
    ber::Tlv external;
    if (!reader.next(external) || !external.is(ber::kExternalTag)) return std::nullopt;
    ber::Reader fields(external.content);
    ber::Tlv field;
    // direct-reference, indirect-reference, data-value-descriptor, then the encoding, last.
    while (fields.next(field)) {
        // Both single-ASN1-type and octet-aligned are accepted. The fields before the encoding are
        // skipped unread.
        if (field.is(kSingleAsn1Type) || field.is(kOctetAligned | 1)) {
            // Any field after the encoding invalidates the whole EXTERNAL.
            if (!fields.atEnd()) return std::nullopt;
            if (field.is(kSingleAsn1Type) && field.content.empty()) return std::nullopt;  // holds one value
            return field.content;
        }
    }
    // Reached when no encoding field appears, or when the field list stops early on a parse error.
    return std::nullopt;
}

// [n] { 06 oid } (AP-title form 2); an empty list for other forms.
std::optional<std::vector<std::uint32_t>> readApTitle(ByteView content) {
    // An undecodable title fails the AARQ. A title of another form reads as an empty list, the
    // same as having no title.
    const auto inner = ber::decodeSingle(content);
    if (!inner) return std::nullopt;
    if (!inner->is(ber::kOidTag)) return std::vector<std::uint32_t>{};
    return decodeOid(inner->content);
}

// [n] { 02 int } (AE-qualifier form 2); 0 for other forms.
std::optional<std::int32_t> readQualifier(ByteView content) {
    const auto inner = ber::decodeSingle(content);
    if (!inner) return std::nullopt;
    // As with titles, a qualifier of another form reads as 0 instead of failing.
    if (!inner->is(ber::kIntegerTag)) return 0;
    const auto value = ber::decodeSigned(inner->content);
    // A value outside the int32 range rejects the AARQ rather than being truncated.
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

}  // namespace

// The first two arcs share one subidentifier, 40*first+second. For example, {2, 5, 300} gives 85
// (0x55), then 0x82 0x2C.
Bytes encodeOid(const std::vector<std::uint32_t>& arcs) {
    Bytes out;
    // An empty list encodes as nothing, and a single arc is encoded as if its second arc were 0.
    if (arcs.empty()) return out;
    if (arcs.size() == 1) {
        appendBase128(out, std::uint64_t{arcs[0]} * 40);
        return out;
    }
    // The arithmetic is done in 64 bits, so a large second arc cannot wrap.
    appendBase128(out, std::uint64_t{arcs[0]} * 40 + arcs[1]);
    for (std::size_t i = 2; i < arcs.size(); ++i) appendBase128(out, arcs[i]);
    return out;
}

std::optional<std::vector<std::uint32_t>> decodeOid(ByteView content) {
    // Empty content, or a last octet that still has its continuation bit set, means a truncated
    // subidentifier.
    if (content.empty() || (content.back() & 0x80) != 0) return std::nullopt;
    std::vector<std::uint32_t> arcs;
    std::uint64_t value = 0;
    int octets = 0;
    for (std::uint8_t octet : content) {
        if (octets == 0 && octet == 0x80) return std::nullopt;  // not the shortest form
        // Five octets carry at most 35 bits, so value cannot overflow before the uint32 checks
        // below.
        if (++octets > 5) return std::nullopt;                  // beyond 35 bits
        value = value << 7 | (octet & 0x7F);
        if (octet & 0x80) continue;
        if (arcs.empty()) {
            // The first subidentifier splits into a top arc of 0 below 40, 1 below 80, and 2
            // otherwise, with the rest as the second arc. For example, 85 gives 2 and 5, and 300
            // gives 2 and 220.
            const std::uint64_t top = value < 40 ? 0 : value < 80 ? 1 : 2;
            const std::uint64_t second = value - top * 40;
            if (second > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
            arcs.push_back(static_cast<std::uint32_t>(top));
            arcs.push_back(static_cast<std::uint32_t>(second));
        } else {
            if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
            arcs.push_back(static_cast<std::uint32_t>(value));
        }
        // Resets for the next subidentifier; the check on the last octet guarantees this runs for
        // the final one.
        value = 0;
        octets = 0;
    }
    return arcs;
}

// True when both views have the same length and the same octets; two empty views compare equal.
bool sameBytes(ByteView a, ByteView b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// Values above 32 bits are rejected rather than truncated. This is used for the presentation
// context ids.
std::optional<std::uint32_t> decodeUint32(ByteView content) {
    const auto value = ber::decodeUnsigned(content);
    if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// Fields are written in ascending tag order. A qualifier is written only together with a non-empty
// title, whatever its value.
Bytes encodeAarq(const AssociationParams& params, ByteView mmsPdu) {
    ber::Writer writer;
    const auto aarq = writer.begin(kAarq);
    writeApplicationContext(writer);
    if (!params.calledApTitle.empty()) {
        writeOid(writer, kCalledApTitle, params.calledApTitle);
        writeQualifier(writer, kCalledAeQualifier, params.calledAeQualifier);
    }
    if (!params.callingApTitle.empty()) {
        writeOid(writer, kCallingApTitle, params.callingApTitle);
        writeQualifier(writer, kCallingAeQualifier, params.callingAeQualifier);
    }
    writeAuthentication(writer, params.authentication);
    writeUserInformation(writer, params.mmsContextId, mmsPdu);
    writer.end(aarq);
    return writer.take();
}

// Always an acceptance: result 0, a service-user diagnostic of 0, then the MMS response under
// mmsContextId.
Bytes encodeAare(std::uint32_t mmsContextId, ByteView mmsPdu) {
    ber::Writer writer;
    const auto aare = writer.begin(kAare);
    writeApplicationContext(writer);
    const auto result = writer.begin(kResult);
    writer.integer(ber::kIntegerTag, 0);  // accepted
    writer.end(result);
    const auto diagnostic = writer.begin(kResultSourceDiagnostic);
    const auto serviceUser = writer.begin(kServiceUser);
    writer.integer(ber::kIntegerTag, 0);  // null
    writer.end(serviceUser);
    writer.end(diagnostic);
    writeUserInformation(writer, mmsContextId, mmsPdu);
    writer.end(aare);
    return writer.take();
}

// Carries no user information, so the peer's decodeAare leaves mmsPdu unset. Only diagnostics from
// 0 to 255 survive decodeAare.
Bytes encodeAareReject(int diagnostic) {
    ber::Writer writer;
    const auto aare = writer.begin(kAare);
    writeApplicationContext(writer);
    const auto result = writer.begin(kResult);
    writer.integer(ber::kIntegerTag, kAcseRejectedPermanent);
    writer.end(result);
    const auto source = writer.begin(kResultSourceDiagnostic);
    const auto serviceUser = writer.begin(kServiceUser);
    writer.integer(ber::kIntegerTag, diagnostic);
    writer.end(serviceUser);
    writer.end(source);
    writer.end(aare);
    return writer.take();
}

// Fields with unknown tags, including the application context name, are skipped unchecked.
std::optional<Aarq> decodeAarq(ByteView apdu) {
    const auto element = ber::decodeSingle(apdu);
    if (!element || !element->is(kAarq)) return std::nullopt;
    Aarq out;
    // User information is mandatory: an AARQ without it is refused after the loop.
    bool haveUserData = false;
    std::optional<ByteView> requirements, mechanism, authenticationValue;
    ber::Reader reader(element->content);
    ber::Tlv field;
    while (reader.next(field)) {
        if (field.is(kCalledApTitle) || field.is(kCallingApTitle)) {
            auto title = readApTitle(field.content);
            if (!title) return std::nullopt;
            (field.is(kCalledApTitle) ? out.calledApTitle : out.callingApTitle) = std::move(*title);
        } else if (field.is(kCalledAeQualifier) || field.is(kCallingAeQualifier)) {
            const auto qualifier = readQualifier(field.content);
            if (!qualifier) return std::nullopt;
            (field.is(kCalledAeQualifier) ? out.calledAeQualifier : out.callingAeQualifier) = *qualifier;
        } else if (field.is(kUserInformation)) {
            const auto data = readUserInformation(field.content);
            if (!data) return std::nullopt;
            // A later user-information field replaces an earlier one.
            out.mmsPdu = *data;
            haveUserData = true;
        } else if (field.is(kSenderAcseRequirements)) {
            // The authentication fields are only collected here and judged together after the
            // loop, so their order in the PDU does not matter.
            requirements = field.content;
        } else if (field.is(kMechanismName)) {
            mechanism = field.content;
        } else if (field.is(kCallingAuthenticationValue)) {
            authenticationValue = field.content;
        }
    }
    // failed() catches a malformed element that ended the loop early. Without it, a truncated AARQ
    // could pass with the fields read so far.
    if (reader.failed() || !haveUserData) return std::nullopt;
    out.authentication = readAuthentication(requirements, mechanism, authenticationValue);
    return out;
}

std::optional<Aare> decodeAare(ByteView apdu) {
    const auto element = ber::decodeSingle(apdu);
    if (!element || !element->is(kAare)) return std::nullopt;
    Aare out;
    // The result is the only field decodeAare insists on.
    bool haveResult = false;
    ber::Reader reader(element->content);
    ber::Tlv field;
    while (reader.next(field)) {
        if (field.is(kResult)) {
            const auto inner = ber::decodeSingle(field.content);
            if (!inner || !inner->is(ber::kIntegerTag)) return std::nullopt;
            const auto value = ber::decodeSigned(inner->content);
            if (!value) return std::nullopt;
            out.result = *value;
            haveResult = true;
        } else if (field.is(kResultSourceDiagnostic)) {
            // acse-service-user [1] { INTEGER }; the provider's diagnostics are not kept.
            const auto source = ber::decodeSingle(field.content);
            if (source && source->is(kServiceUser)) {
                const auto inner = ber::decodeSingle(source->content);
                const auto value =
                    inner && inner->is(ber::kIntegerTag) ? ber::decodeSigned(inner->content) : std::nullopt;
                // A diagnostic out of 0 to 255, undecodable, or in the provider's form leaves
                // out.diagnostic as it was.
                if (value && *value >= 0 && *value <= 255) out.diagnostic = static_cast<int>(*value);
            }
        } else if (field.is(kUserInformation)) {
            // User information is optional here, since a rejection such as encodeAareReject's has
            // none. When it is present but malformed, it still fails the AARE.
            const auto data = readUserInformation(field.content);
            if (!data) return std::nullopt;
            out.mmsPdu = *data;
        }
    }
    // Like decodeAarq, a parse error after a valid result still rejects the whole AARE.
    if (reader.failed() || !haveResult) return std::nullopt;
    return out;
}

}  // namespace relvaro::iso::detail
