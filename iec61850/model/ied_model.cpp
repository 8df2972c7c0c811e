// The in-memory IED model: LD / LN / DO / DA tree mapped onto MMS named variables.
#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

#include "iec61850/server/served_model.h"

namespace relvaro::server {

namespace {

struct FcEntry {
    FunctionalConstraint fc;
    const char* name;
};

// Alphabetical by text: the order in which a logical node lists its FC levels.
constexpr std::array<FcEntry, 19> kFcOrder{{
    {IEC61850_FC_BL, "BL"}, {IEC61850_FC_BR, "BR"}, {IEC61850_FC_CF, "CF"}, {IEC61850_FC_CO, "CO"},
    {IEC61850_FC_DC, "DC"}, {IEC61850_FC_EX, "EX"}, {IEC61850_FC_GO, "GO"}, {IEC61850_FC_LG, "LG"},
    {IEC61850_FC_MS, "MS"}, {IEC61850_FC_MX, "MX"}, {IEC61850_FC_OR, "OR"}, {IEC61850_FC_RP, "RP"},
    {IEC61850_FC_SE, "SE"}, {IEC61850_FC_SG, "SG"}, {IEC61850_FC_SP, "SP"}, {IEC61850_FC_SR, "SR"},
    {IEC61850_FC_ST, "ST"}, {IEC61850_FC_SV, "SV"}, {IEC61850_FC_US, "US"},
}};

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

MmsValuePtr accessError(MmsDataAccessError error) { return MmsValuePtr(MmsValue_newDataAccessError(error)); }

mms::WriteResult failure(MmsDataAccessError error) { return {false, error}; }

}  // namespace

std::string functionalConstraintName(FunctionalConstraint fc) {
    for (const auto& entry : kFcOrder)
        if (entry.fc == fc) return entry.name;
    return {};
}

std::optional<FunctionalConstraint> functionalConstraintFromName(const std::string& text) {
    for (const auto& entry : kFcOrder)
        if (text == entry.name) return entry.fc;
    return std::nullopt;
}

bool sameValueType(const MmsValue& stored, const MmsValue& offered) {
    const MmsType type = MmsValue_getType(&stored);
    if (type != MmsValue_getType(&offered)) return false;
    if (type == MMS_FLOAT) return MmsValue_getFloatExponentWidth(&stored) == MmsValue_getFloatExponentWidth(&offered);
    if (type == MMS_BIT_STRING) return MmsValue_getBitStringSize(&stored) == MmsValue_getBitStringSize(&offered);
    return true;
}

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

IedModel::Node* IedModel::Node::child(const std::string& name) const {
    for (const auto& node : children_)
        if (node->name_ == name) return node.get();
    return nullptr;
}

IedModel::Node& IedModel::Node::addChild(Kind kind, const std::string& name) {
    auto node = std::make_unique<Node>();
    node->kind_ = kind;
    node->name_ = name;
    children_.push_back(std::move(node));
    return *children_.back();
}

IedModel::Node& IedModel::Node::logicalNode(const std::string& name) {
    if (kind_ != Kind::LogicalDevice) throw std::invalid_argument("a logical node belongs to a logical device");
    if (Node* existing = child(name)) return *existing;
    return addChild(Kind::LogicalNode, name);
}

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
    if (kind_ == Kind::DataAttribute && (value_ || fc != fc_))
        throw std::invalid_argument("a sub-attribute needs a structured parent of the same FC: " + name);
    if (functionalConstraintName(fc).empty()) throw std::invalid_argument("no functional constraint for " + name);
    if (child(name)) throw std::invalid_argument("duplicate name: " + name);
    Node& node = addChild(Kind::DataAttribute, name);
    node.fc_ = fc;
    node.value_ = std::move(value);
    node.writable_ = writable;
    return node;
}

IedModel::Node& IedModel::Node::declareType(mms::TypeSpecification type) {
    if (kind_ != Kind::DataAttribute || !value_)
        throw std::invalid_argument("only a leaf has a declared type: " + name_);
    if (type.type != MmsValue_getType(value_.get()))
        throw std::invalid_argument("type of another kind than the value: " + name_);
    type_ = std::move(type);
    return *this;
}

