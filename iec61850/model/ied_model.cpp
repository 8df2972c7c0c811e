// The IED model: LD / LN / DO / DA tree, its data sets, and its MMS names.
#include "iec61850/model/ied_model.h"
#include "iec61850/common/functional_constraints.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

namespace relvaro::model {

namespace {

// Splits at every '$' and keeps empty parts, so the result is never empty: "LLN0$ST$Mod" gives
// three parts, "A$" gives "A" and "". The views point into item, so item must outlive them.
std::vector<std::string_view> splitName(std::string_view item) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t pos = item.find('$', start);
        parts.push_back(item.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos) return parts;
        start = pos + 1;
    }
}

using Node = IedModel::Node;

// Depth first in model order: each child with data under fc is listed before its own children. A
// child without such data is skipped with its whole subtree, since hasData already covers every
// descendant.
void appendNames(const Node& node, FunctionalConstraint fc, const std::string& prefix, std::vector<std::string>& out) {
    for (const auto& child : node.children()) {
        if (!child->hasData(fc)) continue;
        std::string name = prefix + '$' + child->name();
        out.push_back(name);
        appendNames(*child, fc, name, out);
    }
}

// Only children with data under fc become components, so one data object gives a different
// structure under ST than under CF. Each element is released from its MmsValuePtr and left to the
// structure, whose size is fixed first from the filtered count.
MmsValuePtr valueOf(const Node& node, FunctionalConstraint fc) {
    if (node.isLeaf()) return MmsValuePtr(MmsValue_clone(node.value()));
    std::vector<const Node*> members;
    for (const auto& child : node.children())
        if (child->hasData(fc)) members.push_back(child.get());
    MmsValuePtr structure(MmsValue_createEmptyStructure(static_cast<int>(members.size())));
    for (std::size_t i = 0; i < members.size(); ++i)
        MmsValue_setElement(structure.get(), static_cast<int>(i), valueOf(*members[i], fc).release());
    return structure;
}

// One component per FC the logical node has data for, in kFunctionalConstraints order, the same
// order logicalNodeType uses, so value and type line up component by component.
MmsValuePtr logicalNodeValue(const Node& ln) {
    std::vector<FunctionalConstraint> present;
    for (const FunctionalConstraint fc : common::kFunctionalConstraints)
        if (ln.hasData(fc)) present.push_back(fc);
    MmsValuePtr structure(MmsValue_createEmptyStructure(static_cast<int>(present.size())));
    for (std::size_t i = 0; i < present.size(); ++i)
        MmsValue_setElement(structure.get(), static_cast<int>(i), valueOf(ln, present[i]).release());
    return structure;
}

// The type of what valueOf gives, its components named.
mms::TypeSpecification typeOfNode(const Node& node, FunctionalConstraint fc) {
    mms::TypeSpecification type;
    if (node.isLeaf()) {
        type = node.leafType();
    } else {
        type.type = MMS_STRUCTURE;
        for (const auto& child : node.children())
            if (child->hasData(fc)) type.elements.push_back(typeOfNode(*child, fc));
    }
    // Set after leafType, so a declared type's own name gives way to the node's name.
    type.name = node.name();
    return type;
}

// typeOfNode names each component after the logical node itself; the line after the push renames
// it with the FC text ("ST", "MX", ...).
mms::TypeSpecification logicalNodeType(const Node& ln) {
    mms::TypeSpecification type;
    type.type = MMS_STRUCTURE;
    for (const FunctionalConstraint fc : common::kFunctionalConstraints) {
        if (!ln.hasData(fc)) continue;
        type.elements.push_back(typeOfNode(ln, fc));
        type.elements.back().name = common::fcName(fc);
    }
    return type;
}

}  // namespace

// Beyond the MmsType only floats (exponent width, e.g. 8 for float32 against 11 for float64) and
// bit strings (size) are compared; integers of other widths and strings of other lengths pass.
bool sameValueType(const MmsValue& stored, const MmsValue& offered) {
    const MmsType type = MmsValue_getType(&stored);
    if (type != MmsValue_getType(&offered)) return false;
    if (type == MMS_FLOAT) return MmsValue_getFloatExponentWidth(&stored) == MmsValue_getFloatExponentWidth(&offered);
    if (type == MMS_BIT_STRING) return MmsValue_getBitStringSize(&stored) == MmsValue_getBitStringSize(&offered);
    return true;
}

