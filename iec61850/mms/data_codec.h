// The MMS Data CHOICE <-> MmsValue.
#pragma once

#include "ber/ber.h"
#include "mms_pdu.h"

namespace relvaro::mms {

// Nesting beyond this depth is refused when decoding (a server could send 10 000 levels).
inline constexpr int kMaxDataDepth = 64;

// Appends the Data element of value.
void encodeData(ber::Writer& out, const MmsValue& value);

// One Data element; null when malformed, of an unknown type or nested too deep.
MmsValuePtr decodeData(const ber::Tlv& element, int depth = 0);

}  // namespace relvaro::mms