mms::TypeSpecification IedModel::Node::leafType() const {
    if (!isLeaf()) throw std::invalid_argument("only a leaf has a type of its own: " + name_);
    const bool declared = type_ && type_->type == MmsValue_getType(value_.get());
    return declared ? *type_ : mms::typeOfValue(*value_);
}

IedModel::Node& IedModel::logicalDevice(const std::string& name) {
    for (const auto& device : devices_)
        if (device->name_ == name) return *device;
    auto device = std::make_unique<Node>();
    device->name_ = name;
    devices_.push_back(std::move(device));
    return *devices_.back();
}

IedModel::Node& IedModel::logicalNode(Node& logicalDevice, const std::string& name) {
    return logicalDevice.logicalNode(name);
}

// --- walking ------------------------------------------------------------------------------

// Walks over the tree (a friend of Node).
struct IedModelWalk {
    using Node = IedModel::Node;
    using Kind = Node::Kind;

    static bool hasData(const Node& node, FunctionalConstraint fc) {
        if (node.kind_ == Kind::DataAttribute) return node.fc_ == fc;
        for (const auto& child : node.children_)
            if (hasData(*child, fc)) return true;
        return false;
    }

    static void appendNames(const Node& node, FunctionalConstraint fc, const std::string& prefix,
                            std::vector<std::string>& out) {
        for (const auto& child : node.children_) {
            if (!hasData(*child, fc)) continue;
            std::string name = prefix + '$' + child->name_;
            out.push_back(name);
            appendNames(*child, fc, name, out);
        }
    }

    static MmsValuePtr valueOf(const Node& node, FunctionalConstraint fc) {
        if (node.kind_ == Kind::DataAttribute && node.value_) return MmsValuePtr(MmsValue_clone(node.value_.get()));
        std::vector<const Node*> members;
        for (const auto& child : node.children_)
            if (hasData(*child, fc)) members.push_back(child.get());
        MmsValuePtr structure(MmsValue_createEmptyStructure(static_cast<int>(members.size())));
        for (std::size_t i = 0; i < members.size(); ++i)
            MmsValue_setElement(structure.get(), static_cast<int>(i), valueOf(*members[i], fc).release());
        return structure;
    }

    static MmsValuePtr logicalNodeValue(const Node& ln) {
        std::vector<FunctionalConstraint> present;
        for (const auto& entry : kFcOrder)
            if (hasData(ln, entry.fc)) present.push_back(entry.fc);
        MmsValuePtr structure(MmsValue_createEmptyStructure(static_cast<int>(present.size())));
        for (std::size_t i = 0; i < present.size(); ++i)
            MmsValue_setElement(structure.get(), static_cast<int>(i), valueOf(ln, present[i]).release());
        return structure;
    }

    // Whether any report control block below node has DatSet equal to reference.
    static bool reportsOn(const Node& node, const std::string& reference) {
        for (const auto& child : node.children_) {
            if (child->kind_ == Kind::DataAttribute && child->name_ == "DatSet" &&
                (child->fc_ == IEC61850_FC_RP || child->fc_ == IEC61850_FC_BR) && child->value_ &&
                MmsValue_getType(child->value_.get()) == MMS_VISIBLE_STRING &&
                reference == MmsValue_toString(child->value_.get()))
                return true;
            if (reportsOn(*child, reference)) return true;
        }
        return false;
    }

    // The type of what valueOf gives, its components named.
    static mms::TypeSpecification typeOf(const Node& node, FunctionalConstraint fc) {
        mms::TypeSpecification type;
        if (node.isLeaf()) {
            type = node.leafType();
        } else {
            type.type = MMS_STRUCTURE;
            for (const auto& child : node.children_)
                if (hasData(*child, fc)) type.elements.push_back(typeOf(*child, fc));
        }
        type.name = node.name_;
        return type;
    }

