/*
 * Compares an expected IED model with an online one by walking both trees by name: devices,
 * logical nodes, data objects, then their children recursively. Each mismatch is appended to one
 * list in the order it is found. A missing or extra node is recorded once and its subtree is not
 * visited. Leaf types are compared through firstGap, which finds where two MMS type specifications
 * first part and says how in words. Values with a configuration FC and report control settings are
 * compared as valueText strings, and each device's data sets are compared by their ordered member
 * lists. The finished list is rendered as lines or as JSON.
 */
#include "iec61850/scl/model_comparison.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <utility>

#include "iec61850/common/functional_constraints.h"
#include "iec61850/scl/model_parts.h"
#include "iec61850/scl/model_text.h"

namespace relvaro::scl {

namespace {

using Kind = DifferenceKind;
using model::IedModel;
using Node = IedModel::Node;

// Report control settings compared in this order; a setting that is absent or not a leaf counts as
// empty text.
constexpr std::array<const char*, 7> kReportSettings = {"RptID",  "DatSet", "ConfRev", "BufTm",
                                                        "IntgPd", "TrgOps", "OptFlds"};

std::string fcText(const Node& node) { return std::string(common::fcName(node.fc())); }

// A linear search that returns the first node with that name, or null.
const Node* findIn(const std::vector<std::unique_ptr<Node>>& nodes, const std::string& name) {
    for (const auto& node : nodes)
        if (node->name() == name) return node.get();
    return nullptr;
}

// Only data attributes get an FC suffix: a parent "LD/LN.Pos" with attribute stVal of FC ST gives
// "LD/LN.Pos.stVal[ST]", while a data object child gives plain "LD/LN.Pos.child".
std::string childReference(const std::string& parent, const Node& child) {
    std::string reference = parent + '.' + child.name();
    if (child.kind() == Node::Kind::DataAttribute) reference += '[' + fcText(child) + ']';
    return reference;
}

// A size in words: "13 bits", "up to 255 characters".
std::string sizeWords(const mms::TypeSpecification& type) {
    // A negative size marks a variable length bounded by its magnitude: a visible string of size
    // -255 gives "up to 255 characters". Every type other than the string kinds uses bits as its
    // unit.
    const int bound = std::abs(type.size);
    const char* unit = " bits";
    if (type.type == MMS_VISIBLE_STRING || type.type == MMS_STRING) unit = " characters";
    if (type.type == MMS_OCTET_STRING) unit = " octets";
    return (type.size < 0 ? "up to " : "") + std::to_string(bound) + unit;
}

// A type in words: "a 32-bit float", "a bit string of up to 13 bits", "an array of 16 elements".
std::string typeWords(const mms::TypeSpecification& type) {
    // The size is read as a bit width, and only a width of 8 takes "an" ("an 8-bit integer"; 32
    // gives "a 32-bit integer"). Binary time uses the size instead, where 6 means the form with a
    // date.
    const std::string width = std::to_string(type.size) + "-bit ";
    switch (type.type) {
        case MMS_BOOLEAN: return "a boolean";
        case MMS_INTEGER: return (type.size == 8 ? "an " : "a ") + width + "integer";
        case MMS_UNSIGNED: return (type.size == 8 ? "an " : "a ") + width + "unsigned integer";
        case MMS_FLOAT: return (type.size == 8 ? "an " : "a ") + width + "float";
        case MMS_BIT_STRING: return "a bit string of " + sizeWords(type);
        case MMS_VISIBLE_STRING: return "a visible string of " + sizeWords(type);
        case MMS_STRING: return "a Unicode string of " + sizeWords(type);
        case MMS_OCTET_STRING: return "an octet string of " + sizeWords(type);
        case MMS_UTC_TIME: return "a UTC time";
        case MMS_BINARY_TIME: return type.size == 6 ? "a binary time with date" : "a binary time of day";
        case MMS_ARRAY: return "an array of " + std::to_string(type.size) + " elements";
        case MMS_STRUCTURE: return "a structure of " + std::to_string(type.elements.size()) + " components";
        default: return "a value of MMS type " + std::to_string(type.type);
    }
}

// Where and what two types differ in first; empty when alike. Bit strings of fixed size and of up
// to that size are alike: peers serve both for Quality, Check, TrgOps and OptFlds, and SCL
// cannot tell them apart.
struct TypeGap {
    // Built from the innermost difference outward, with component names or "each element" added on
    // the way up.
    std::string where;  // "cVal.mag.f", "each element", "" for the type itself
    std::string what;
};

// Different base types end the comparison at once, since nothing below them can be matched.
std::optional<TypeGap> firstGap(const mms::TypeSpecification& a, const mms::TypeSpecification& b) {
    if (a.type != b.type) return TypeGap{"", typeWords(a) + " against " + typeWords(b)};
    switch (a.type) {
        case MMS_BIT_STRING:
        case MMS_VISIBLE_STRING:
        case MMS_STRING:
        case MMS_OCTET_STRING: {
            // Equal sizes are alike. For bit strings only the magnitudes must match, so 13 and -13
            // are alike.
            if (a.size == b.size || (a.type == MMS_BIT_STRING && std::abs(a.size) == std::abs(b.size))) break;
            // The same bound with different signs means fixed against variable length. Visible
            // strings 255 and -255 give "fixed length of 255 characters against variable length,
            // up to 255 characters".
            if (std::abs(a.size) == std::abs(b.size)) {
                const auto length = [](const mms::TypeSpecification& type) {
                    return (type.size < 0 ? "variable length, " : "fixed length of ") + sizeWords(type);
                };
                return TypeGap{"", length(a) + " against " + length(b)};
            }
            return TypeGap{"", sizeWords(a) + " against " + sizeWords(b)};
        }
        case MMS_ARRAY: {
            // The element counts must match first. After that only the first element's type on
            // each side is compared, since it stands for every element.
            if (a.size != b.size)
                return TypeGap{"",
                               std::to_string(a.size) + " elements against " + std::to_string(b.size) + " elements"};
            // An array without an element type on either side is taken as alike.
            if (a.elements.empty() || b.elements.empty()) break;
            auto inner = firstGap(a.elements.front(), b.elements.front());
            // An inner gap at "mag.f" becomes "mag.f of each element"; one at the element type
            // itself becomes "each element".
            if (inner) inner->where = inner->where.empty() ? "each element" : inner->where + " of each element";
            return inner;
        }
        case MMS_STRUCTURE: {
            // Components are matched by name, so a gap anywhere below is found before any question
            // of order. The name is prefixed: "f" under "mag" gives "mag.f".
            for (const auto& component : a.elements) {
                const auto other = std::find_if(b.elements.begin(), b.elements.end(),
                                                [&](const auto& e) { return e.name == component.name; });
                if (other == b.elements.end()) return TypeGap{"", "component " + component.name + " missing online"};
                auto inner = firstGap(component, *other);
                if (inner) {
                    inner->where = component.name + (inner->where.empty() ? "" : "." + inner->where);
                    return inner;
                }
            }
            for (const auto& component : b.elements)
                if (std::none_of(a.elements.begin(), a.elements.end(),
                                 [&](const auto& e) { return e.name == component.name; }))
                    return TypeGap{"", "component " + component.name + " only online"};
            // Order is compared by position only after both sides were found to hold the same
            // names, so a reordering is reported only when nothing else differs.
            for (std::size_t i = 0; i < a.elements.size(); ++i)
                if (a.elements[i].name != b.elements[i].name) return TypeGap{"", "the components in another order"};
            break;
        }
        default:
            // Other types match only when both size and exponent width match, so a 32-bit and a
            // 64-bit float differ here.
            if (a.size != b.size || a.exponentWidth != b.exponentWidth)
                return TypeGap{"", typeWords(a) + " against " + typeWords(b)};
            break;
    }
    return std::nullopt;
}

// What a structure node holds, for a type difference against a leaf.
std::string shapeText(const Node& node) { return node.isLeaf() ? typeText(node.leafType()) : "Struct"; }

// Holds references to both models, which must outlive it, and collects differences in differences_
// across the private compare methods.
class Comparison {
public:
    Comparison(const IedModel& expected, const IedModel& online) : expected_(expected), online_(online) {}

