// The MMS Data CHOICE <-> MmsValue.
#include "iec61850/mms/data_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "iec61850/mms/mms_value_internal.h"
#include "iec61850/mms/pdu_parts.h"

namespace relvaro::mms {

namespace {

using namespace parts::type_tags;

// An integer wider than this is not a number anyone sends; refusing it bounds the store.
constexpr std::size_t kMaxIntegerOctets = 16;

ByteView view(const std::vector<std::uint8_t>& bytes) { return ByteView(bytes.data(), bytes.size()); }

// The first content octet counts the unused trailing bits. For example, a bitSize of 13 gives 2
// octets and 3 unused bits. bits must hold at least that many octets.
void encodeBits(ber::Writer& out, std::uint8_t tag, const MmsValue& value) {
    Bytes content;
    const auto octets = static_cast<std::size_t>((value.bitSize + 7) / 8);
    content.reserve(octets + 1);
    content.push_back(static_cast<std::uint8_t>(octets * 8 - static_cast<std::size_t>(value.bitSize)));
    content.insert(content.end(), value.bits.begin(), value.bits.begin() + static_cast<std::ptrdiff_t>(octets));
    out.primitive(tag, content);
}

// The first octet is the exponent width, followed by the IEEE bits big-endian. Width 8 narrows
// real to float and writes 5 octets; any other width writes a double as 9 octets.
void encodeFloat(ber::Writer& out, const MmsValue& value) {
    std::uint8_t content[9];
    std::size_t size;
    if (value.exponentWidth == 8) {
        const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(value.real));
        content[0] = 8;
        for (int i = 0; i < 4; ++i) content[1 + i] = static_cast<std::uint8_t>(bits >> (24 - 8 * i));
        size = 5;
    } else {
        const auto bits = std::bit_cast<std::uint64_t>(value.real);
        content[0] = 11;
        for (int i = 0; i < 8; ++i) content[1 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
        size = 9;
    }
    out.primitive(primitiveTag(kFloat), ByteView(content, size));
}

// Rejects an unused count over 7, and a lone count octet claiming unused bits. For example, 03 FF
// E0 decodes to 13 bits.
bool decodeBits(ByteView content, MmsValue& value) {
    if (content.empty()) return false;
    const std::uint8_t unused = content[0];
    if (unused > 7 || (content.size() == 1 && unused != 0)) return false;
    value.bits.assign(content.begin() + 1, content.end());
    value.bitSize = static_cast<int>((content.size() - 1) * 8 - unused);
    return true;
}

// The format is chosen by content size alone: 5 octets is a float and 9 is a double. The exponent
// octet is not checked, and every other size fails.
bool decodeFloat(ByteView content, MmsValue& value) {
    if (content.size() == 5) {
        std::uint32_t bits = 0;
        for (std::size_t i = 1; i < 5; ++i) bits = (bits << 8) | content[i];
        value.exponentWidth = 8;
        value.real = std::bit_cast<float>(bits);
        return true;
    }
    if (content.size() == 9) {
        std::uint64_t bits = 0;
        for (std::size_t i = 1; i < 9; ++i) bits = (bits << 8) | content[i];
        value.exponentWidth = 11;
        value.real = std::bit_cast<double>(bits);
        return true;
    }
    return false;
}

// Keeps the raw content octets unchanged. maxSize is at least 8, so 3 octets give 8 and 12 give
// 12. Contents over kMaxIntegerOctets are refused.
bool decodeInteger(ByteView content, MmsValue& value) {
    if (content.empty() || content.size() > kMaxIntegerOctets) return false;
    value.integer.octets.assign(content.begin(), content.end());
    value.integer.maxSize = std::max(8, static_cast<int>(content.size()));
    return true;
}

// type is set before the sub-decoder validates, so on false value may be partly filled. The caller
// discards it in that case.
bool decodePrimitive(const ber::Tlv& element, MmsValue& value) {
    const ByteView c = element.content;
    switch (element.number) {
        case kBoolean:
            if (c.size() != 1) return false;
            value.type = MMS_BOOLEAN;
            value.boolean = c[0] != 0;
            return true;
        case kBitString:
        case kBooleanArray:
            value.type = MMS_BIT_STRING;
            // The flag records which tag arrived, so that encodeData writes the same tag back.
            value.booleanArray = element.number == kBooleanArray;
            return decodeBits(c, value);
        case kInteger: value.type = MMS_INTEGER; return decodeInteger(c, value);
        case kUnsigned: value.type = MMS_UNSIGNED; return decodeInteger(c, value);
        case kBcd: value.type = MMS_BCD; return decodeInteger(c, value);
        case kFloat: value.type = MMS_FLOAT; return decodeFloat(c, value);
        case kOctetString:
        case kObjId:
            value.type = element.number == kOctetString ? MMS_OCTET_STRING : MMS_OBJ_ID;
            value.octets.assign(c.begin(), c.end());
            value.octetMaxSize = static_cast<int>(c.size());
            return true;
        case kBinaryTime:
            if (c.size() != 4 && c.size() != 6) return false;
            value.type = MMS_BINARY_TIME;
            value.octets.assign(c.begin(), c.end());
            value.octetMaxSize = static_cast<int>(c.size());
            return true;
        case kUtcTime:
            if (c.size() != 8) return false;
            value.type = MMS_UTC_TIME;
            value.octets.assign(c.begin(), c.end());
            value.octetMaxSize = 8;
            return true;
        case kVisibleString:
        case kGeneralizedTime:
        case kMmsString:
            value.type = element.number == kVisibleString     ? MMS_VISIBLE_STRING
                         : element.number == kGeneralizedTime ? MMS_GENERALIZED_TIME
                                                              : MMS_STRING;
            // The text is copied verbatim with no character-set check.
            value.text.assign(reinterpret_cast<const char*>(c.data()), c.size());
            return true;
        default: return false;
    }
}

// Only context-class tags are accepted, and only array and structure may be constructed. The top
// level is depth 0, so kMaxDataDepth levels of nesting below it are allowed.
MmsValuePtr decodeOrThrow(const ber::Tlv& element, int depth) {
    if (depth > kMaxDataDepth || element.tagClass != ber::kContext) return nullptr;
    MmsValuePtr value(new sMmsValue());
    if (element.constructed) {
        if (element.number != kArray && element.number != kStructure) return nullptr;
        value->type = element.number == kArray ? MMS_ARRAY : MMS_STRUCTURE;
        ber::Reader reader(element.content);
        ber::Tlv child;
        while (reader.next(child)) {
            MmsValuePtr decoded = decodeOrThrow(child, depth + 1);
            if (!decoded) return nullptr;
            // The child is pushed before release, so if push_back throws bad_alloc the child is
            // still owned and freed. After release, the parent's elements own it.
            value->elements.push_back(decoded.get());
            decoded.release();
        }
        // failed() separates truncated or malformed child content from a clean end of the list.
        if (reader.failed()) return nullptr;
        return value;
    }
    if (!decodePrimitive(element, *value)) return nullptr;
    return value;
}

}  // namespace

// Recurses through arrays and structures, skipping null elements; begin and end fill in the
// container length after the children are written.
void encodeData(ber::Writer& out, const MmsValue& value, TrueOctet trueOctet) {
    switch (value.type) {
        case MMS_ARRAY:
        case MMS_STRUCTURE: {
            const std::size_t mark = out.begin(constructedTag(value.type == MMS_ARRAY ? kArray : kStructure));
            for (const MmsValue* element : value.elements)
                if (element != nullptr) encodeData(out, *element, trueOctet);
            out.end(mark);
            break;
        }
        case MMS_BOOLEAN:
            if (trueOctet == TrueOctet::One)
                parts::booleanOne(out, primitiveTag(kBoolean), value.boolean);
            else
                out.boolean(primitiveTag(kBoolean), value.boolean);
            break;
        case MMS_BIT_STRING:
            encodeBits(out, primitiveTag(value.booleanArray ? kBooleanArray : kBitString), value);
            break;
        // Integer octets are written exactly as stored, with no re-minimisation.
        case MMS_INTEGER: out.primitive(primitiveTag(kInteger), view(value.integer.octets)); break;
        case MMS_UNSIGNED: out.primitive(primitiveTag(kUnsigned), view(value.integer.octets)); break;
        case MMS_BCD: out.primitive(primitiveTag(kBcd), view(value.integer.octets)); break;
        case MMS_FLOAT: encodeFloat(out, value); break;
        case MMS_OCTET_STRING: out.primitive(primitiveTag(kOctetString), view(value.octets)); break;
        case MMS_VISIBLE_STRING: out.string(primitiveTag(kVisibleString), value.text); break;
        case MMS_GENERALIZED_TIME: out.string(primitiveTag(kGeneralizedTime), value.text); break;
        case MMS_BINARY_TIME: out.primitive(primitiveTag(kBinaryTime), view(value.octets)); break;
        case MMS_OBJ_ID: out.primitive(primitiveTag(kObjId), view(value.octets)); break;
        case MMS_STRING: out.string(primitiveTag(kMmsString), value.text); break;
        case MMS_UTC_TIME: out.primitive(primitiveTag(kUtcTime), view(value.octets)); break;
        case MMS_DATA_ACCESS_ERROR: break;  // not a Data choice; a read response carries it as a failure
    }
}

// bad_alloc from large or deeply nested input becomes null, the same result as malformed input.
MmsValuePtr decodeData(const ber::Tlv& element, int depth) {
    try {
        return decodeOrThrow(element, depth);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace relvaro::mms
