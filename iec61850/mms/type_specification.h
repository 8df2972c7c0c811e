// GetVariableAccessAttributes (ISO 9506-2): the request naming one domain-specific variable
// and the response describing its type (the TypeSpecification CHOICE). Decoders are bounded
// and return nullopt on anything malformed, nested too deep or not served here (type names,
// addresses).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "iec61850/ber/ber.h"
#include "iec61850/mms/mms_pdu.h"
#include "mms_variable_specification.h"

// One node of a type description; the public MmsVariableSpecification is this struct.
struct sMmsVariableSpecification {
    MmsType type = MMS_BOOLEAN;
    std::string name;  // component name inside a structure; empty at the top
    // bit-string: bits; integer, unsigned: bits; octet-, visible- and mms-string: octets, where
    // a negative size means variable length up to -size; floating-point: format width;
    // binary-time: 4 (time of day) or 6 (with date); array: element count.
    int size = 0;
    int exponentWidth = 0;  // floating-point only
    // structure: its components in order; array: exactly one, the element type.
    std::vector<sMmsVariableSpecification> elements;

    bool operator==(const sMmsVariableSpecification&) const = default;
};

namespace relvaro::mms {

using TypeSpecification = sMmsVariableSpecification;

// Nesting beyond this depth is refused when decoding, as for Data.
inline constexpr int kMaxTypeDepth = 64;

struct VariableAccessAttributesRequest {
    ObjectName name;             // itemId only, when not domain-specific
    bool domainSpecific = true;  // false: a vmd- or association-specific name
};

struct VariableAccessAttributes {
    bool mmsDeletable = false;
    TypeSpecification type;
};

Bytes encodeGetVariableAccessAttributesRequest(std::uint32_t invokeId, const ObjectName& name);
Bytes encodeGetVariableAccessAttributesResponse(std::uint32_t invokeId, const VariableAccessAttributes& attributes);
std::optional<VariableAccessAttributesRequest> decodeGetVariableAccessAttributesRequest(const ber::Tlv& serviceElement);
std::optional<VariableAccessAttributes> decodeGetVariableAccessAttributesResponse(const ber::Tlv& serviceElement);

// The TypeSpecification element alone.
void encodeTypeSpecification(ber::Writer& out, const TypeSpecification& type);
std::optional<TypeSpecification> decodeTypeSpecification(const ber::Tlv& element, int depth = 0);

// The type a value has when nothing more is known about it: integers and unsigned 32 bits
// wide (64 when the value needs it), bit strings of the value's size, octet strings up to
// their capacity, visible and MMS strings up to 255 octets (or their length), structure
// components without names, arrays of their first element's type.
TypeSpecification typeOfValue(const MmsValue& value);

// Whether a value of the type's kind fits its sizes: integers within their width, octet strings
// of their fixed length (or within their bound), bit strings and strings within their bound,
// structures and arrays element for element. A value of another kind never fits.
bool valueFits(const MmsValue& value, const TypeSpecification& type);

}  // namespace relvaro::mms