    // Expected devices come first, each with its whole subtree, and devices found only online come
    // after, which fixes the order of the output.
    std::vector<Difference> run() {
        for (const auto& device : expected_.devices()) {
            const Node* other = findIn(online_.devices(), device->name());
            if (!other) {
                add(Kind::MissingLogicalDevice, device->name());
                continue;
            }
            compareDevice(*device, *other);
        }
        for (const auto& device : online_.devices())
            if (!findIn(expected_.devices(), device->name())) add(Kind::ExtraLogicalDevice, device->name());
        // The collected list is moved out; compareModels builds a new Comparison for each call.
        return std::move(differences_);
    }

private:
    // Empty expected, actual or detail strings mean that part is absent; differencesText prints
    // them as "(none)" or leaves them out.
    void add(Kind kind, std::string reference, std::string expected = {}, std::string actual = {},
             std::string detail = {}) {
        differences_.push_back({kind, std::move(reference), std::move(expected), std::move(actual), std::move(detail)});
    }

    // A device's data sets are compared after all its logical nodes, so their differences follow
    // the node differences in the output.
    void compareDevice(const Node& expected, const Node& online) {
        const std::string& device = expected.name();
        for (const auto& ln : expected.children()) {
            const Node* other = online.findChild(ln->name());
            if (!other) {
                add(Kind::MissingLogicalNode, device + '/' + ln->name());
                continue;
            }
            compareLogicalNode(*ln, *other, device + '/' + ln->name());
        }
        for (const auto& ln : online.children())
            if (!expected.findChild(ln->name())) add(Kind::ExtraLogicalNode, device + '/' + ln->name());
        compareDataSets(device);
    }

