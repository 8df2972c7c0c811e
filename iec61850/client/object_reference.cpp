/*
 * Turns IEC 61850 references into MMS names. A reference is split at its first slash into domain
 * and item. The functional constraint is inserted after the logical node, and the remaining dots
 * become '$'. Array references have their "(n)" and ".component" steps peeled off into
 * alternate-access steps. Every result carries an error value rather than throwing.
 */
#include "iec61850/client/object_reference.h"

#include <array>
#include <charconv>

#include "iec61850/common/functional_constraints.h"

namespace relvaro::client {

namespace {

// "(n)" and ".component" steps after an array's name; nullopt when one is malformed.
std::optional<std::vector<mms::AccessStep>> accessSteps(std::string_view steps) {
    std::vector<mms::AccessStep> access;
    while (!steps.empty()) {
        if (steps.front() == '(') {
            const auto close = steps.find(')');
            // When ')' is missing, digits is empty and the check below refuses it. For "(12).a",
            // digits is "12", index becomes 12, and the loop continues at ".a".
            const std::string_view digits = steps.substr(1, close == std::string_view::npos ? 0 : close - 1);
            std::uint32_t index = 0;
            // For an unsigned type, from_chars refuses signs. A value too large for 32 bits sets
            // error, and trailing non-digits leave end short; both are refused.
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
            if (close == std::string_view::npos || digits.empty() || error != std::errc{} ||
                end != digits.data() + digits.size())
                return std::nullopt;
            access.push_back({"", index});
            steps.remove_prefix(close + 1);
        } else if (steps.front() == '.') {
            steps.remove_prefix(1);
            // A component ends at the next '.', '(' or ')'. A stray ')' left behind then reaches
            // the final branch and fails. For example, ".a.b" gives "a", then "b".
            const std::string_view component = steps.substr(0, steps.find_first_of(".()"));
            if (component.empty()) return std::nullopt;
            access.push_back({std::string(component), std::nullopt});
            steps.remove_prefix(component.size());
        } else {
            return std::nullopt;
        }
    }
    return access;
}

}  // namespace

std::optional<SplitReference> splitAtSlash(std::string_view reference) {
    const auto slash = reference.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return SplitReference{reference.substr(0, slash), reference.substr(slash + 1)};
}

std::optional<std::string_view> nameUnderNode(std::string_view name, std::string_view node) {
    // The node must match in full and be followed by '$'. "LLN01$x" under "LLN0" fails because the
    // character at position 4 is '1'. "LLN0$" passes with an empty x.
    if (name.size() <= node.size() || name[node.size()] != '$' || name.substr(0, node.size()) != node)
        return std::nullopt;
    return name.substr(node.size() + 1);
}

VariableNameResult toMmsVariableName(std::string_view reference, FunctionalConstraint fc) {
    VariableNameResult result;
    const auto split = splitAtSlash(reference);
    if (reference.size() > kMaxObjectReferenceLength || !split || split->device.size() > kMaxDomainNameLength ||
        split->rest.size() > kMaxItemReferenceLength) {
        result.error = IED_ERROR_OBJECT_REFERENCE_INVALID;
        return result;
    }
    result.name.domainId.assign(split->device);
    if (fc == IEC61850_FC_NONE) {
        result.name.itemId.assign(split->rest);
        return result;
    }
    const std::string_view fcName = common::fcName(fc);
    // An empty name means the constraint has no name, which is treated as a bad argument rather
    // than a bad reference.
    if (fcName.empty()) {
        result.error = IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT;
        return result;
    }
    // LN.DO.DA -> LN$FC$DO$DA
    const std::string_view rest = split->rest;
    const auto dot = rest.find('.');
    std::string& item = result.name.itemId;
    item.reserve(rest.size() + 3);
    // With no dot, substr takes the whole rest, so "LLN0" under ST gives "LLN0$ST".
    // "MMXU1.PhV.phsA" gives "MMXU1$ST$PhV$phsA".
    item.append(rest.substr(0, dot));
    item.push_back('$');
    item.append(fcName);
    if (dot != std::string_view::npos) {
        for (char c : rest.substr(dot)) item.push_back(c == '.' ? '$' : c);
    }
    return result;
}

VariableAccessResult toMmsVariableAccess(std::string_view reference, FunctionalConstraint fc) {
    VariableAccessResult result;
    const auto paren = reference.find_first_of("()");
    if (paren != std::string_view::npos) {
        // The array's name comes first: "LD/LN.DO.(2)" names none.
        const bool afterName = reference[paren] == '(' && paren > 0 &&
                               std::string_view("/.$").find(reference[paren - 1]) == std::string_view::npos;
        auto access = afterName ? accessSteps(reference.substr(paren)) : std::nullopt;
        // The full length is checked here because toMmsVariableName only sees the part before the
        // parenthesis.
        if (!access || reference.size() > kMaxObjectReferenceLength) {
            result.error = IED_ERROR_OBJECT_REFERENCE_INVALID;
            return result;
        }
        result.name.access = std::move(*access);
    }
    // With no parenthesis, paren is npos and the whole reference is converted. If this fails,
    // access may already be set, and callers go by error.
    VariableNameResult name = toMmsVariableName(reference.substr(0, paren), fc);
    result.error = name.error;
    result.name.domainId = std::move(name.name.domainId);
    result.name.itemId = std::move(name.name.itemId);
    return result;
}

}  // namespace relvaro::client