    static mms::TypeSpecification logicalNodeType(const Node& ln) {
        mms::TypeSpecification type;
        type.type = MMS_STRUCTURE;
        for (const auto& entry : kFcOrder) {
            if (!hasData(ln, entry.fc)) continue;
            type.elements.push_back(typeOf(ln, entry.fc));
            type.elements.back().name = entry.name;
        }
        return type;
    }
};

IedModel::Node* IedModel::find(const std::string& domain, const std::string& item, FunctionalConstraint& fc,
                               bool& lnLevel) {
    Node* device = nullptr;
    for (const auto& candidate : devices_)
        if (candidate->name_ == domain) device = candidate.get();
    if (!device) return nullptr;

    const auto parts = splitName(item);
    Node* node = device->child(std::string(parts[0]));
    if (!node) return nullptr;
    lnLevel = parts.size() == 1;
    fc = IEC61850_FC_NONE;
    if (lnLevel) return node;

    const auto parsed = functionalConstraintFromName(std::string(parts[1]));
    if (!parsed || !IedModelWalk::hasData(*node, *parsed)) return nullptr;
    fc = *parsed;
    for (std::size_t i = 2; i < parts.size(); ++i) {
        node = node->child(std::string(parts[i]));
        if (!node || !IedModelWalk::hasData(*node, fc)) return nullptr;
    }
    return node;
}

std::vector<std::string> IedModel::domainNames() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& device : devices_) names.push_back(device->name_);
    return names;
}

std::vector<std::string> IedModel::variableNames(const std::string& domain) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& device : devices_) {
        if (device->name_ != domain) continue;
        for (const auto& ln : device->children_) {
            names.push_back(ln->name_);
            for (const auto& entry : kFcOrder) {
                if (!IedModelWalk::hasData(*ln, entry.fc)) continue;
                std::string prefix = ln->name_ + '$' + entry.name;
                names.push_back(prefix);
                IedModelWalk::appendNames(*ln, entry.fc, prefix, names);
            }
        }
        break;
    }
    return names;
}

MmsValuePtr IedModel::read(const std::string& domain, const std::string& item) {
    std::lock_guard lock(mutex_);
    FunctionalConstraint fc = IEC61850_FC_NONE;
    bool lnLevel = false;
    const Node* node = find(domain, item, fc, lnLevel);
    if (!node) return accessError(DATA_ACCESS_ERROR_OBJECT_NONE_EXISTENT);
    if (lnLevel) return IedModelWalk::logicalNodeValue(*node);
    return IedModelWalk::valueOf(*node, fc);
}

std::optional<mms::TypeSpecification> IedModel::typeOf(const std::string& domain, const std::string& item) {
    std::lock_guard lock(mutex_);
    FunctionalConstraint fc = IEC61850_FC_NONE;
    bool lnLevel = false;
    const Node* node = find(domain, item, fc, lnLevel);
    if (!node) return std::nullopt;
    mms::TypeSpecification type = lnLevel ? IedModelWalk::logicalNodeType(*node) : IedModelWalk::typeOf(*node, fc);
    type.name.clear();  // the top of a description has no name
    return type;
}

mms::WriteResult IedModel::write(const std::string& domain, const std::string& item, const MmsValue& value) {
    std::optional<Trigger> trigger;
    {
        std::lock_guard lock(mutex_);
        FunctionalConstraint fc = IEC61850_FC_NONE;
        bool lnLevel = false;
        Node* node = find(domain, item, fc, lnLevel);
        if (!node) return failure(DATA_ACCESS_ERROR_OBJECT_NONE_EXISTENT);
        if (lnLevel || !node->isLeaf() || !node->writable_) return failure(DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED);
        if (!sameValueType(*node->value_, value)) return failure(DATA_ACCESS_ERROR_TYPE_INCONSISTENT);
        trigger = store(*node, MmsValuePtr(MmsValue_clone(&value)));
    }
    changed(domain, item, trigger);
    return {};
}