// Structures and arrays must match in element count and, recursively, element by element; a
// missing element on either side fails the whole comparison.
bool sameLayout(const MmsValue& stored, const MmsValue& offered) {
    if (!sameValueType(stored, offered)) return false;
    if (MmsValue_getType(&stored) != MMS_STRUCTURE && MmsValue_getType(&stored) != MMS_ARRAY) return true;
    const int size = MmsValue_getArraySize(&stored);
    if (size != MmsValue_getArraySize(&offered)) return false;
    for (int i = 0; i < size; ++i) {
        const MmsValue* a = MmsValue_getElement(&stored, i);
        const MmsValue* b = MmsValue_getElement(&offered, i);
        if (!a || !b || !sameLayout(*a, *b)) return false;
    }
    return true;
}

// --- building -----------------------------------------------------------------------------

namespace {

// Children a node may have before it indexes them by name.
constexpr std::size_t kIndexedFrom = 16;

}  // namespace

// Both paths find the first child of a name: the scan stops at it, and the index keeps the first
// emplace.
IedModel::Node* IedModel::Node::child(const std::string& name) const {
    if (index_) {
        const auto found = index_->find(name);
        return found == index_->end() ? nullptr : found->second;
    }
    for (const auto& node : children_)
        if (node->name_ == name) return node.get();
    return nullptr;
}

// Checks no duplicates; logicalNode, dataObject and attribute do that. The sixteenth child builds
// the index over all children; later ones are added as they come. Keys view name_ of heap nodes
// owned by unique_ptr, so they stay valid when children_ reallocates.
IedModel::Node& IedModel::Node::addChild(Kind kind, const std::string& name) {
    auto node = std::make_unique<Node>();
    node->kind_ = kind;
    node->name_ = name;
    children_.push_back(std::move(node));
    Node& added = *children_.back();
    if (index_) {
        index_->emplace(added.name_, &added);
    } else if (children_.size() >= kIndexedFrom) {
        index_ = std::make_unique<std::unordered_map<std::string_view, Node*>>();
        for (const auto& child : children_) index_->emplace(child->name_, child.get());  // the first of a name wins
    }
    return added;
}

// Deep copy. The index is rebuilt from the copy's own children, because the original's keys and
// pointers point into the original nodes; a copy is indexed exactly when the original was.
std::unique_ptr<IedModel::Node> IedModel::Node::clone() const {
    auto copy = std::make_unique<Node>();
    copy->kind_ = kind_;
    copy->name_ = name_;
    copy->fc_ = fc_;
    if (value_) copy->value_.reset(MmsValue_clone(value_.get()));
    copy->type_ = type_;
    copy->writable_ = writable_;
    for (const auto& child : children_) copy->children_.push_back(child->clone());
    if (index_) {
        copy->index_ = std::make_unique<std::unordered_map<std::string_view, Node*>>();
        for (const auto& child : copy->children_) copy->index_->emplace(child->name_, child.get());
    }
    return copy;
}

// Reuses a logical node of that name; only this method adds children to a device, so any child
// found is a logical node.
IedModel::Node& IedModel::Node::logicalNode(const std::string& name) {
    if (kind_ != Kind::LogicalDevice) throw std::invalid_argument("a logical node belongs to a logical device");
    if (Node* existing = child(name)) return *existing;
    return addChild(Kind::LogicalNode, name);
}

// Unlike attribute, an existing data object is returned rather than refused, so builders may call
// this repeatedly for the same name.
IedModel::Node& IedModel::Node::dataObject(const std::string& name) {
    if (kind_ != Kind::LogicalNode && kind_ != Kind::DataObject)
        throw std::invalid_argument("a data object belongs to a logical node or a data object");
    if (Node* existing = child(name)) {
        if (existing->kind_ != Kind::DataObject) throw std::invalid_argument("name taken by a data attribute: " + name);
        return *existing;
    }
    return addChild(Kind::DataObject, name);
}

