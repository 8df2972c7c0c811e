#include "iec61850/scl/model_comparison.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "iec61850/common/functional_constraints.h"
#include "iec61850/scl/model_parts.h"
#include "iec61850/scl/model_text.h"

namespace relvaro::scl {

namespace {

using Kind = DifferenceKind;
using model::IedModel;
using Node = IedModel::Node;

constexpr std::array<const char*, 7> kReportSettings = {"RptID",  "DatSet", "ConfRev", "BufTm",
                                                        "IntgPd", "TrgOps", "OptFlds"};

std::string fcText(const Node& node) { return std::string(common::fcName(node.fc())); }

const Node* findIn(const std::vector<std::unique_ptr<Node>>& nodes, const std::string& name) {
    for (const auto& node : nodes)
        if (node->name() == name) return node.get();
    return nullptr;
}

std::string childReference(const std::string& parent, const Node& child) {
    std::string reference = parent + '.' + child.name();
    if (child.kind() == Node::Kind::DataAttribute) reference += '[' + fcText(child) + ']';
    return reference;
}

// Types alike, where a bit string of fixed size and one of up to that size count as the same:
// peers serve both for Quality, Check, TrgOps and OptFlds, and SCL cannot tell them apart.
bool alike(const mms::TypeSpecification& a, const mms::TypeSpecification& b) {
    if (a.type != b.type || a.elements.size() != b.elements.size()) return false;
    if (a.type == MMS_BIT_STRING ? std::abs(a.size) != std::abs(b.size) : a.size != b.size) return false;
    if (a.exponentWidth != b.exponentWidth) return false;
    for (std::size_t i = 0; i < a.elements.size(); ++i)
        if (a.elements[i].name != b.elements[i].name || !alike(a.elements[i], b.elements[i])) return false;
    return true;
}

// What a structure node holds, for a type difference against a leaf.
std::string shapeText(const Node& node) { return node.isLeaf() ? typeText(node.leafType()) : "Struct"; }

class Comparison {
public:
    Comparison(const IedModel& expected, const IedModel& online) : expected_(expected), online_(online) {}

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
        return std::move(differences_);
    }

private:
    void add(Kind kind, std::string reference, std::string expected = {}, std::string actual = {}) {
        differences_.push_back({kind, std::move(reference), std::move(expected), std::move(actual)});
    }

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
            compareChildren(expected, online, parent + '.' + expected.name());
            return;
        }
        const mms::TypeSpecification expectedType = expected.leafType();
        const mms::TypeSpecification onlineType = online.leafType();
        if (!alike(expectedType, onlineType)) {
            add(Kind::TypeDiffers, reference, typeText(expectedType), typeText(onlineType));
            return;
        }
        if (!isConfigurationFc(expected.fc())) return;
        const std::string expectedValue = valueText(*expected.value());
        const std::string onlineValue = valueText(*online.value());
        if (expectedValue != onlineValue) add(Kind::ConfigurationValueDiffers, reference, expectedValue, onlineValue);
    }

    void compareReportControl(const Node& expected, const Node* online, const std::string& reference) {
        if (!online || !isReportControl(*online)) {
            add(Kind::MissingReportControl, reference);
            return;
        }
        const auto kindOf = [](const Node& block) {
            return isBufferedReportControl(block) ? "buffered" : "unbuffered";
        };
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

    static std::string membersText(const std::vector<mms::ObjectName>& members) {
        std::string text;
        for (const auto& member : members) {
            if (!text.empty()) text += ", ";
            text += referenceOf(member.domainId, member.itemId);
        }
        return text;
    }

    void compareDataSets(const std::string& device) {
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

std::string differencesText(const std::vector<Difference>& differences) {
    if (differences.empty()) return "no differences\n";
    std::string text;
    for (const Difference& difference : differences) {
        text += std::string(kindName(difference.kind)) + ' ' + difference.reference;
        if (!difference.expected.empty() || !difference.actual.empty())
            text += ": expected " + (difference.expected.empty() ? "(none)" : difference.expected) + ", online " +
                    (difference.actual.empty() ? "(none)" : difference.actual);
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
                        {"actual", difference.actual}});
    return {{"count", differences.size()}, {"differences", std::move(list)}};
}

}  // namespace relvaro::scl