bool IedModel::dataSetInUse(const std::string& domain, const std::string& name) {
    const std::string reference = domain + '/' + name;
    std::lock_guard lock(mutex_);
    return std::any_of(devices_.begin(), devices_.end(),
                       [&](const auto& device) { return IedModelWalk::reportsOn(*device, reference); });
}

bool IedModel::setValue(const std::string& domain, const std::string& item, MmsValuePtr value) {
    if (!value) return false;
    std::optional<Trigger> trigger;
    {
        std::lock_guard lock(mutex_);
        FunctionalConstraint fc = IEC61850_FC_NONE;
        bool lnLevel = false;
        Node* node = find(domain, item, fc, lnLevel);
        if (!node || lnLevel || !node->isLeaf()) return false;
        trigger = store(*node, std::move(value));
    }
    changed(domain, item, trigger);
    return true;
}

std::optional<Trigger> IedModel::store(Node& node, MmsValuePtr value) {
    // Process data is reported; control blocks, controls and the like are not. A time stamp
    // only goes with the value it stamps.
    static constexpr FunctionalConstraint kReported[] = {IEC61850_FC_ST, IEC61850_FC_MX, IEC61850_FC_CF, IEC61850_FC_DC,
                                                         IEC61850_FC_SP, IEC61850_FC_SG, IEC61850_FC_SE, IEC61850_FC_SV,
                                                         IEC61850_FC_BL, IEC61850_FC_EX, IEC61850_FC_OR};
    const bool reported =
        std::find(std::begin(kReported), std::end(kReported), node.fc_) != std::end(kReported) && node.name_ != "t";
    const bool same = reported && MmsValue_equals(node.value_.get(), value.get());
    node.value_ = std::move(value);
    if (!reported) return std::nullopt;
    if (same) return Trigger::DataUpdate;
    return node.name_ == "q" ? Trigger::QualityChange : Trigger::DataChange;
}

void IedModel::changed(const std::string& domain, const std::string& item, std::optional<Trigger> trigger) {
    if (!trigger) return;
    if (ReportEngine* engine = reporting_.load(std::memory_order_acquire)) engine->dataChanged(domain, item, *trigger);
}

std::optional<AddCause> IedModel::operate(const std::string& domain, const std::string& object, const MmsValue& ctlVal,
                                          bool /*test*/) {
    const auto dollar = object.find('$');
    const std::string status = object.substr(0, dollar) + "$ST" + object.substr(dollar) + "$stVal";
    const MmsValuePtr stored = read(domain, status);
    if (!stored || !sameValueType(*stored, ctlVal)) return AddCause::NotSupported;
    setValue(domain, status, MmsValuePtr(MmsValue_clone(&ctlVal)));
    return std::nullopt;
}

IedModel::IedModel() = default;

IedModel::~IedModel() = default;

ReportEngine* IedModel::reports() {
    std::call_once(reportsMade_, [this] {
        std::vector<std::pair<std::string, std::pair<std::string, bool>>> blocks;
        {
            std::lock_guard lock(mutex_);
            for (const auto& device : devices_)
                for (const auto& ln : device->children_)
                    for (const auto& object : ln->children_) {
                        const Node* rptId = object->child("RptID");
                        if (object->kind_ != Node::Kind::DataObject || !rptId ||
                            (rptId->fc_ != IEC61850_FC_RP && rptId->fc_ != IEC61850_FC_BR))
                            continue;
                        const bool buffered = rptId->fc_ == IEC61850_FC_BR;
                        blocks.push_back(
                            {device->name_, {ln->name_ + (buffered ? "$BR$" : "$RP$") + object->name_, buffered}});
                    }
        }
        if (blocks.empty()) return;
        auto engine = std::make_unique<ReportEngine>(*this);
        for (const auto& [domain, block] : blocks) engine->addControlBlock(domain, block.first, block.second);
        reports_ = std::move(engine);
        reporting_.store(reports_.get(), std::memory_order_release);
    });
    return reports_.get();
}

}  // namespace relvaro::server
