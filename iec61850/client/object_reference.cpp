#include "client/object_reference.h"

#include <array>

namespace relvaro::client {

namespace {

constexpr std::array<std::string_view, 19> kFcNames{
    "ST", "MX", "SP", "SV", "CF", "DC", "SG", "SE", "SR", "OR",
    "BL", "EX", "CO", "US", "MS", "RP", "BR", "LG", "GO"};

}  // namespace

std::string_view functionalConstraintName(FunctionalConstraint fc) {
    const int index = static_cast<int>(fc);
    if (index < 0 || index >= static_cast<int>(kFcNames.size())) return {};
    return kFcNames[static_cast<std::size_t>(index)];
}

std::optional<SplitReference> splitAtSlash(std::string_view reference) {
    const auto slash = reference.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return SplitReference{reference.substr(0, slash), reference.substr(slash + 1)};
}

std::optional<std::string_view> nameUnderNode(std::string_view name, std::string_view node) {
    if (name.size() <= node.size() || name[node.size()] != '$' || name.substr(0, node.size()) != node) return std::nullopt;
    return name.substr(node.size() + 1);
}

VariableNameResult toMmsVariableName(std::string_view reference, FunctionalConstraint fc) {
    VariableNameResult result;
    const auto split = splitAtSlash(reference);
    if (reference.size() > kMaxObjectReferenceLength || !split ||
        split->device.size() > kMaxDomainNameLength || split->rest.size() > kMaxItemReferenceLength) {
        result.error = IED_ERROR_OBJECT_REFERENCE_INVALID;
        return result;
    }
    result.name.domainId.assign(split->device);
    if (fc == IEC61850_FC_NONE) {
        result.name.itemId.assign(split->rest);
        return result;
    }
    const std::string_view fcName = functionalConstraintName(fc);
    if (fcName.empty()) {
        result.error = IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT;
        return result;
    }
    // LN.DO.DA -> LN$FC$DO$DA
    const std::string_view rest = split->rest;
    const auto dot = rest.find('.');
    std::string& item = result.name.itemId;
    item.reserve(rest.size() + 3);
    item.append(rest.substr(0, dot));
    item.push_back('$');
    item.append(fcName);
    if (dot != std::string_view::npos) {
        for (char c : rest.substr(dot)) item.push_back(c == '.' ? '$' : c);
    }
    return result;
}

}  // namespace relvaro::client
