// Functional constraints by name: the one table of their two-letter texts, the order in which a
// logical node lists them on MMS, and the constraint of each kind of control block.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "iec61850_common.h"

namespace relvaro::common {

// The constraints by their two letters, for code that builds models attribute by attribute
// (`using namespace relvaro::common::fc;`).
namespace fc {
inline constexpr FunctionalConstraint ST = IEC61850_FC_ST, MX = IEC61850_FC_MX, SP = IEC61850_FC_SP,
                                      SV = IEC61850_FC_SV, CF = IEC61850_FC_CF, DC = IEC61850_FC_DC,
                                      SG = IEC61850_FC_SG, SE = IEC61850_FC_SE, SR = IEC61850_FC_SR,
                                      OR = IEC61850_FC_OR, BL = IEC61850_FC_BL, EX = IEC61850_FC_EX,
                                      CO = IEC61850_FC_CO, US = IEC61850_FC_US, MS = IEC61850_FC_MS,
                                      RP = IEC61850_FC_RP, BR = IEC61850_FC_BR, LG = IEC61850_FC_LG,
                                      GO = IEC61850_FC_GO;
}  // namespace fc

// Every functional constraint, alphabetical by name: the order of a logical node's FC levels in
// its MMS name list (BL BR CF CO DC EX GO LG MS MX OR RP SE SG SP SR ST SV US).
inline constexpr std::array<FunctionalConstraint, 19> kFunctionalConstraints{
    IEC61850_FC_BL, IEC61850_FC_BR, IEC61850_FC_CF, IEC61850_FC_CO, IEC61850_FC_DC, IEC61850_FC_EX, IEC61850_FC_GO,
    IEC61850_FC_LG, IEC61850_FC_MS, IEC61850_FC_MX, IEC61850_FC_OR, IEC61850_FC_RP, IEC61850_FC_SE, IEC61850_FC_SG,
    IEC61850_FC_SP, IEC61850_FC_SR, IEC61850_FC_ST, IEC61850_FC_SV, IEC61850_FC_US};

// "ST", "MX", ...; empty for IEC61850_FC_NONE, IEC61850_FC_ALL and values outside the enumeration.
std::string_view fcName(FunctionalConstraint fc);
// The constraint of a two-letter name (case-sensitive), or nullopt.
std::optional<FunctionalConstraint> fcFromName(std::string_view name);
// The constraint of a bracketed tag as the directory writes it ("[ST]"), or nullopt.
std::optional<FunctionalConstraint> fcFromTag(std::string_view tag);

// The constraint under which control blocks of an ACSI class are MMS variables of their node
// (BRCB: BR, URCB: RP, LCB: LG, GoCB: GO, MSVCB: MS, USVCB: US, SGCB: SP); nullopt for the
// classes that are no control blocks.
std::optional<FunctionalConstraint> fcOfControlBlocks(ACSIClass acsiClass);

}  // namespace relvaro::common