IedModel::Node& IedModel::Node::attribute(const std::string& name, FunctionalConstraint fc, MmsValuePtr value,
                                          bool writable) {
    if (kind_ != Kind::DataObject && kind_ != Kind::DataAttribute)
        throw std::invalid_argument("a data attribute belongs to a data object or a data attribute");
    // A data attribute takes sub-attributes only when it has no value (a structure) and they share
    // its FC, so hasData and the MMS names see one FC per subtree.
    if (kind_ == Kind::DataAttribute && (value_ || fc != fc_))
        throw std::invalid_argument("a sub-attribute needs a structured parent of the same FC: " + name);
    // An empty FC text means a constraint with no MMS name, which could never be addressed.
    if (common::fcName(fc).empty()) throw std::invalid_argument("no functional constraint for " + name);
    if (child(name)) throw std::invalid_argument("duplicate name: " + name);
    Node& node = addChild(Kind::DataAttribute, name);
    node.fc_ = fc;
    node.value_ = std::move(value);
    node.writable_ = writable;
    return node;
}

// Only the MmsType is checked against the value; width or bound is taken as given.
IedModel::Node& IedModel::Node::declareType(mms::TypeSpecification type) {
    if (kind_ != Kind::DataAttribute || !value_)
        throw std::invalid_argument("only a leaf has a declared type: " + name_);
    if (type.type != MmsValue_getType(value_.get()))
        throw std::invalid_argument("type of another kind than the value: " + name_);
    type_ = std::move(type);
    return *this;
}

void IedModel::Node::replaceValue(MmsValuePtr value) {
    if (!isLeaf() || !value) throw std::invalid_argument("only a leaf takes a new value: " + name_);
    value_ = std::move(value);
}

mms::TypeSpecification IedModel::Node::leafType() const {
    if (!isLeaf()) throw std::invalid_argument("only a leaf has a type of its own: " + name_);
    // A declared type counts only while its MmsType still matches the value; after replaceValue
    // with another kind of value the type comes from the value again.
    const bool declared = type_ && type_->type == MmsValue_getType(value_.get());
    return declared ? *type_ : mms::typeOfValue(*value_);
}

// Walks the whole subtree on each call. A logical node or data object without attributes has no
// data under any FC and so appears in no name list, value or type.
bool IedModel::Node::hasData(FunctionalConstraint fc) const {
    if (kind_ == Kind::DataAttribute) return fc_ == fc;
    for (const auto& child : children_)
        if (child->hasData(fc)) return true;
    return false;
}

// Data sets hold no pointers into the tree and copy as they are; the device index is rebuilt
// because its keys view the copied devices' names.
IedModel::IedModel(const IedModel& other) : dataSets_(other.dataSets_), dataSetIndex_(other.dataSetIndex_) {
    for (const auto& device : other.devices_) {
        devices_.push_back(device->clone());
        deviceIndex_.emplace(devices_.back()->name_, devices_.back().get());
    }
}

IedModel& IedModel::operator=(const IedModel& other) {
    // Builds the copy first and moves it in, so a copy that throws leaves this model unchanged.
    if (this != &other) *this = IedModel(other);
    return *this;
}

IedModel::Node* IedModel::device(const std::string& name) const {
    const auto found = deviceIndex_.find(name);
    return found == deviceIndex_.end() ? nullptr : found->second;
}

IedModel::Node& IedModel::logicalDevice(const std::string& name) {
    if (Node* existing = device(name)) return *existing;
    // A new Node's kind defaults to LogicalDevice.
    auto device = std::make_unique<Node>();
    device->name_ = name;
    devices_.push_back(std::move(device));
    deviceIndex_.emplace(devices_.back()->name_, devices_.back().get());
    return *devices_.back();
}

IedModel::Node& IedModel::logicalNode(Node& logicalDevice, const std::string& name) {
    return logicalDevice.logicalNode(name);
}

const IedModel::Node* IedModel::findDevice(const std::string& name) const { return device(name); }

