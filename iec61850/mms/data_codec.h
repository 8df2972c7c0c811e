// The MMS Data CHOICE <-> MmsValue.
#pragma once

#include "iec61850/ber/ber.h"
#include "iec61850/mms/mms_pdu.h"

namespace relvaro::mms {

// Nesting beyond this depth is refused when decoding (a server could send 10 000 levels).
inline constexpr int kMaxDataDepth = 64;

// How a BOOLEAN TRUE is written: servers send FF; clients write 01 in their requests, as the
// reference clients do (peers take any non-zero octet as TRUE).
enum class TrueOctet { FF, One };

// Appends the Data element of value.
void encodeData(ber::Writer& out, const MmsValue& value, TrueOctet trueOctet = TrueOctet::FF);

// One Data element; null when malformed, of an unknown type or nested too deep.
MmsValuePtr decodeData(const ber::Tlv& element, int depth = 0);

}  // namespace relvaro::mms
