// Report control blocks from the client's side: a whole block read in one request, chosen
// attributes written in the order servers expect (the reservation first, RptEna and GI last).
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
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

// A block's attributes as last read or set. An attribute neither read nor set has no value: its
// getter answers the zero of its type.
struct ReportControlBlock {
    std::string reference;  // as given
    bool buffered = false;  // from the reference's FC, or from the read that found the block
    std::array<mms::MmsValuePtr, kRcbElementCount> values;  // null: neither read nor set

    ReportControlBlock() = default;
    // buffered from the reference's FC.
    explicit ReportControlBlock(std::string rcbReference);

    MmsValue* get(RcbElement element) const { return values[static_cast<std::size_t>(element)].get(); }
    // Takes value over.
    void set(RcbElement element, MmsValue* value) { values[static_cast<std::size_t>(element)].reset(value); }

    const char* rptId() const;  // null when none
    void setRptId(const std::string& rptId);
    bool rptEna() const { return flag(RcbElement::RptEna); }
    void setRptEna(bool value) { setFlag(RcbElement::RptEna, value); }
    bool resv() const { return flag(RcbElement::Resv); }
    void setResv(bool value) { setFlag(RcbElement::Resv, value); }
    const char* dataSetReference() const;  // as the server names it, "LD/LN$name"; null when none
    // "LD/LN.name" or "LD/LN$name", sent as "LD/LN$name".
    void setDataSetReference(const std::string& reference);
    std::uint32_t confRev() const { return number(RcbElement::ConfRev); }
    int optFlds() const;  // RPT_OPT_* flags
    void setOptFlds(int flags);
    std::uint32_t bufTm() const { return number(RcbElement::BufTm); }
    void setBufTm(std::uint32_t value);
    std::uint16_t sqNum() const { return static_cast<std::uint16_t>(number(RcbElement::SqNum)); }
    int trgOps() const;  // TRG_OPT_* flags
    void setTrgOps(int flags);
    std::uint32_t intgPd() const { return number(RcbElement::IntgPd); }
    void setIntgPd(std::uint32_t value);
    bool gi() const { return flag(RcbElement::GI); }
    void setGI(bool value) { setFlag(RcbElement::GI, value); }
    bool purgeBuf() const { return flag(RcbElement::PurgeBuf); }
    void setPurgeBuf(bool value) { setFlag(RcbElement::PurgeBuf, value); }
    bool hasResvTms() const { return get(RcbElement::ResvTms) != nullptr; }
    std::int16_t resvTms() const;
    void setResvTms(std::int16_t value);
    const MmsValue* entryId() const { return get(RcbElement::EntryId); }
    void setEntryId(const MmsValue* value);  // copied
    std::uint64_t entryTimeMs() const;
    const MmsValue* owner() const { return get(RcbElement::Owner); }

private:
    bool flag(RcbElement element) const;
    void setFlag(RcbElement element, bool value);
    std::uint32_t number(RcbElement element) const;
};

// The parameter mask of writeRcb for the given attributes.
constexpr std::uint32_t rcbMask(std::initializer_list<RcbElement> elements) {
    std::uint32_t mask = 0;
    for (RcbElement element : elements) mask |= 1u << static_cast<unsigned>(element);
    return mask;
}

// Reads the whole block named by rcb.reference into rcb (every value replaced); with no FC in
// the reference, an unbuffered block first, then a buffered one.
IedClientError readRcb(Connection& connection, ReportControlBlock& rcb);
// Writes the attributes of mask (RCB_ELEMENT_* bits) that the block's kind has and a client may
// write. Every one asked for needs a value.
IedClientError writeRcb(Connection& connection, const ReportControlBlock& rcb, std::uint32_t mask, bool singleRequest);

}  // namespace relvaro::client
