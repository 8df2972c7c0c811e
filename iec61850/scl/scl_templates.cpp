/*
 * Compiles the DataTypeTemplates lazily into shared type descriptions that instances are built
 * from. The constructor only indexes LNodeType, DOType and DAType elements by id and compiles
 * EnumTypes at once. logicalNodeType then compiles on demand down through dataObjectType,
 * attributeType and structType, caching each result by id so every later use returns the same
 * object. Each kind keeps its own chain of ids in progress, pushed by Compiling and checked by
 * definition, to refuse cycles and over-deep chains. Leaf-value counts add up from DA and BDA to
 * DOType and LNodeType and are checked against kMaxValues at each step, while array elements
 * across all templates share one separate total.
 */
#include "iec61850/scl/scl_templates.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "iec61850/common/functional_constraints.h"
#include "iec61850/model/ied_model.h"
#include "iec61850/scl/scl_xml.h"

namespace relvaro::scl::detail {

namespace {

using mms::MmsValuePtr;

// Multiplies leaf counts without overflow: when a*b would exceed twice kMaxValues it returns
// exactly that, a value the caller's cap then refuses. Example: a=1000, b=5000 gives 2000000
// because 5000 > 2000000/1000 = 2000; a=0 gives 0.
std::size_t saturatingProduct(std::size_t a, std::size_t b) {
    if (a != 0 && b > kMaxValues * 2 / a) return kMaxValues * 2;
    return a * b;
}

// Refuses a second child of the same name.
class NameSet {
public:
    // Checks the name with checkName, then refuses it when it was already added for this owner;
    // one set is made per type compiled, so the same name in different types is allowed.
    void add(const std::string& name, const pugi::xml_node& at, const std::string& owner) {
        checkName(name, at);
        if (!names_.insert(name).second) fail(at, "duplicate name " + name + " in " + owner);
    }

private:
    std::unordered_set<std::string> names_;
};

// Wraps a fresh copy, so the template's own initial value stays untouched when an instance or an
// array element takes the copy over.
MmsValuePtr clone(const MmsValue* value) { return MmsValuePtr(MmsValue_clone(value)); }

// A type on the chain being compiled while it lives.
class Compiling {
public:
    // Pushes id on construction and pops it on destruction, so the id leaves the chain on every
    // way out of the compiling function's scope; copying is deleted so each push gets exactly one
    // pop.
    Compiling(std::vector<std::string>& chain, const std::string& id) : chain_(chain) { chain_.push_back(id); }
    ~Compiling() { chain_.pop_back(); }
    Compiling(const Compiling&) = delete;
    Compiling& operator=(const Compiling&) = delete;

private:
    std::vector<std::string>& chain_;
};

}  // namespace

// Recurses through the members: a leaf member (plain or array) contributes a clone of its compiled
// initial value, a plain structure member a freshly built structure; release hands each element's
// ownership to the structure.
MmsValuePtr structureValue(const StructType& type) {
    MmsValuePtr value(MmsValue_createEmptyStructure(static_cast<int>(type.members.size())));
    for (std::size_t i = 0; i < type.members.size(); ++i) {
        const AttributeType& member = type.members[i].type;
        MmsValue_setElement(
            value.get(), static_cast<int>(i),
            (member.isLeaf() ? clone(member.initial.get()) : structureValue(*member.structure)).release());
    }
    return value;
}

// Mirrors structureValue for the type: leaf members copy their compiled spec, plain structure
// members recurse, and each element is then named after its member.
mms::TypeSpecification structureSpec(const StructType& type) {
    mms::TypeSpecification spec;
    spec.type = MMS_STRUCTURE;
    for (const Member& member : type.members) {
        spec.elements.push_back(member.type.isLeaf() ? member.type.spec : structureSpec(*member.type.structure));
        spec.elements.back().name = member.name;
    }
    return spec;
}

// Only indexes the three type kinds here, so a type that is never used is never compiled or
// checked beyond its id; EnumTypes, by contrast, are compiled at once.
TypeLibrary::TypeLibrary(const pugi::xml_node& templates) {
    for (const pugi::xml_node& node : templates.children()) {
        if (named(node, "LNodeType"))
            enterType(lnTypes_, required(node, "id"), node, "LNodeType");
        else if (named(node, "DOType"))
            enterType(doTypes_, required(node, "id"), node, "DOType");
        else if (named(node, "DAType"))
            enterType(daTypes_, required(node, "id"), node, "DAType");
        else if (named(node, "EnumType")) {
            auto type = std::make_unique<EnumType>();
            type->id = required(node, "id");
            for (const pugi::xml_node& value : childrenNamed(node, "EnumVal")) {
                // An ord must be a whole decimal int32 with nothing after it: "3" passes, while
                // "", "3a" or a value out of int32 range is refused.
                const std::string_view ord = value.attribute("ord").value();
                std::int32_t ordinal = 0;
                const auto [end, error] = std::from_chars(ord.data(), ord.data() + ord.size(), ordinal);
                if (ord.empty() || error != std::errc() || end != ord.data() + ord.size())
                    fail(value, "EnumVal of " + type->id + " without a number in ord");
                // Each value text maps to one ordinal; a second EnumVal with the same text is
                // refused, while two texts sharing one ordinal are both kept.
                if (!type->ordinals.emplace(value.text().get(), ordinal).second)
                    fail(value, "duplicate EnumVal " + std::string(value.text().get()) + " in " + type->id);
                // Only ever turns false: a single ordinal outside -128..127, such as 200, marks
                // the whole enumeration as not fitting in INT8.
                type->fitsInt8 = type->fitsInt8 && ordinal >= -128 && ordinal <= 127;
            }
            // emplace may build and then discard the entry when the id is a duplicate, taking the
            // type with it, so the id is copied first for the message.
            const std::string id = type->id;
            if (!enums_.emplace(id, std::move(type)).second) fail(node, "duplicate EnumType " + id);
        }
    }
}

TypeLibrary::~TypeLibrary() = default;

// Records where the id is defined; a second element with the same id in the same kind is refused,
// while the same id in two different kinds is kept apart.
void TypeLibrary::enterType(Index& index, const std::string& id, const pugi::xml_node& at, const char* kind) {
    if (!index.nodes.emplace(id, at).second) fail(at, std::string("duplicate ") + kind + " " + id);
}

const EnumType* TypeLibrary::enumType(const std::string& id) const {
    const auto found = enums_.find(id);
    return found == enums_.end() ? nullptr : found->second.get();
}

// The cycle check looks for id among the ids of this kind still being compiled; the depth check
// counts that chain alone, so kMaxNesting ids already open refuse one more.
pugi::xml_node TypeLibrary::definition(Index& index, const char* kind, const std::string& id,
                                       const pugi::xml_node& usedAt) {
    const auto found = index.nodes.find(id);
    if (found == index.nodes.end()) fail(usedAt, std::string("no ") + kind + " " + id);
    const pugi::xml_node node = found->second;
    if (std::find(index.inProgress.begin(), index.inProgress.end(), id) != index.inProgress.end())
        fail(node, std::string(kind) + " " + id + " contains itself");
    if (index.inProgress.size() >= static_cast<std::size_t>(kMaxNesting))
        fail(node, std::string(kind) + " " + id + " is nested deeper than " + std::to_string(kMaxNesting) + " levels");
    return node;
}

const LogicalNodeType& TypeLibrary::logicalNodeType(const std::string& id, const pugi::xml_node& usedAt) {
    // A type compiled before returns at once, without the chain checks, so reusing it in many
    // places costs one lookup.
    if (const auto done = lnCompiled_.find(id); done != lnCompiled_.end()) return *done->second;
    const pugi::xml_node node = definition(lnTypes_, "LNodeType", id, usedAt);
    const Compiling compiling(lnTypes_.inProgress, id);
    auto type = std::make_unique<LogicalNodeType>();
    type->id = id;
    NameSet names;
    for (const pugi::xml_node& object : childrenNamed(node, "DO")) {
        const std::string name = required(object, "name");
        names.add(name, object, "LNodeType " + id);
        // as_int gives 0 when count is absent or not a number, so only a positive count refuses
        // the DO.
        if (object.attribute("count").as_int() > 0)
            fail(object, "arrays of data objects (DO " + name + " count) are not served");
        const DataObjectType& objectType = dataObjectType(required(object, "type"), object);
        type->dataObjects.emplace_back(name, &objectType);
        // Values add up DO by DO and are checked after each, so the refusal names the DO that
        // crossed kMaxValues.
        type->values += objectType.values;
        if (type->values > kMaxValues)
            fail(object, "LNodeType " + id + " holds more than " + std::to_string(kMaxValues) + " values");
    }
    // The cache owns the type through unique_ptr for the library's lifetime, so the returned
    // reference stays valid as the map grows.
    return *lnCompiled_.emplace(id, std::move(type)).first->second;
}

const DataObjectType& TypeLibrary::dataObjectType(const std::string& id, const pugi::xml_node& usedAt) {
    if (const auto done = doCompiled_.find(id); done != doCompiled_.end()) return *done->second;
    const pugi::xml_node node = definition(doTypes_, "DOType", id, usedAt);
    const Compiling compiling(doTypes_.inProgress, id);
    auto type = std::make_unique<DataObjectType>();
    type->id = id;
    NameSet names;
    for (const pugi::xml_node& child : node.children()) {
        // Children other than SDO and DA are skipped.
        const bool sub = named(child, "SDO");
        if (!sub && !named(child, "DA")) continue;
        DataObjectChild entry;
        entry.name = required(child, "name");
        names.add(entry.name, child, "DOType " + id);
        if (sub) {
            if (child.attribute("count").as_int() > 0)
                fail(child, "arrays of data objects (SDO " + entry.name + " count) are not served");
            entry.subObject = &dataObjectType(required(child, "type"), child);
            // Height counts levels: a DA of a basic type is 1, so a DOType holding only such DAs
            // has height 2, and an SDO of height 2 raises its parent to 3.
            type->height = std::max(type->height, entry.subObject->height + 1);
            type->values += entry.subObject->values;
        } else {
            const std::string fc = required(child, "fc");
            const auto parsed = common::fcFromName(fc);
            if (!parsed) fail(child, "unknown fc " + fc + " of DA " + entry.name);
            entry.fc = *parsed;
            // Status and measured values are never writable; any other fc is writable unless
            // valKind is RO. Example: fc CF with valKind RO gives false, fc SP without valKind
            // gives true.
            entry.writable = entry.fc != IEC61850_FC_ST && entry.fc != IEC61850_FC_MX &&
                             std::string_view(child.attribute("valKind").value()) != "RO";
            int height = 1;
            entry.attribute = attributeType(child, height);
            type->height = std::max(type->height, height + 1);
            type->values += entry.attribute.values;
        }
        if (type->values > kMaxValues)
            fail(child, "DOType " + id + " holds more than " + std::to_string(kMaxValues) + " values");
        type->children.push_back(std::move(entry));
    }
    // Checked once after all children, so the refusal points at the DOType element itself.
    if (type->height > kMaxNesting)
        fail(node, "DOType " + id + " is nested deeper than " + std::to_string(kMaxNesting) + " levels");
    return *doCompiled_.emplace(id, std::move(type)).first->second;
}

const StructType& TypeLibrary::structType(const std::string& id, const pugi::xml_node& usedAt) {
    if (const auto done = daCompiled_.find(id); done != daCompiled_.end()) return *done->second;
    const pugi::xml_node node = definition(daTypes_, "DAType", id, usedAt);
    const Compiling compiling(daTypes_.inProgress, id);
    auto type = std::make_unique<StructType>();
    type->id = id;
    NameSet names;
    // Only BDA children become members, in document order, which is the order of the structure's
    // elements.
    for (const pugi::xml_node& child : childrenNamed(node, "BDA")) {
        Member member;
        member.name = required(child, "name");
        names.add(member.name, child, "DAType " + id);
        int height = 1;
        member.type = attributeType(child, height);
        type->height = std::max(type->height, height + 1);
        type->values += member.type.values;
        if (type->values > kMaxValues)
            fail(child, "DAType " + id + " holds more than " + std::to_string(kMaxValues) + " values");
        type->members.push_back(std::move(member));
    }
    if (type->height > kMaxNesting)
        fail(node, "DAType " + id + " is nested deeper than " + std::to_string(kMaxNesting) + " levels");
    return *daCompiled_.emplace(id, std::move(type)).first->second;
}

// height stays 1 for a basic type and becomes the structure's height for a Struct; the caller adds
// one level for the DA or BDA itself.
AttributeType TypeLibrary::attributeType(const pugi::xml_node& node, int& height) {
    AttributeType type;
    const std::string name = node.attribute("name").value();
    const std::string bType = required(node, "bType");
    type.basic = basicType(bType);
    if (type.basic == nullptr) fail(node, "unknown bType " + bType + " of " + name);
    using Kind = BasicType::Kind;
    // An Enum needs an EnumType from the index; enumerations reference nothing, so they need no
    // chain.
    if (type.basic->kind == Kind::Enum) {
        const std::string id = required(node, "type");
        type.enumType = enumType(id);
        if (type.enumType == nullptr) fail(node, "no EnumType " + id);
    } else if (type.basic->kind == Kind::Struct) {
        type.structure = &structType(required(node, "type"), node);
        height = type.structure->height;
        type.values = type.structure->values;
    }

    // count is optional: absent leaves 0, a plain attribute, and "0" is accepted with the same
    // meaning; "-1", "x" or "" are refused, as is 10001 above kMaxCount.
    if (const pugi::xml_attribute count = node.attribute("count")) {
        const std::string_view text = count.value();
        long long n = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (text.empty() || error != std::errc() || end != text.data() + text.size() || n < 0)
            fail(node, "count \"" + std::string(text) + "\" of " + name + " is no number");
        if (n > kMaxCount)
            fail(node,
                 "count " + std::string(text) + " of " + name + " exceeds the cap of " + std::to_string(kMaxCount));
        type.count = static_cast<int>(n);
    }
    // Example: a DAType of 3 leaf values with count 10 holds 30; a basic attribute with count 10
    // holds 10.
    if (type.count > 0) type.values = saturatingProduct(type.values, static_cast<std::size_t>(type.count));
    if (type.values > kMaxValues) fail(node, name + " holds more than " + std::to_string(kMaxValues) + " values");

    // The element's value and type, then as many as count says.
    MmsValuePtr element;
    mms::TypeSpecification elementSpec;
    if (type.structure != nullptr) {
        // A plain structure keeps no initial value or spec: it is the one case isLeaf reports
        // false, and instances expand it themselves.
        if (type.count == 0) return type;  // instances build the structure member by member
        element = structureValue(*type.structure);
        elementSpec = structureSpec(*type.structure);
    } else {
        elementSpec = typeOf(*type.basic, type.enumType);
        // A Val, when present, gives the leaf's initial value and must parse for its basic type;
        // without one the basic type's default is used.
        if (const pugi::xml_node val = firstChild(node, "Val")) {
            std::string reason;
            element = parseValue(*type.basic, type.enumType, val.text().get(), reason);
            if (!element) fail(val, "Val of " + name + ": " + reason);
        } else {
            element = defaultValue(*type.basic);
        }
    }
    if (type.count == 0) {
        type.initial = std::move(element);
        type.spec = std::move(elementSpec);
        return type;
    }
    // Arrays are built here once, so the templates' arrays together share the model's cap.
    arrayValues_ += type.values;
    if (arrayValues_ > kMaxValues)
        fail(node, "the templates' arrays hold more than " + std::to_string(kMaxValues) + " values");
    type.initial.reset(MmsValue_createEmptyArray(type.count));
    // The element is built once and each array slot gets its own clone; the spec becomes an array
    // of count elements of the element's spec.
    for (int i = 0; i < type.count; ++i) MmsValue_setElement(type.initial.get(), i, MmsValue_clone(element.get()));
    type.spec.type = MMS_ARRAY;
    type.spec.size = type.count;
    type.spec.elements.push_back(std::move(elementSpec));
    return type;
}

}  // namespace relvaro::scl::detail