    void compareLogicalNode(const Node& expected, const Node& online, const std::string& reference) {
        for (const auto& object : expected.children()) {
            const Node* other = online.findChild(object->name());
            // Report controls are handled before the missing check, because compareReportControl
            // handles a null online node itself. There an absent block is reported as
            // MissingReportControl rather than MissingDataObject.
            if (isReportControl(*object)) {
                compareReportControl(*object, other, reference + '.' + object->name());
                continue;
            }
            if (!other) {
                add(Kind::MissingDataObject, reference + '.' + object->name());
                continue;
            }
            compareChildren(*object, *other, reference + '.' + object->name());
        }
        for (const auto& object : online.children()) {
            if (expected.findChild(object->name())) continue;
            add(isReportControl(*object) ? Kind::ExtraReportControl : Kind::ExtraDataObject,
                reference + '.' + object->name());
        }
    }

    // Below a data object: sub data objects and data attributes. Whether a structure is a sub
    // data object or a structured attribute cannot be told online, so both count as the same.
    void compareChildren(const Node& expected, const Node& online, const std::string& reference) {
        // The kind reported for something missing follows the expected child's kind; for extras it
        // follows the online child's kind.
        for (const auto& child : expected.children()) {
            const Node* other = online.findChild(child->name());
            if (!other) {
                add(child->kind() == Node::Kind::DataObject ? Kind::MissingDataObject : Kind::MissingDataAttribute,
                    childReference(reference, *child));
                continue;
            }
            compareNode(*child, *other, reference);
        }
        for (const auto& child : online.children())
            if (!expected.findChild(child->name()))
                add(child->kind() == Node::Kind::DataObject ? Kind::ExtraDataObject : Kind::ExtraDataAttribute,
                    childReference(reference, *child));
    }

