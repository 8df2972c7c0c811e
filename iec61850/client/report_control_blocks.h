// Report control blocks from the client's side: a whole block read in one request, chosen
// attributes written in the order servers expect (the reservation first, RptEna and GI last).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "iec61850/client/connection.h"
#include "iec61850/mms/mms_pdu.h"
#include "iec61850_client.h"

namespace relvaro::client {

// The attributes of a block; element i is bit i of the C surface's parameter mask (RCB_ELEMENT_*).
enum class RcbElement {
    RptId,
    RptEna,
    Resv,
    DatSet,
    ConfRev,
    OptFlds,
    BufTm,
    SqNum,
    TrgOps,
    IntgPd,
    GI,
    PurgeBuf,
    EntryId,
    TimeOfEntry,
    ResvTms,
    Owner
};
inline constexpr std::size_t kRcbElementCount = 16;

// "LD/LN.RP.name", "LD/LN.BR.name" or "LD/LN.name" ('$' for '.' as well).
struct RcbName {
    std::string device;
    std::string node;
    std::optional<FunctionalConstraint> fc;  // RP or BR when named
    std::string name;

    // The block's MMS variable under fc ("LN$RP$name"), or one of its attributes.
    mms::ObjectName variable(FunctionalConstraint fc, std::optional<RcbElement> element = std::nullopt) const;
};
std::optional<RcbName> parseRcbReference(std::string_view reference);

// OptFlds and TrgOps between the C surface's flags (RPT_OPT_*, TRG_OPT_*: flag 1 << k) and the
// bit strings on the wire (bit k + 1; bit 0 is reserved).
mms::MmsValuePtr optionBits(int flags, int bitCount);
int optionFlags(const MmsValue* bits);
inline constexpr int kOptFldsBits = 10;
inline constexpr int kTrgOpsBits = 6;

}  // namespace relvaro::client

// A block's attributes as last read or set (ClientReportControlBlock of the C surface).
struct sClientReportControlBlock {
    std::string reference;  // as given
    bool buffered = false;  // from the reference's FC, or from the read that found the block
    std::array<relvaro::mms::MmsValuePtr, relvaro::client::kRcbElementCount> values;  // null: neither read nor set

    MmsValue* get(relvaro::client::RcbElement element) const;
    void set(relvaro::client::RcbElement element, MmsValue* value);  // takes value over
};

namespace relvaro::client {

// Reads the whole block named by rcb.reference into rcb (every value replaced); with no FC in
// the reference, an unbuffered block first, then a buffered one.
IedClientError readRcb(Connection& connection, sClientReportControlBlock& rcb);
// Writes the attributes of mask (RCB_ELEMENT_* bits) that the block's kind has and a client may
// write. Every one asked for needs a value.
IedClientError writeRcb(Connection& connection, const sClientReportControlBlock& rcb, std::uint32_t mask,
                        bool singleRequest);

}  // namespace relvaro::client