std::vector<std::string> IedModel::domainNames() const {
    std::vector<std::string> names;
    for (const auto& device : devices_) names.push_back(device->name_);
    return names;
}

// --- data sets ----------------------------------------------------------------------------

std::string IedModel::dataSetKey(const std::string& domain, const std::string& name) {
    // The length prefix keeps pairs apart that would concatenate alike: ("ab", "c") gives "2:abc",
    // ("a", "bc") gives "1:abc".
    return std::to_string(domain.size()) + ':' + domain + name;
}

void IedModel::addDataSet(const std::string& domain, const std::string& name, std::vector<mms::ObjectName> members) {
    // The new entry's position is dataSets_.size(), taken before the push_back below; an existing
    // key keeps its position and only its members change.
    const auto [at, added] = dataSetIndex_.emplace(dataSetKey(domain, name), dataSets_.size());
    if (!added) {
        dataSets_[at->second].members = std::move(members);
        return;
    }
    dataSets_.push_back({domain, name, std::move(members)});
}

std::vector<std::string> IedModel::dataSetNames(const std::string& domain) const {
    std::vector<std::string> names;
    for (const DataSet& set : dataSets_)
        if (set.domain == domain) names.push_back(set.name);
    return names;
}

const DataSet* IedModel::findDataSet(const std::string& domain, const std::string& name) const {
    const auto found = dataSetIndex_.find(dataSetKey(domain, name));
    return found == dataSetIndex_.end() ? nullptr : &dataSets_[found->second];
}

// --- MMS names ----------------------------------------------------------------------------

IedModel::Variable IedModel::find(const std::string& domain, const std::string& item) {
    Node* device = this->device(domain);
    if (!device) return {};

    const auto parts = splitName(item);
    // The first part is the logical node; a name of one part names it as a whole, with no FC.
    Node* node = device->child(std::string(parts[0]));
    if (!node) return {};
    if (parts.size() == 1) return {node, IEC61850_FC_NONE, true};

    // The second part must be an FC text the logical node has data for; each further part must be
    // a child that still has data under that FC. Trace "LLN0$ST$Mod$stVal": LLN0, ST, then Mod and
    // stVal each checked for ST data.
    const auto fc = common::fcFromName(parts[1]);
    if (!fc || !node->hasData(*fc)) return {};
    for (std::size_t i = 2; i < parts.size(); ++i) {
        node = node->child(std::string(parts[i]));
        if (!node || !node->hasData(*fc)) return {};
    }
    return {node, *fc, false};
}

std::vector<std::string> IedModel::variableNames(const std::string& domain) const {
    std::vector<std::string> names;
    const Node* device = findDevice(domain);
    if (!device) return names;
    // Every child of a device is a logical node, each listed first by its bare name.
    for (const auto& ln : device->children_) {
        names.push_back(ln->name_);
        for (const FunctionalConstraint fc : common::kFunctionalConstraints) {
            if (!ln->hasData(fc)) continue;
            std::string prefix = ln->name_ + '$' + std::string(common::fcName(fc));
            names.push_back(prefix);
            appendNames(*ln, fc, prefix, names);
        }
    }
    return names;
}

MmsValuePtr IedModel::read(const std::string& domain, const std::string& item) const {
    // find takes no const model but only looks nodes up; read changes nothing in the model.
    const Variable variable = const_cast<IedModel*>(this)->find(domain, item);
    if (!variable) return nullptr;
    if (variable.logicalNodeLevel) return logicalNodeValue(*variable.node);
    return valueOf(*variable.node, variable.fc);
}

std::optional<mms::TypeSpecification> IedModel::typeOf(const std::string& domain, const std::string& item) const {
    const Variable variable = const_cast<IedModel*>(this)->find(domain, item);
    if (!variable) return std::nullopt;
    mms::TypeSpecification type =
        variable.logicalNodeLevel ? logicalNodeType(*variable.node) : typeOfNode(*variable.node, variable.fc);
    // Components keep their names; only the top, which typeOfNode named after its node, is
    // cleared.
    type.name.clear();  // the top of a description has no name
    return type;
}

}  // namespace relvaro::model