    // Checks run in a fixed order: FC first when both nodes are attributes, then leaf against
    // structure, then recursion or the leaf type, and finally the value. Each mismatch found ends
    // the comparison of this node.
    void compareNode(const Node& expected, const Node& online, const std::string& parent) {
        const std::string reference = childReference(parent, expected);
        const bool bothAttributes =
            expected.kind() == Node::Kind::DataAttribute && online.kind() == Node::Kind::DataAttribute;
        if (bothAttributes && expected.fc() != online.fc()) {
            add(Kind::FcDiffers, reference, fcText(expected), fcText(online));
            return;
        }
        if (expected.isLeaf() != online.isLeaf()) {
            add(Kind::TypeDiffers, reference, shapeText(expected), shapeText(online));
            return;
        }
        if (!expected.isLeaf()) {
            // Recursion extends the path without the FC suffix, so Pos with structured attribute
            // origin gives children such as "LD/LN.Pos.origin.orCat[ST]".
            compareChildren(expected, online, parent + '.' + expected.name());
            return;
        }
        const mms::TypeSpecification expectedType = expected.leafType();
        const mms::TypeSpecification onlineType = online.leafType();
        if (std::string detail = typeDifference(expectedType, onlineType); !detail.empty()) {
            add(Kind::TypeDiffers, reference, typeText(expectedType), typeText(onlineType), std::move(detail));
            return;
        }
        // Only the expected node's FC decides whether values are compared. Values are compared as
        // valueText strings, so a change to that formatting changes what counts as equal.
        if (!isConfigurationFc(expected.fc())) return;
        const std::string expectedValue = valueText(*expected.value());
        const std::string onlineValue = valueText(*online.value());
        if (expectedValue != onlineValue) add(Kind::ConfigurationValueDiffers, reference, expectedValue, onlineValue);
    }

    void compareReportControl(const Node& expected, const Node* online, const std::string& reference) {
        // A node with the block's name that is not itself a report control also counts as missing.
        if (!online || !isReportControl(*online)) {
            add(Kind::MissingReportControl, reference);
            return;
        }
        const auto kindOf = [](const Node& block) {
            return isBufferedReportControl(block) ? "buffered" : "unbuffered";
        };
        // A buffered block against an unbuffered one is reported on the block and stops the check,
        // because its settings would not be comparable.
        if (isBufferedReportControl(expected) != isBufferedReportControl(*online)) {
            add(Kind::ReportSettingDiffers, reference, kindOf(expected), kindOf(*online));
            return;
        }
        for (const char* setting : kReportSettings) {
            const Node* a = expected.findChild(setting);
            const Node* b = online->findChild(setting);
            const std::string expectedText = a && a->isLeaf() ? valueText(*a->value()) : "";
            const std::string onlineText = b && b->isLeaf() ? valueText(*b->value()) : "";
            if (expectedText != onlineText)
                add(Kind::ReportSettingDiffers, reference + '.' + setting, expectedText, onlineText);
        }
    }

    // Each member is written as referenceOf gives it and the members are joined with ", ", for
    // example "LD/LLN0.Mod.stVal[ST], LD/LLN0.Beh.stVal[ST]".
    static std::string membersText(const std::vector<mms::ObjectName>& members) {
        std::string text;
        for (const auto& member : members) {
            if (!text.empty()) text += ", ";
            text += referenceOf(member.domainId, member.itemId);
        }
        return text;
    }

