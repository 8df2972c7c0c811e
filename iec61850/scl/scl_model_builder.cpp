/*
 * Turns the Server element of one IED into an IedModel. build first sizes the whole model from the
 * node types, then walks each LDevice and its LN0 / LN elements. Every attribute of every data
 * object comes from the type library, set to its type's initial value or to a DAI Val collected
 * from that node's DOI / SDI / DAI tree. Data sets and report control blocks are added only after
 * every device is placed, using domains_ and nodes_ filled on the way. Any fault calls fail at the
 * element that caused it.
 */
#include "iec61850/scl/scl_model_builder.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "iec61850/model/control_blocks.h"
#include "iec61850/scl/scl_xml.h"

namespace relvaro::scl::detail {

namespace {

using mms::MmsValuePtr;
using model::IedModel;
using Node = IedModel::Node;

// Instance suffixes are printed with "%02u", so 99 is the largest count that keeps every suffix
// two digits.
constexpr int kMaxReportInstances = 99;  // RptEnabled max: two-digit instance numbers

// MMS item names separate levels with '$' where SCL uses '.', e.g. "Pos.stVal" becomes
// "Pos$stVal".
std::string dotsToDollars(std::string text) {
    std::replace(text.begin(), text.end(), '.', '$');
    return text;
}

// Only the exact texts "true" and "1" count as set; any other present value, such as "TRUE" or
// "yes", gives false rather than otherwise.
bool flag(const pugi::xml_node& node, const char* attribute, bool otherwise = false) {
    const pugi::xml_attribute found = node.attribute(attribute);
    if (!found) return otherwise;
    const std::string_view value = found.value();
    return value == "true" || value == "1";
}

// The whole text must be one decimal number that fits 32 bits: "12x", "-1", "" and 5000000000 all
// fail. The quoted text is cut to 32 characters.
std::uint32_t number(const pugi::xml_node& node, const char* attribute, std::uint32_t otherwise) {
    const pugi::xml_attribute found = node.attribute(attribute);
    if (!found) return otherwise;
    const std::string_view text = found.value();
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        fail(node, std::string(attribute) + " \"" + std::string(text.substr(0, 32)) + "\" is no unsigned number");
    return value;
}

// The bits named by attributes of one element that are set, e.g. TrgOps dchg="true".
std::vector<int> flagBits(const pugi::xml_node& element, std::initializer_list<std::pair<const char*, int>> bits) {
    // Bits come out in the order of the list, not of the file. For TrgOps dchg="true" gi="1" the
    // result is {1, 5}. A null element has no attributes, so it gives an empty list.
    std::vector<int> set;
    for (const auto& [attribute, bit] : bits)
        if (flag(element, attribute)) set.push_back(bit);
    return set;
}

// prefix + lnClass + inst of an LN, or of the node an FCDA names.
std::string logicalNodeName(const pugi::xml_node& element, const char* lnClassAttribute, const char* instAttribute) {
    // prefix and inst may be absent and then add nothing; only the class is required. prefix "Q0",
    // lnClass "XCBR", inst "1" gives "Q0XCBR1".
    return element.attribute("prefix").value() + required(element, lnClassAttribute) +
           element.attribute(instAttribute).value();
}

}  // namespace

// model and types are held by reference and must outlive the builder.
ModelBuilder::ModelBuilder(IedModel& model, TypeLibrary& types, std::string iedName)
    : model_(model), types_(types), iedName_(std::move(iedName)) {}

// values_ is reset because logicalNode counts each node again while building. Data sets come after
// every device so that an FCDA can name a node in any LDevice. Report controls come last because
// they look up those data sets.
void ModelBuilder::build(const pugi::xml_node& server) {
    countValues(server);
    values_ = 0;
    for (const pugi::xml_node& device : childrenNamed(server, "LDevice")) logicalDevice(device);
    for (const PlacedNode& ln : nodes_) dataSets(ln);
    for (const PlacedNode& ln : nodes_) reportControls(ln);
}

// The running total is checked after each addition, so the element that pushes it past kMaxValues
// is the one reported.
void ModelBuilder::count(std::size_t values, const pugi::xml_node& at) {
    values_ += values;
    if (values_ > kMaxValues) fail(at, "the model holds more than " + std::to_string(kMaxValues) + " values");
}

// The size of the whole model from its nodes' types before anything is built: a file far beyond
// the cap is refused at the node that crosses it, at the cost of reading the file once.
void ModelBuilder::countValues(const pugi::xml_node& server) {
    // Walks the same LDevice / LN0 / LN children that logicalDevice builds, so both passes reach
    // the same total.
    for (const pugi::xml_node& device : childrenNamed(server, "LDevice"))
        for (const pugi::xml_node& child : device.children())
            if (named(child, "LN0") || named(child, "LN"))
                count(types_.logicalNodeType(required(child, "lnType"), child).values, child);
}

// The domain is ldName, or the IED name plus inst when ldName is absent: IED "IED1" with inst
// "LD0" gives "IED1LD0".
void ModelBuilder::logicalDevice(const pugi::xml_node& element) {
    const std::string inst = required(element, "inst");
    const std::string ldName = element.attribute("ldName").value();
    const std::string domain = ldName.empty() ? iedName_ + inst : ldName;
    checkName(domain, element);
    // domains_ is keyed by inst so that an FCDA's ldInst can find its domain later.
    if (!domains_.emplace(inst, domain).second) fail(element, "duplicate LDevice " + shortened(inst));
    // Distinct insts can still meet on one domain, e.g. inst "LD0" in IED "A" and another LDevice
    // whose ldName is "ALD0".
    if (!domainNames_.insert(domain).second) fail(element, "duplicate logical device name " + domain);
    Node& device = model_.logicalDevice(domain);
    // LN names are checked per device, before each node is built.
    std::set<std::string> names;
    for (const pugi::xml_node& child : element.children()) {
        if (!named(child, "LN0") && !named(child, "LN")) continue;
        const std::string name = logicalNodeName(child, "lnClass", "inst");
        if (!names.insert(name).second) fail(child, "duplicate logical node " + name + " in " + domain);
        logicalNode(device, domain, child);
    }
}

// depth: the DOI / SDI levels above element's children. No deeper than the types may nest, so
// that neither the recursion nor the keys grow with what a file holds.
void ModelBuilder::collectOverrides(const pugi::xml_node& element, const std::string& prefix, int depth,
                                    Overrides& out) {
    // Keys join names with '.', e.g. DOI "Pos", then SDI "origin", then DAI "orCat" gives
    // "Pos.origin.orCat". They are matched against the attribute paths that dataObject and
    // attribute build.
    for (const pugi::xml_node& child : element.children()) {
        const bool inner = named(child, "DOI") || named(child, "SDI");
        if (!inner && !named(child, "DAI")) continue;
        std::string key = prefix + required(child, "name");
        if (inner) {
            // The check comes before the recursion, so a file that nests too deeply fails before
            // the stack grows past kMaxNesting calls.
            if (depth > kMaxNesting)
                fail(child, std::string(localName(child)) + " " + shortened(key) + " is nested deeper than " +
                                std::to_string(kMaxNesting) + " levels");
            collectOverrides(child, key + '.', depth + 1, out);
            continue;
        }
        const pugi::xml_node val = firstChild(child, "Val");
        if (!val) continue;  // a DAI may only describe
        // The ix text goes into the key as it stands, e.g. "x[2]". leafValue checks it as a number
        // and against the array's length.
        if (const pugi::xml_attribute ix = child.attribute("ix")) key += '[' + std::string(ix.value()) + ']';
        // The same path may be set only once per logical node.
        if (!out.emplace(key, Override{child, val}).second) fail(child, "duplicate DAI " + shortened(key));
    }
}

// Overrides are gathered for this node only. The walk of its data objects marks each one it
// consumes, and any left unmarked names a path the node's type does not have.
void ModelBuilder::logicalNode(Node& device, const std::string& domain, const pugi::xml_node& element) {
    const std::string name = logicalNodeName(element, "lnClass", "inst");
    checkName(name, element);
    const LogicalNodeType& type = types_.logicalNodeType(required(element, "lnType"), element);
    count(type.values, element);
    Overrides overrides;
    collectOverrides(element, "", 0, overrides);

    Node& ln = model_.logicalNode(device, name);
    for (const auto& [objectName, objectType] : type.dataObjects)
        dataObject(ln.dataObject(objectName), *objectType, objectName, overrides);
    // The map's order is arbitrary, so the unused DAI with the lowest source offset is picked. The
    // error then cites the first such DAI in the file.
    const Overrides::value_type* unused = nullptr;  // the first in the file
    for (const auto& entry : overrides)
        if (!entry.second.used && (!unused || entry.second.dai.offset_debug() < unused->second.dai.offset_debug()))
            unused = &entry;
    if (unused)
        fail(unused->second.dai,
             "DAI " + shortened(unused->first) + " names no attribute of LNodeType " + shortened(type.id));
    // dataSets and reportControls later reach this node through the pointer and element kept here.
    nodes_.push_back({domain, name, &ln, element});
}

// Paths grow from the data object's name, e.g. "Pos" to "Pos.stVal", matching the override keys. A
// sub-object recurses into its own node.
void ModelBuilder::dataObject(Node& node, const DataObjectType& type, const std::string& path, Overrides& overrides) {
    for (const DataObjectChild& child : type.children) {
        const std::string childPath = path + '.' + child.name;
        if (child.subObject != nullptr)
            dataObject(node.dataObject(child.name), *child.subObject, childPath, overrides);
        else
            attribute(node, child.name, child.fc, child.writable, child.attribute, childPath, overrides);
    }
}

// A structured attribute becomes an inner node. Every member inherits the parent's fc and
// writable, and its path gets the member name, e.g. "Pos.origin.orCat".
void ModelBuilder::attribute(Node& parent, const std::string& name, FunctionalConstraint fc, bool writable,
                             const AttributeType& type, const std::string& path, Overrides& overrides) {
    if (!type.isLeaf()) {
        Node& structure = parent.attribute(name, fc);
        for (const Member& member : type.structure->members)
            attribute(structure, member.name, fc, writable, member.type, path + '.' + member.name, overrides);
        return;
    }
    parent.attribute(name, fc, leafValue(type, path, overrides), writable).declareType(type.spec);
}

// A leaf's value: its type's, or what a DAI sets (without ix: every element of an array).
MmsValuePtr ModelBuilder::leafValue(const AttributeType& type, const std::string& path, Overrides& overrides) {
    // Starts from a copy of the type's initial value, so each leaf owns its own value.
    MmsValuePtr value(MmsValue_clone(type.initial.get()));
    const auto parse = [&](Override& override) {
        // Marking comes first, so a consumed override is never reported as unused by logicalNode.
        override.used = true;
        std::string reason;
        MmsValuePtr parsed;
        if (type.structure == nullptr)
            parsed = parseValue(*type.basic, type.enumType, override.val.text().get(), reason);
        else
            reason = "a structure takes no Val";
        if (!parsed) fail(override.val, "Val of " + shortened(path) + ": " + reason);
        return parsed;
    };
    // With no overrides left in the node, the type's initial value stands.
    if (overrides.empty()) return value;
    // For an array, a Val without ix fills every element: count 3 with Val "5" gives three 5s.
    if (const auto found = overrides.find(path); found != overrides.end()) {
        MmsValuePtr parsed = parse(found->second);
        if (type.count == 0) {
            value = std::move(parsed);
        } else {  // a Val without ix sets every element
            for (int i = 0; i < type.count; ++i) MmsValue_setElement(value.get(), i, MmsValue_clone(parsed.get()));
        }
    }
    // Indexed keys are applied after the whole-array Val, so "x[1]" wins over "x" whatever the
    // map's order. The checks skip keys such as "xy[1]" (no '[' right after the path) and "x[]"
    // (too short). The ix text sits between the '[' and the closing ']' that collectOverrides
    // appended.
    if (type.count > 0) {
        for (auto& [key, override] : overrides) {
            if (key.size() <= path.size() + 2 || key.compare(0, path.size(), path) != 0 || key[path.size()] != '[')
                continue;
            const std::string_view ix(key.c_str() + path.size() + 1, key.size() - path.size() - 2);
            int index = -1;
            const auto [end, error] = std::from_chars(ix.data(), ix.data() + ix.size(), index);
            // "a", "-1" or "3" for an array of 3 elements all fail here.
            if (error != std::errc() || end != ix.data() + ix.size() || index < 0 || index >= type.count)
                fail(override.dai, "ix " + shortened(ix, 16) + " of " + shortened(path) + " is outside its " +
                                       std::to_string(type.count) + " elements");
            MmsValue_setElement(value.get(), index, parse(override).release());
        }
    }
    return value;
}

// FCDAs are resolved against the finished model. prefix "", lnClass "XCBR", lnInst "1", fc "ST",
// doName "Pos", daName "stVal" gives item "XCBR1$ST$Pos$stVal" in the domain of ldInst. The set is
// registered in this node's domain as "<LN>$<name>", e.g. "LLN0$Events".
void ModelBuilder::dataSets(const PlacedNode& ln) {
    std::set<std::string> names;
    for (const pugi::xml_node& set : childrenNamed(ln.element, "DataSet")) {
        const std::string name = required(set, "name");
        checkName(name, set);
        if (!names.insert(name).second) fail(set, "duplicate DataSet " + name);
        std::vector<mms::ObjectName> members;
        for (const pugi::xml_node& fcda : childrenNamed(set, "FCDA")) {
            const std::string ldInst = required(fcda, "ldInst");
            const auto domain = domains_.find(ldInst);
            if (domain == domains_.end()) fail(fcda, "FCDA names no LDevice " + ldInst);
            std::string item = logicalNodeName(fcda, "lnClass", "lnInst") + '$' + required(fcda, "fc") + '$' +
                               dotsToDollars(required(fcda, "doName"));
            if (const std::string daName = fcda.attribute("daName").value(); !daName.empty())
                item += '$' + dotsToDollars(daName);
            if (!model_.typeOf(domain->second, item))
                fail(fcda, "FCDA names nothing the model serves: " + domain->second + '/' + item);
            members.push_back({domain->second, item});
        }
        model_.addDataSet(ln.domain, ln.name + '$' + name, std::move(members));
    }
}

void ModelBuilder::reportControls(const PlacedNode& ln) {
    for (const pugi::xml_node& control : childrenNamed(ln.element, "ReportControl")) {
        const std::string name = required(control, "name");
        // datSet may be absent; then the block has no data set.
        const std::string dataSet = control.attribute("datSet").value();
        if (!dataSet.empty() && !model_.findDataSet(ln.domain, ln.name + '$' + dataSet))
            fail(control, "ReportControl " + name + ": no DataSet " + dataSet + " in " + ln.name);
        const bool buffered = flag(control, "buffered");
        const pugi::xml_node enabled = firstChild(control, "RptEnabled");
        const bool counted = enabled && enabled.attribute("max");
        // Without RptEnabled, or without its max, there is one instance. A null enabled is
        // therefore never passed to fail.
        const std::uint32_t instances = counted ? number(enabled, "max", 1) : 1;
        if (instances < 1 || instances > kMaxReportInstances)
            fail(enabled, "RptEnabled max " + std::to_string(instances) + " is outside 1 to " +
                              std::to_string(kMaxReportInstances));
        // Without a max there is one instance, under the block's own name unless told to index it.
        const bool indexed = flag(control, "indexed", counted);
        model::ReportControlSettings settings;
        // The full reference, e.g. "IED1LD0/LLN0$Events".
        settings.dataSet = dataSet.empty() ? "" : ln.domain + '/' + ln.name + '$' + dataSet;
        // When absent: confRev 1, bufTime 0, intgPd 0.
        settings.confRev = number(control, "confRev", 1);
        settings.bufTime = number(control, "bufTime", 0);
        settings.intgPd = number(control, "intgPd", 0);
        settings.optFlds = flagBits(firstChild(control, "OptFields"), {{"seqNum", 1},
                                                                       {"timeStamp", 2},
                                                                       {"reasonCode", 3},
                                                                       {"dataSet", 4},
                                                                       {"dataRef", 5},
                                                                       {"bufOvfl", 6},
                                                                       {"entryID", 7},
                                                                       {"configRef", 8},
                                                                       {"segmentation", 9}});
        settings.trgOps =
            flagBits(firstChild(control, "TrgOps"), {{"dchg", 1}, {"qchg", 2}, {"dupd", 3}, {"period", 4}, {"gi", 5}});
        const std::string rptId = control.attribute("rptID").value();
        // Name "brcb" with max 3 gives "brcb01" to "brcb03". With no max and indexed="true" it
        // gives "brcb01". With neither it gives "brcb". The settings are shared by every instance,
        // and only rptId changes.
        for (std::uint32_t i = 1; i <= instances; ++i) {
            char suffix[4];
            std::snprintf(suffix, sizeof suffix, "%02u", static_cast<unsigned>(i));
            const std::string instance = indexed || instances > 1 ? name + suffix : name;
            checkName(instance, control);
            // Without an rptID, reports are identified by the block's reference.
            settings.rptId =
                rptId.empty() ? ln.domain + '/' + ln.name + (buffered ? "$BR$" : "$RP$") + instance : rptId;
            // An invalid_argument from adding the block is reported as a name already taken in
            // this node.
            try {
                model::addReportControlBlock(*ln.node, instance, buffered, settings);
            } catch (const std::invalid_argument&) {
                fail(control, "ReportControl " + instance + ": the name is taken in " + ln.name);
            }
        }
    }
}

}  // namespace relvaro::scl::detail
