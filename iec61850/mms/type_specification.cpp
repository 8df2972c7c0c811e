// GetVariableAccessAttributes: request, response and the TypeSpecification CHOICE.
#include "iec61850/mms/type_specification.h"

#include <algorithm>
#include <new>

#include "iec61850/mms/mms_value_internal.h"
#include "iec61850/mms/pdu_parts.h"

namespace relvaro::mms {

namespace {

using ber::Reader;
using ber::Tlv;
using ber::Writer;

using parts::booleanOne;
using parts::confirmed;
using parts::kConfirmedRequestTag;
using parts::kConfirmedResponseTag;
using parts::text;
// Context class, constructed, tag number 6.
constexpr std::uint8_t kServiceTag = 0xA6;  // getVariableAccessAttributes [6]

using namespace parts::type_tags;

// Strings the longest visible or MMS string without a known bound may hold.
constexpr int kDefaultStringBound = 255;

// Sizes are kept in an int, so a decoded value outside the 32-bit signed range is refused instead
// of being truncated.
std::optional<int> decodeInt(ByteView content) {
    const auto value = ber::decodeSigned(content);
    if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
    return static_cast<int>(*value);
}

// Array content holds [0] packed (skipped), [1] the element count and [2] a wrapper around the
// element's TypeSpecification. A repeated count overwrites the earlier one, while a second element
// type makes two elements and is refused.
std::optional<TypeSpecification> decodeArray(ByteView content, int depth) {
    TypeSpecification type;
    type.type = MMS_ARRAY;
    bool haveCount = false;
    Reader reader(content);
    Tlv field;
    while (reader.next(field)) {
        if (field.is(0x81)) {
            const auto count = ber::decodeUnsigned(field.content);
            if (!count || *count > INT32_MAX) return std::nullopt;
            type.size = static_cast<int>(*count);
            haveCount = true;
        } else if (field.is(0xA2)) {
            const auto inner = ber::decodeSingle(field.content);
            if (!inner) return std::nullopt;
            // depth grows by one per nested type, so the kMaxTypeDepth test in decodeOrThrow
            // limits recursion.
            auto element = decodeTypeSpecification(*inner, depth + 1);
            if (!element) return std::nullopt;
            type.elements.push_back(std::move(*element));
        } else if (!field.is(0x80)) {  // packed is ignored
            return std::nullopt;
        }
    }
    if (reader.failed() || !haveCount || type.elements.size() != 1) return std::nullopt;
    return type;
}

// Structure content holds [0] packed (skipped) and exactly one [1] list of components. Each
// component is a SEQUENCE of an optional [0] name and a required [1] type.
std::optional<TypeSpecification> decodeStructure(ByteView content, int depth) {
    TypeSpecification type;
    type.type = MMS_STRUCTURE;
    bool haveComponents = false;
    Reader reader(content);
    Tlv field;
    while (reader.next(field)) {
        if (field.is(0x80)) continue;  // packed
        if (!field.is(0xA1) || haveComponents) return std::nullopt;
        haveComponents = true;
        Reader components(field.content);
        Tlv component;
        while (components.next(component)) {
            if (!component.is(ber::kSequenceTag)) return std::nullopt;
            std::string name;
            std::optional<TypeSpecification> member;
            Reader parts(component.content);
            Tlv part;
            while (parts.next(part)) {
                // A name is only taken before the type; a name after it falls to the refusal
                // below. A second name before the type overwrites the first.
                if (part.is(0x80) && !member) {
                    name = text(part.content);
                } else if (part.is(0xA1) && !member) {
                    const auto inner = ber::decodeSingle(part.content);
                    if (!inner) return std::nullopt;
                    member = decodeTypeSpecification(*inner, depth + 1);
                    if (!member) return std::nullopt;
                } else {
                    return std::nullopt;
                }
            }
            // A component that gives no type is refused; one without a name keeps an empty name.
            if (parts.failed() || !member) return std::nullopt;
            member->name = std::move(name);
            type.elements.push_back(std::move(*member));
        }
        // failed separates a truncated or malformed TLV from the clean end of the content, which
        // also ends the loop.
        if (components.failed()) return std::nullopt;
    }
    if (reader.failed() || !haveComponents) return std::nullopt;
    return type;
}

// Allocation may throw std::bad_alloc here; decodeTypeSpecification catches it. The depth test
// comes first, so nesting levels 0 through 64 are accepted. Only context-class tags name a type.
std::optional<TypeSpecification> decodeOrThrow(const Tlv& element, int depth) {
    if (depth > kMaxTypeDepth || element.tagClass != ber::kContext) return std::nullopt;
    if (element.constructed) {
        if (element.number == kArray) return decodeArray(element.content, depth);
        if (element.number == kStructure) return decodeStructure(element.content, depth);
        // Constructed forms are array [1], structure [2] and floating-point [7]; any other,
        // including a type name, is refused.
        if (element.number != kFloat) return std::nullopt;  // type names are not followed
        TypeSpecification type;
        type.type = MMS_FLOAT;
        Reader reader(element.content);
        Tlv width, exponent;
        // Floating-point holds exactly two INTEGERs, the format width and then the exponent width,
        // with nothing after them.
        if (!reader.next(width) || !reader.next(exponent) || !reader.atEnd() || !width.is(ber::kIntegerTag) ||
            !exponent.is(ber::kIntegerTag))
            return std::nullopt;
        const auto formatWidth = decodeInt(width.content);
        const auto exponentWidth = decodeInt(exponent.content);
        if (!formatWidth || !exponentWidth) return std::nullopt;
        type.size = *formatWidth;
        type.exponentWidth = *exponentWidth;
        return type;
    }

    TypeSpecification type;
    const ByteView c = element.content;
    // Each sized type carries one INTEGER in its content; the lambda fills the shared type and
    // returns a copy of it.
    const auto sized = [&](MmsType mmsType) -> std::optional<TypeSpecification> {
        const auto size = decodeInt(c);
        if (!size) return std::nullopt;
        type.type = mmsType;
        type.size = *size;
        return type;
    };
    switch (element.number) {
        // Boolean, generalized time, object id and UTC time are NULLs, so any content makes them
        // malformed.
        case kBoolean: type.type = MMS_BOOLEAN; return c.empty() ? std::optional(type) : std::nullopt;
        case kBitString: return sized(MMS_BIT_STRING);
        case kInteger: return sized(MMS_INTEGER);
        case kUnsigned: return sized(MMS_UNSIGNED);
        case kOctetString: return sized(MMS_OCTET_STRING);
        case kVisibleString: return sized(MMS_VISIBLE_STRING);
        case kMmsString: return sized(MMS_STRING);
        case kBcd: return sized(MMS_BCD);
        // The BOOLEAN says whether the date is included: TRUE gives 6 octets, FALSE gives 4.
        case kBinaryTime: {
            const auto withDate = ber::decodeBoolean(c);
            if (!withDate) return std::nullopt;
            type.type = MMS_BINARY_TIME;
            type.size = *withDate ? 6 : 4;
            return type;
        }
        case kGeneralizedTime: type.type = MMS_GENERALIZED_TIME; return c.empty() ? std::optional(type) : std::nullopt;
        case kObjId: type.type = MMS_OBJ_ID; return c.empty() ? std::optional(type) : std::nullopt;
        case kUtcTime: type.type = MMS_UTC_TIME; return c.empty() ? std::optional(type) : std::nullopt;
        // A type name, a boolean array, a primitive floating-point and any unknown tag all end
        // here.
        default: return std::nullopt;
    }
}

}  // namespace

// Writes the same layouts the decoders read, recursing for array and structure elements.
void encodeTypeSpecification(Writer& w, const TypeSpecification& type) {
    switch (type.type) {
        case MMS_ARRAY: {
            const auto array = w.begin(constructedTag(kArray));
            // A negative count is clamped to 0, so it is never cast to a huge unsigned value.
            w.unsignedInteger(0x81, static_cast<std::uint64_t>(std::max(type.size, 0)));
            const auto element = w.begin(0xA2);
            // The [2] wrapper is always written, and is left empty when the array has no element
            // type.
            if (!type.elements.empty()) encodeTypeSpecification(w, type.elements.front());
            w.end(element);
            w.end(array);
            break;
        }
        case MMS_STRUCTURE: {
            const auto structure = w.begin(constructedTag(kStructure));
            const auto components = w.begin(0xA1);
            for (const TypeSpecification& member : type.elements) {
                const auto component = w.begin(ber::kSequenceTag);
                // An empty name is left out; decoding then gives an empty name again.
                if (!member.name.empty()) w.string(0x80, member.name);
                const auto memberType = w.begin(0xA1);
                encodeTypeSpecification(w, member);
                w.end(memberType);
                w.end(component);
            }
            w.end(components);
            w.end(structure);
            break;
        }
        case MMS_BOOLEAN: w.null(primitiveTag(kBoolean)); break;
        // Sizes are written as signed INTEGERs, so a negative variable-length bound survives the
        // round trip through decodeInt.
        case MMS_BIT_STRING: w.integer(primitiveTag(kBitString), type.size); break;
        case MMS_INTEGER: w.integer(primitiveTag(kInteger), type.size); break;
        case MMS_UNSIGNED: w.integer(primitiveTag(kUnsigned), type.size); break;
        case MMS_FLOAT: {
            const auto real = w.begin(constructedTag(kFloat));
            w.integer(ber::kIntegerTag, type.size);
            w.integer(ber::kIntegerTag, type.exponentWidth);
            w.end(real);
            break;
        }
        case MMS_OCTET_STRING: w.integer(primitiveTag(kOctetString), type.size); break;
        case MMS_VISIBLE_STRING: w.integer(primitiveTag(kVisibleString), type.size); break;
        case MMS_GENERALIZED_TIME: w.null(primitiveTag(kGeneralizedTime)); break;
        // Only a size of 6 writes TRUE (with date); any other size writes FALSE.
        case MMS_BINARY_TIME: booleanOne(w, primitiveTag(kBinaryTime), type.size == 6); break;
        case MMS_BCD: w.integer(primitiveTag(kBcd), type.size); break;
        case MMS_OBJ_ID: w.null(primitiveTag(kObjId)); break;
        case MMS_STRING: w.integer(primitiveTag(kMmsString), type.size); break;
        case MMS_UTC_TIME: w.null(primitiveTag(kUtcTime)); break;
        case MMS_DATA_ACCESS_ERROR: break;  // not a type
    }
}

// Only std::bad_alloc becomes nullopt; any other exception reaches the caller.
std::optional<TypeSpecification> decodeTypeSpecification(const Tlv& element, int depth) {
    try {
        return decodeOrThrow(element, depth);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// Always asks by a domain-specific name: [6] { [0] name { [1] { domainId, itemId } } }.
Bytes encodeGetVariableAccessAttributesRequest(std::uint32_t invokeId, const ObjectName& name) {
    Writer w;
    const auto service = w.begin(kServiceTag);
    const auto byName = w.begin(0xA0);
    const auto domain = w.begin(0xA1);
    w.string(ber::kVisibleStringTag, name.domainId);
    w.string(ber::kVisibleStringTag, name.itemId);
    w.end(domain);
    w.end(byName);
    w.end(service);
    return confirmed(kConfirmedRequestTag, invokeId, w.bytes());
}

// Writes mmsDeletable as [0] and the type inside [2]; the optional address is never written.
Bytes encodeGetVariableAccessAttributesResponse(std::uint32_t invokeId, const VariableAccessAttributes& attributes) {
    Writer w;
    const auto service = w.begin(kServiceTag);
    booleanOne(w, 0x80, attributes.mmsDeletable);
    const auto type = w.begin(0xA2);
    encodeTypeSpecification(w, attributes.type);
    w.end(type);
    w.end(service);
    return confirmed(kConfirmedResponseTag, invokeId, w.bytes());
}

std::optional<VariableAccessAttributesRequest> decodeGetVariableAccessAttributesRequest(const Tlv& serviceElement) {
    try {
        if (!serviceElement.is(kServiceTag)) return std::nullopt;
        const auto byName = ber::decodeSingle(serviceElement.content);
        // Only the name form [0] of the request is decoded.
        if (!byName || !byName->is(0xA0)) return std::nullopt;  // an address is not served
        const auto name = ber::decodeSingle(byName->content);
        if (!name) return std::nullopt;
        VariableAccessAttributesRequest request;
        if (name->is(0xA1)) {
            Reader ids(name->content);
            Tlv domain, item;
            if (!ids.next(domain) || !ids.next(item) || !ids.atEnd() || !domain.is(ber::kVisibleStringTag) ||
                !item.is(ber::kVisibleStringTag))
                return std::nullopt;
            request.name = ObjectName{text(domain.content), text(item.content)};
            return request;
        }
        // 0x80 and 0x82 are the vmd-specific and association-specific names, primitive context
        // tags 0 and 2. Each carries only an item id, and domainId stays empty.
        if (!name->is(0x80) && !name->is(0x82)) return std::nullopt;
        request.name.itemId = text(name->content);
        request.domainSpecific = false;
        return request;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// mmsDeletable stays false when absent, and a repeated one overwrites the earlier one. The type
// must appear exactly once, because a second [2] falls to the refusal below.
std::optional<VariableAccessAttributes> decodeGetVariableAccessAttributesResponse(const Tlv& serviceElement) {
    try {
        if (!serviceElement.is(kServiceTag)) return std::nullopt;
        VariableAccessAttributes attributes;
        bool haveType = false;
        Reader reader(serviceElement.content);
        Tlv field;
        while (reader.next(field)) {
            if (field.is(0x80)) {
                const auto deletable = ber::decodeBoolean(field.content);
                if (!deletable) return std::nullopt;
                attributes.mmsDeletable = *deletable;
            } else if (field.is(0xA2) && !haveType) {
                const auto inner = ber::decodeSingle(field.content);
                if (!inner) return std::nullopt;
                auto type = decodeTypeSpecification(*inner);
                if (!type) return std::nullopt;
                attributes.type = std::move(*type);
                haveType = true;
            } else if (!field.is(0xA1)) {  // the optional address is not used
                return std::nullopt;
            }
        }
        if (reader.failed() || !haveType) return std::nullopt;
        return attributes;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// Fills in every size the value lets it infer. A null child, or the missing first element of an
// empty array, becomes a default TypeSpecification (boolean), so an array always has its one
// element type.
TypeSpecification typeOfValue(const MmsValue& value) {
    TypeSpecification type;
    type.type = value.type;
    switch (value.type) {
        case MMS_ARRAY: {
            type.size = static_cast<int>(value.elements.size());
            const MmsValue* first = value.elements.empty() ? nullptr : value.elements.front();
            type.elements.push_back(first != nullptr ? typeOfValue(*first) : TypeSpecification{});
            break;
        }
        case MMS_STRUCTURE:
            for (const MmsValue* element : value.elements)
                type.elements.push_back(element != nullptr ? typeOfValue(*element) : TypeSpecification{});
            break;
        case MMS_BIT_STRING: type.size = value.bitSize; break;
        // Example: 4 value octets or fewer give 32 bits, and 5 octets give 64.
        case MMS_INTEGER: type.size = value.integer.octets.size() <= 4 ? 32 : 64; break;
        case MMS_UNSIGNED:
            // Five octets with a leading zero still fit 32 bits: 00 FF FF FF FF is 4294967295, and
            // its zero only keeps the top bit clear.
            type.size =
                value.integer.octets.size() <= 4 || (value.integer.octets.size() == 5 && value.integer.octets[0] == 0)
                    ? 32
                    : 64;
            break;
        case MMS_BCD: type.size = 8; break;
        case MMS_FLOAT:
            // An exponent width of 8 gives a 32-bit format width; any other gives 64.
            type.size = value.exponentWidth == 8 ? 32 : 64;
            type.exponentWidth = value.exponentWidth;
            break;
        case MMS_OCTET_STRING: {
            const int length = static_cast<int>(value.octets.size());
            // Example: capacity 64 holding 10 octets gives -64, a variable length up to 64; with
            // no larger capacity the size is the fixed length, 10.
            type.size = value.octetMaxSize > length ? -value.octetMaxSize : length;
            break;
        }
        case MMS_VISIBLE_STRING:
        // Example: "abc" gives -255, while a 300-character text gives -300, so the value always
        // fits its own type.
        case MMS_STRING: type.size = -std::max(kDefaultStringBound, static_cast<int>(value.text.size())); break;
        case MMS_BINARY_TIME: type.size = static_cast<int>(value.octets.size()); break;
        // No type exists for it, so boolean keeps the result encodable.
        case MMS_DATA_ACCESS_ERROR: type.type = MMS_BOOLEAN; break;  // has no type; never asked for
        default: break;
    }
    return type;
}

namespace {

// The octets of a two's-complement number without the sign octets it does not need.
std::size_t minimalOctets(const std::vector<std::uint8_t>& octets) {
    // Strips a leading 00 while the next octet's top bit is clear, or a leading FF while it is
    // set, and always keeps the last octet. Example: 00 00 80 gives 2 octets (00 80), FF FF 7F
    // gives 2 (FF 7F), and an empty vector gives 0.
    std::size_t first = 0;
    while (first + 1 < octets.size() && ((octets[first] == 0x00 && !(octets[first + 1] & 0x80)) ||
                                         (octets[first] == 0xFF && (octets[first + 1] & 0x80))))
        ++first;
    return octets.size() - first;
}

// A size of 0 means no bound. Otherwise the magnitude is the bound, so fixed and variable sizes
// both act as maxima here.
bool withinBound(std::size_t length, int size) {
    return size == 0 || length <= static_cast<std::size_t>(size < 0 ? -size : size);
}

}  // namespace

bool valueFits(const MmsValue& value, const TypeSpecification& type) {
    // A value of another kind is refused before any size is examined.
    if (value.type != type.type) return false;
    switch (value.type) {
        case MMS_INTEGER:
        case MMS_UNSIGNED: {
            // A width that is zero, negative or not whole octets is not checked, so any value fits
            // it.
            if (type.size <= 0 || type.size % 8 != 0) return true;
            const auto& octets = value.integer.octets;
            const std::size_t width = static_cast<std::size_t>(type.size / 8);
            const std::size_t used = minimalOctets(octets);
            // The sign comes from the first octet that minimalOctets keeps.
            const bool negative = !octets.empty() && (octets[octets.size() - used] & 0x80);
            if (value.type == MMS_INTEGER) return used <= width;
            // Unsigned: no sign, and one more octet only for the zero that keeps the top bit clear.
            return !negative && (used <= width || (used == width + 1 && octets[octets.size() - used] == 0x00));
        }
        case MMS_OCTET_STRING:
            // A positive size demands exactly that many octets; zero or a negative size is only a
            // bound.
            return type.size > 0 ? value.octets.size() == static_cast<std::size_t>(type.size)
                                 : withinBound(value.octets.size(), type.size);
        case MMS_BIT_STRING: return withinBound(static_cast<std::size_t>(value.bitSize), type.size);
        case MMS_VISIBLE_STRING:
        case MMS_STRING: return withinBound(value.text.size(), type.size);
        case MMS_STRUCTURE:
            // Components must match one for one, and a null component fails.
            if (value.elements.size() != type.elements.size()) return false;
            for (std::size_t i = 0; i < value.elements.size(); ++i)
                if (!value.elements[i] || !valueFits(*value.elements[i], type.elements[i])) return false;
            return true;
        case MMS_ARRAY:
            // A count of 0 or less is not checked, and an array type without an element type
            // accepts any elements.
            if (type.size > 0 && value.elements.size() != static_cast<std::size_t>(type.size)) return false;
            if (type.elements.empty()) return true;
            for (const MmsValue* element : value.elements)
                if (!element || !valueFits(*element, type.elements[0])) return false;
            return true;
        // The other kinds fit as soon as their kind matches.
        default: return true;
    }
}

}  // namespace relvaro::mms