    void compareDataSets(const std::string& device) {
        // Data set names are '$'-separated, so "LLN0$DS1" in device LD becomes "LD/LLN0.DS1".
        const auto reference = [&](const std::string& name) {
            std::string dotted = name;
            std::replace(dotted.begin(), dotted.end(), '$', '.');
            return device + '/' + dotted;
        };
        for (const std::string& name : expected_.dataSetNames(device)) {
            const model::DataSet* online = online_.findDataSet(device, name);
            if (!online) {
                add(Kind::MissingDataSet, reference(name));
                continue;
            }
            const model::DataSet* expected = expected_.findDataSet(device, name);
            // Members are compared in order and by count, so the same members in another order are
            // reported as differing.
            const bool same = std::equal(expected->members.begin(), expected->members.end(), online->members.begin(),
                                         online->members.end(), [](const mms::ObjectName& a, const mms::ObjectName& b) {
                                             return a.domainId == b.domainId && a.itemId == b.itemId;
                                         });
            if (!same)
                add(Kind::DataSetMembersDiffer, reference(name), membersText(expected->members),
                    membersText(online->members));
        }
        for (const std::string& name : online_.dataSetNames(device)) {
            if (!expected_.findDataSet(device, name)) add(Kind::ExtraDataSet, reference(name));
        }
    }

    const IedModel& expected_;
    const IedModel& online_;
    std::vector<Difference> differences_;
};

}  // namespace

// "unknown" covers a value outside the enum.
std::string_view kindName(DifferenceKind kind) {
    switch (kind) {
        case Kind::MissingLogicalDevice: return "missing-logical-device";
        case Kind::ExtraLogicalDevice: return "extra-logical-device";
        case Kind::MissingLogicalNode: return "missing-logical-node";
        case Kind::ExtraLogicalNode: return "extra-logical-node";
        case Kind::MissingDataObject: return "missing-data-object";
        case Kind::ExtraDataObject: return "extra-data-object";
        case Kind::MissingDataAttribute: return "missing-data-attribute";
        case Kind::ExtraDataAttribute: return "extra-data-attribute";
        case Kind::TypeDiffers: return "type-differs";
        case Kind::FcDiffers: return "fc-differs";
        case Kind::MissingDataSet: return "missing-data-set";
        case Kind::ExtraDataSet: return "extra-data-set";
        case Kind::DataSetMembersDiffer: return "data-set-members-differ";
        case Kind::MissingReportControl: return "missing-report-control";
        case Kind::ExtraReportControl: return "extra-report-control";
        case Kind::ReportSettingDiffers: return "report-setting-differs";
        case Kind::ConfigurationValueDiffers: return "configuration-value-differs";
    }
    return "unknown";
}

std::vector<Difference> compareModels(const model::IedModel& expected, const model::IedModel& online) {
    return Comparison(expected, online).run();
}

// Joins the location and the words, giving "cVal.mag.f of each element: a 32-bit float against a
// 64-bit float". A gap on the type itself gives the words alone.
std::string typeDifference(const mms::TypeSpecification& expected, const mms::TypeSpecification& online) {
    const auto gap = firstGap(expected, online);
    if (!gap) return {};
    return gap->where.empty() ? gap->what : gap->where + ": " + gap->what;
}

// Each line is built as kind, reference, then ": expected X, online Y" only if either side is
// present, then "(detail)" if there is one.
std::string differencesText(const std::vector<Difference>& differences) {
    if (differences.empty()) return "no differences\n";
    std::string text;
    for (const Difference& difference : differences) {
        text += std::string(kindName(difference.kind)) + ' ' + difference.reference;
        if (!difference.expected.empty() || !difference.actual.empty())
            text += ": expected " + (difference.expected.empty() ? "(none)" : difference.expected) + ", online " +
                    (difference.actual.empty() ? "(none)" : difference.actual);
        if (!difference.detail.empty()) text += " (" + difference.detail + ')';
        text += '\n';
    }
    return text;
}

nlohmann::json differencesJson(const std::vector<Difference>& differences) {
    nlohmann::json list = nlohmann::json::array();
    for (const Difference& difference : differences)
        list.push_back({{"kind", kindName(difference.kind)},
                        {"reference", difference.reference},
                        {"expected", difference.expected},
                        {"actual", difference.actual},
                        {"detail", difference.detail}});
    // "count" is the list's length, so consumers need not count the entries themselves.
    return {{"count", differences.size()}, {"differences", std::move(list)}};
}

}  // namespace relvaro::scl
