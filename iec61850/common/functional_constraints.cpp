/*
 * Converts functional constraints between enumeration values and their two-letter texts through
 * one name table indexed by value. It also maps each ACSI control-block class to the constraint
 * its MMS variables live under.
 */
#include "iec61850/common/functional_constraints.h"

namespace relvaro::common {

namespace {

// By value of the enumeration (ST = 0 ... GO = 18).
constexpr std::array<std::string_view, 19> kNames{"ST", "MX", "SP", "SV", "CF", "DC", "SG", "SE", "SR", "OR",
                                                  "BL", "EX", "CO", "US", "MS", "RP", "BR", "LG", "GO"};

}  // namespace

// For example, IEC61850_FC_MX (1) gives "MX", while a negative value or one past GO (18) gives an
// empty view.
std::string_view fcName(FunctionalConstraint fc) {
    const int index = static_cast<int>(fc);
    if (index < 0 || index >= static_cast<int>(kNames.size())) return {};
    return kNames[static_cast<std::size_t>(index)];
}

// The search is linear over 19 names, and the matching position is cast back as the enum value, so
// kNames must keep the enumeration's order.
std::optional<FunctionalConstraint> fcFromName(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == name) return static_cast<FunctionalConstraint>(i);
    return std::nullopt;
}

std::optional<FunctionalConstraint> fcFromTag(std::string_view tag) {
    // "[ST]" gives ST. "[S]" and "ST" give nullopt, and "[st]" also fails because fcFromName is
    // case-sensitive.
    if (tag.size() != 4 || tag.front() != '[' || tag.back() != ']') return std::nullopt;
    return fcFromName(tag.substr(1, 2));
}

std::optional<FunctionalConstraint> fcOfControlBlocks(ACSIClass acsiClass) {
    switch (acsiClass) {
        case ACSI_CLASS_BRCB: return IEC61850_FC_BR;
        case ACSI_CLASS_URCB: return IEC61850_FC_RP;
        case ACSI_CLASS_LCB: return IEC61850_FC_LG;
        case ACSI_CLASS_GoCB: return IEC61850_FC_GO;
        case ACSI_CLASS_MSVCB: return IEC61850_FC_MS;
        case ACSI_CLASS_USVCB: return IEC61850_FC_US;
        case ACSI_CLASS_SGCB: return IEC61850_FC_SP;
        default: return std::nullopt;
    }
}

}  // namespace relvaro::common
