/*
 * Turns a served IedModel into SCL text: a Header, a Communication section when an IP address is
 * given, one IED with one access point whose server holds every logical device, and
 * DataTypeTemplates. Writer walks devices, then logical nodes, writing each node's data sets,
 * report controls and configured values. Meanwhile TypeTemplates derives an LNodeType, DOType or
 * DAType from each node's structure and reuses the id of any identical type already entered. Types
 * are only known once the IED is written, so DataTypeTemplates is appended after writeIed. Node
 * names are split back into prefix, class and instance, and common data classes are guessed from
 * attributes.
 */
#include "iec61850/scl/scl_writer.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "iec61850/common/functional_constraints.h"
#include "iec61850/scl/model_parts.h"
#include "iec61850/scl/model_text.h"

namespace relvaro::scl {

namespace {

using model::IedModel;
using Node = IedModel::Node;
using mms::TypeSpecification;

constexpr const char* kSclNamespace = "http://www.iec.ch/61850/2003/SCL";

// --- names ------------------------------------------------------------------------------

struct LogicalNodeName {
    std::string prefix;
    std::string lnClass;
    std::string inst;
};

// "Q0XCBR12" -> Q0 / XCBR / 12: the instance is the trailing digits, the class the four
// characters before them, the prefix the rest.
LogicalNodeName splitLogicalNodeName(const std::string& name) {
    // LLN0 ends in a digit, so without this it would split into class LLN and instance 0.
    if (name == "LLN0") return {"", "LLN0", ""};
    // digits ends just before the trailing run of digits; earlier digits, such as the 0 of Q0,
    // stay in the prefix.
    std::size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
    // Fewer than four characters before the digits: all of them form the class and there is no
    // prefix, e.g. "AB7" gives AB / 7.
    if (digits < 4) return {"", name.substr(0, digits), name.substr(digits)};
    // Example: "Q0XCBR12" has digits 6, so prefix Q0, class XCBR, instance 12.
    return {name.substr(0, digits - 4), name.substr(digits - 4, 4), name.substr(digits)};
}

// --- types ------------------------------------------------------------------------------

std::string stringType(const char* base, int size, std::initializer_list<int> sizes) {
    // A negative size marks a variable length; its magnitude picks the smallest listed size that
    // holds it, else the largest. Example: -100 among 32, 64, 65, 129, 255 gives VisString129, and
    // 300 gives VisString255.
    const int bound = size < 0 ? -size : size;
    for (int candidate : sizes)
        if (bound <= candidate) return base + std::to_string(candidate);
    return base + std::to_string(*(sizes.end() - 1));
}

// The SCL basic type serving this MMS type; name tells apart the two-bit strings.
std::string basicType(const TypeSpecification& type, const std::string& name) {
    switch (type.type) {
        case MMS_BOOLEAN: return "BOOLEAN";
        case MMS_INTEGER:
            // Widths up to 8, 16 and 32 give INT8, INT16 and INT32, anything wider INT64; unsigned
            // widths above 16 all map to INT32U.
            return type.size <= 8 ? "INT8" : type.size <= 16 ? "INT16" : type.size <= 32 ? "INT32" : "INT64";
        case MMS_UNSIGNED: return type.size <= 8 ? "INT8U" : type.size <= 16 ? "INT16U" : "INT32U";
        // A 64-bit width or an 11-bit exponent means double precision; everything else is FLOAT32.
        case MMS_FLOAT: return type.size == 64 || type.exponentWidth == 11 ? "FLOAT64" : "FLOAT32";
        case MMS_VISIBLE_STRING: return stringType("VisString", type.size, {32, 64, 65, 129, 255});
        case MMS_STRING: return "Unicode255";
        // Only an 8-octet string is taken as EntryID; any other length is written as Octet64.
        case MMS_OCTET_STRING: return type.size == 8 ? "EntryID" : "Octet64";
        case MMS_UTC_TIME: return "Timestamp";
        case MMS_BINARY_TIME: return "EntryTime";
        case MMS_BIT_STRING:
            switch (type.size < 0 ? -type.size : type.size) {  // fixed or variable: peers serve both
                case 13: return "Quality";
                case 6: return "TrgOps";
                case 10: return "OptFlds";
                // Three classes share two bits, so the attribute name decides: Check for Check,
                // Tcmd for ctlVal, Dbpos otherwise.
                case 2: return name == "Check" ? "Check" : name == "ctlVal" ? "Tcmd" : "Dbpos";
                default: return "BitString" + std::to_string(type.size < 0 ? -type.size : type.size);
            }
        // Structures and any other type land here; describe turns Struct into a reference to a
        // DAType.
        default: return "Struct";
    }
}

// Rebuilds a full MMS type from the node tree: a leaf gives its own type, a structured attribute a
// structure of its children in order, each element carrying its node's name so BDAs can be named
// later.
TypeSpecification attributeType(const Node& attribute) {
    if (attribute.isLeaf()) {
        TypeSpecification type = attribute.leafType();
        type.name = attribute.name();
        return type;
    }
    TypeSpecification type;
    type.type = MMS_STRUCTURE;
    type.name = attribute.name();
    for (const auto& child : attribute.children()) type.elements.push_back(attributeType(*child));
    return type;
}

bool hasChild(const Node& object, const char* name) { return object.findChild(name) != nullptr; }

// MMS_DATA_ACCESS_ERROR answers for an absent or structured child, which the stVal switch below
// sends to its default.
MmsType leafTypeOf(const Node& object, const char* name) {
    const Node* child = object.findChild(name);
    return child && child->isLeaf() ? MmsValue_getType(child->value()) : MMS_DATA_ACCESS_ERROR;
}

// Online an object does not tell its common data class; its attributes mostly do.
std::string commonDataClass(const Node& object) {
    // Checks run in order and the first match wins. Example: a boolean stVal with ctlModel gives
    // SPC, a bit-string stVal without it DPS, and an stVal of any other type VSS.
    const bool controllable = hasChild(object, "ctlModel");
    if (hasChild(object, "stVal")) {
        switch (leafTypeOf(object, "stVal")) {
            case MMS_BOOLEAN: return controllable ? "SPC" : "SPS";
            case MMS_BIT_STRING: return controllable ? "DPC" : "DPS";
            case MMS_INTEGER: return controllable ? "INC" : "INS";
            default: return "VSS";
        }
    }
    if (hasChild(object, "setMag")) return "ASG";
    if (hasChild(object, "setVal")) return leafTypeOf(object, "setVal") == MMS_BOOLEAN ? "SPG" : "ING";
    if (hasChild(object, "general")) return hasChild(object, "dirGeneral") ? "ACD" : "ACT";
    if (hasChild(object, "actVal")) return "BCR";
    if (hasChild(object, "mag")) return "MV";
    if (hasChild(object, "cVal")) return "CMV";
    if (hasChild(object, "phsAB")) return "DEL";
    // phsA together with harmonics means HWYE; phsAHar alone also gives HWYE.
    if (hasChild(object, "phsA")) return hasChild(object, "phsAHar") ? "HWYE" : "WYE";
    if (hasChild(object, "phsAHar")) return "HWYE";
    if (hasChild(object, "c1")) return "SEQ";
    if (hasChild(object, "vendor")) return hasChild(object, "serNum") ? "DPL" : "LPL";
    return "SPS";  // the plainest class; nothing above matched
}

// The DataTypeTemplates: each distinct type once, found again by its content.
class TypeTemplates {
public:
    // Builds the candidate type in a scratch document, then enter returns the id of an identical
    // one or stores this one. Each DO's type is entered before the LN's, so nested types precede
    // those naming them. Report control blocks are left out; they become ReportControl elements
    // instead.
    std::string logicalNodeType(const Node& ln, const std::string& lnClass) {
        pugi::xml_document holder;
        pugi::xml_node type = holder.append_child("LNodeType");
        type.append_attribute("lnClass") = lnClass.c_str();
        for (const auto& object : ln.children()) {
            if (isReportControl(*object)) continue;
            pugi::xml_node element = type.append_child("DO");
            element.append_attribute("name") = object->name().c_str();
            element.append_attribute("type") = dataObjectType(*object).c_str();
        }
        return enter(lnodeTypes_, type, "LN_" + lnClass);
    }

    void appendTo(pugi::xml_node templates) const {
        // Writes all LNodeTypes, then DOTypes, then DATypes, each kind in the order its types were
        // first entered.
        for (const auto* kind : {&lnodeTypes_, &doTypes_, &daTypes_})
            for (const auto& definition : kind->definitions) templates.append_copy(definition.first_child());
    }

private:
    struct Kind {
        std::deque<pugi::xml_document> definitions;  // each holds one type element (deque: they never move)
        // Maps a type's printed content, without its id, to the id it was given.
        std::map<std::string, std::string> idByKey;
    };

    // SDOs recurse into their own DOType; every other child is a DA with its fc name and a type
    // derived from its node tree. The id's base joins the guessed class and object name, e.g.
    // DO_SPS_Beh.
    std::string dataObjectType(const Node& object) {
        pugi::xml_document holder;
        pugi::xml_node type = holder.append_child("DOType");
        const std::string cdc = commonDataClass(object);
        type.append_attribute("cdc") = cdc.c_str();
        for (const auto& child : object.children()) {
            if (child->kind() == Node::Kind::DataObject) {
                pugi::xml_node element = type.append_child("SDO");
                element.append_attribute("name") = child->name().c_str();
                element.append_attribute("type") = dataObjectType(*child).c_str();
                continue;
            }
            pugi::xml_node element = type.append_child("DA");
            element.append_attribute("name") = child->name().c_str();
            element.append_attribute("fc") = std::string(common::fcName(child->fc())).c_str();
            describe(element, attributeType(*child));
        }
        return enter(doTypes_, type, "DO_" + cdc + "_" + object.name());
    }

    // bType, type and count of a DA or BDA.
    void describe(pugi::xml_node element, const TypeSpecification& type) {
        const TypeSpecification* described = &type;
        // An array writes count and describes its element type instead; an array spec without an
        // element is described as it is.
        if (type.type == MMS_ARRAY && !type.elements.empty()) {
            element.append_attribute("count") = type.size;
            described = &type.elements.front();
        }
        // The name passed is the attribute's own, since element specs may be unnamed; it tells the
        // two-bit strings apart and bases the DAType id.
        const std::string bType = basicType(*described, type.name);
        element.append_attribute("bType") = bType.c_str();
        if (bType == "Struct") element.append_attribute("type") = attributeStructType(*described, type.name).c_str();
    }

    std::string attributeStructType(const TypeSpecification& structure, const std::string& nameHint) {
        pugi::xml_document holder;
        pugi::xml_node type = holder.append_child("DAType");
        for (std::size_t i = 0; i < structure.elements.size(); ++i) {
            TypeSpecification component = structure.elements[i];
            // Example: an unnamed second component becomes BDA e2.
            if (component.name.empty())
                component.name = "e" + std::to_string(i + 1);  // components of array elements may be unnamed
            pugi::xml_node element = type.append_child("BDA");
            element.append_attribute("name") = component.name.c_str();
            describe(element, component);
        }
        return enter(daTypes_, type, "DA_" + nameHint);
    }

    // The id of a type of this content: the one given before, or a new one from the base.
    std::string enter(Kind& kind, pugi::xml_node type, const std::string& base) {
        // The key is the type printed unformatted and before its id is added, so types with
        // identical content share one id whatever base they were given.
        std::ostringstream text;
        type.print(text, "", pugi::format_raw);
        const std::string key = text.str();
        if (const auto found = kind.idByKey.find(key); found != kind.idByKey.end()) return found->second;
        std::string id = base;
        // used_ spans every kind, so ids stay unique across LNodeType, DOType and DAType. Example:
        // a second, different DO_SPS_Beh becomes DO_SPS_Beh_2, a third DO_SPS_Beh_3.
        for (int n = 2; used_.count(id) != 0; ++n) id = base + "_" + std::to_string(n);
        used_.insert(id);
        kind.idByKey.emplace(key, id);
        pugi::xml_node copy = kind.definitions.emplace_back().append_copy(type);
        // Only the stored copy gets the id, as its first attribute; the scratch element passed in
        // is left as it was.
        copy.prepend_attribute("id") = id.c_str();
        return id;
    }

    Kind lnodeTypes_;
    Kind doTypes_;
    Kind daTypes_;
    std::set<std::string> used_;  // ids of every kind
};

// --- instance parts ---------------------------------------------------------------------

const MmsValue* settingValue(const Node& block, const char* name) {
    // Absent or structured settings give null; the callers then fall back to 0, empty text or
    // false.
    const Node* child = block.findChild(name);
    return child && child->isLeaf() ? child->value() : nullptr;
}

// A bit reads false unless the value is a bit string long enough to hold index and that bit is
// set, so a missing setting clears every option.
bool bit(const MmsValue* bits, int index) {
    return bits && MmsValue_getType(bits) == MMS_BIT_STRING && index < MmsValue_getBitStringSize(bits) &&
           MmsValue_getBitStringBit(bits, index);
}

// Signed or unsigned settings are read as uint32; any other type, or an absent setting, gives 0.
std::uint32_t unsignedSetting(const Node& block, const char* name) {
    const MmsValue* value = settingValue(block, name);
    return value && (MmsValue_getType(value) == MMS_UNSIGNED || MmsValue_getType(value) == MMS_INTEGER)
               ? MmsValue_toUint32(value)
               : 0;
}

// Only a visible string is read; anything else gives empty text.
std::string textSetting(const Node& block, const char* name) {
    const MmsValue* value = settingValue(block, name);
    return value && MmsValue_getType(value) == MMS_VISIBLE_STRING ? MmsValue_toString(value) : "";
}

// Instances of one block are named base01, base02, ...: one ReportControl with RptEnabled max.
struct ReportGroup {
    std::string name;
    // The block whose settings are written for the whole group.
    const Node* first;
    int instances;
    // False for a block written alone under its own name, which is then marked indexed="false".
    bool indexed;
};

std::vector<ReportGroup> reportGroups(const Node& ln) {
    std::vector<const Node*> blocks;
    for (const auto& object : ln.children())
        if (isReportControl(*object)) blocks.push_back(object.get());
    std::vector<ReportGroup> groups;
    std::vector<bool> taken(blocks.size(), false);
    // The last two characters as a number when both are digits and the name is longer than two,
    // else 0. Example: brcb01 gives 1, rcb7 gives 0.
    const auto indexOf = [](const std::string& name) {
        const bool numbered = name.size() > 2 && std::isdigit(static_cast<unsigned char>(name[name.size() - 1])) &&
                              std::isdigit(static_cast<unsigned char>(name[name.size() - 2]));
        return numbered ? std::stoi(name.substr(name.size() - 2)) : 0;
    };
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (taken[i]) continue;
        const std::string& name = blocks[i]->name();
        // Only a block ending in 01 starts a group; any other block not yet taken is written alone
        // under its full name.
        if (indexOf(name) != 1) {
            groups.push_back({name, blocks[i], 1, false});
            continue;
        }
        const std::string base = name.substr(0, name.size() - 2);
        int count = 1;
        taken[i] = true;
        // A block joins when it has the same base, the same length, the same buffered kind and the
        // number after the current count; passes repeat while one joined. Example with urcb01,
        // urcb03, urcb02 in that order: the first pass takes urcb02, the second urcb03, the third
        // none, giving urcb with 3 instances.
        for (bool grew = true; grew;) {
            grew = false;
            for (std::size_t j = 0; j < blocks.size(); ++j)
                if (!taken[j] && blocks[j]->name().substr(0, base.size()) == base &&
                    blocks[j]->name().size() == base.size() + 2 && indexOf(blocks[j]->name()) == count + 1 &&
                    isBufferedReportControl(*blocks[j]) == isBufferedReportControl(*blocks[i])) {
                    taken[j] = true;
                    ++count;
                    grew = true;
                }
        }
        groups.push_back({base, blocks[i], count, true});
    }
    return groups;
}

// lnReference: "LD/LN".
void writeReportControl(pugi::xml_node parent, const ReportGroup& group, const std::string& lnReference) {
    const Node& block = *group.first;
    pugi::xml_node element = parent.append_child("ReportControl");
    element.append_attribute("name") = group.name.c_str();
    // An RptID that names the block itself is left out: each instance then names itself again.
    const std::string rptId = textSetting(block, "RptID");
    // Example: buffered block brcb01 of LD0/LLN0 gives LD0/LLN0$BR$brcb01; an RptID equal to that
    // is omitted.
    const std::string ownReference = lnReference + (isBufferedReportControl(block) ? "$BR$" : "$RP$") + block.name();
    if (rptId != ownReference) element.append_attribute("rptID") = rptId.c_str();
    const std::string dataSet = textSetting(block, "DatSet");
    // Keeps the text after the last $, the data set's name within its LN: LD0/LLN0$ds1 gives ds1;
    // text without $ is kept whole, since npos + 1 wraps to 0.
    if (!dataSet.empty()) element.append_attribute("datSet") = dataSet.substr(dataSet.rfind('$') + 1).c_str();
    element.append_attribute("confRev") = unsignedSetting(block, "ConfRev");
    element.append_attribute("buffered") = isBufferedReportControl(block);
    element.append_attribute("bufTime") = unsignedSetting(block, "BufTm");
    element.append_attribute("intgPd") = unsignedSetting(block, "IntgPd");
    // Grouped blocks keep the default of indexed; only a lone block states false.
    if (!group.indexed) element.append_attribute("indexed") = false;

    const MmsValue* trgOps = settingValue(block, "TrgOps");
    pugi::xml_node triggers = element.append_child("TrgOps");
    // Bit 0 is not read; the options take bits 1 onward in the order listed, so dchg is bit 1 and
    // gi bit 5, and for OptFields seqNum is bit 1 and segmentation bit 9.
    int index = 1;
    for (const char* option : {"dchg", "qchg", "dupd", "period", "gi"})
        triggers.append_attribute(option) = bit(trgOps, index++);

    const MmsValue* optFlds = settingValue(block, "OptFlds");
    pugi::xml_node fields = element.append_child("OptFields");
    index = 1;
    for (const char* option :
         {"seqNum", "timeStamp", "reasonCode", "dataSet", "dataRef", "bufOvfl", "entryID", "configRef", "segmentation"})
        fields.append_attribute(option) = bit(optFlds, index++);
    // max is the number of instances the group gathered, 1 for a lone block.
    element.append_child("RptEnabled").append_attribute("max") = group.instances;
}

// Only these types get a Val text; a leaf of any other type produces no DAI.
bool hasValText(const MmsValue& value) {
    switch (MmsValue_getType(&value)) {
        case MMS_BOOLEAN:
        case MMS_INTEGER:
        case MMS_UNSIGNED:
        case MMS_FLOAT:
        case MMS_VISIBLE_STRING:
        case MMS_STRING: return true;
        default: return false;
    }
}

bool writesValue(const Node& attribute) {
    const FunctionalConstraint fc = attribute.fc();
    // Only leaves of configuration FCs or EX with such a type are written, so status, measured and
    // structured values never appear as DAI.
    return (isConfigurationFc(fc) || fc == IEC61850_FC_EX) && attribute.isLeaf() && hasValText(*attribute.value());
}

// DOI / SDI / DAI of the configured values below node; false when there are none.
bool writeInstanceValues(pugi::xml_node element, const Node& node) {
    bool any = false;
    for (const auto& child : node.children()) {
        if (child->isLeaf()) {
            if (!writesValue(*child)) continue;
            pugi::xml_node dai = element.append_child("DAI");
            dai.append_attribute("name") = child->name().c_str();
            dai.append_child("Val").text() = valueText(*child->value()).c_str();
            any = true;
            continue;
        }
        // The SDI is appended before its content is known and removed when nothing below it was
        // written, so no empty SDI remains.
        pugi::xml_node sdi = element.append_child("SDI");
        sdi.append_attribute("name") = child->name().c_str();
        if (writeInstanceValues(sdi, *child)) {
            any = true;
        } else {
            element.remove_child(sdi);
        }
    }
    return any;
}

// A data set member's parts: which names are data objects, which attributes.
void writeMember(pugi::xml_node dataSet, const IedModel& model, const mms::ObjectName& member,
                 const std::map<std::string, std::string>& instOfDevice) {
    // An item id reads LN$FC$DO...$DA..., split on $; fewer than two parts writes nothing.
    std::vector<std::string> parts;
    std::stringstream stream(member.itemId);
    for (std::string part; std::getline(stream, part, '$');) parts.push_back(part);
    if (parts.size() < 2) return;
    const LogicalNodeName ln = splitLogicalNodeName(parts[0]);
    pugi::xml_node fcda = dataSet.append_child("FCDA");
    const auto inst = instOfDevice.find(member.domainId);
    // ldInst is the device's inst as written in its LDevice, or the domain name itself when no
    // device has that name.
    fcda.append_attribute("ldInst") = inst != instOfDevice.end() ? inst->second.c_str() : member.domainId.c_str();
    if (!ln.prefix.empty()) fcda.append_attribute("prefix") = ln.prefix.c_str();
    fcda.append_attribute("lnClass") = ln.lnClass.c_str();
    if (!ln.inst.empty()) fcda.append_attribute("lnInst") = ln.inst.c_str();

    const Node* node = nullptr;
    // The walk starts at the LN in the member's device; once the device or a name is not found, it
    // stays null.
    for (const auto& device : model.devices())
        if (device->name() == member.domainId) node = device->findChild(parts[0]);
    std::string doName;
    std::string daName;
    for (std::size_t i = 2; i < parts.size(); ++i) {
        node = node ? node->findChild(parts[i]) : nullptr;
        // The first name after the FC is always the DO; later names extend doName while they
        // resolve to data objects and no DA has started, all others go to daName. Example:
        // MMXU1$MX$A$phsA$cVal$mag$f with phsA an SDO gives doName A.phsA and daName cVal.mag.f.
        const bool object = i == 2 || (node && node->kind() == Node::Kind::DataObject);
        std::string& target = object && daName.empty() ? doName : daName;
        target += (target.empty() ? "" : ".") + parts[i];
    }
    if (!doName.empty()) fcda.append_attribute("doName") = doName.c_str();
    if (!daName.empty()) fcda.append_attribute("daName") = daName.c_str();
    // parts[1] is the functional constraint exactly as written in the item id.
    fcda.append_attribute("fc") = parts[1].c_str();
}

class Writer {
public:
    // model_ and options_ are held by reference, so both must outlive the Writer; writeScl keeps
    // it within one call.
    Writer(const IedModel& model, const SclWriteOptions& options)
        : model_(model),
          options_(options),
          iedName_(options.iedName.empty() ? defaultIedName(model) : options.iedName) {
        for (const auto& device : model.devices()) {
            const std::string& name = device->name();
            // Example: with IED name IED1, device IED1LD0 gets inst LD0; devices named IED1 or
            // Other keep their full names as inst.
            const bool prefixed = name.size() > iedName_.size() && name.compare(0, iedName_.size(), iedName_) == 0;
            instOfDevice_[name] = prefixed ? name.substr(iedName_.size()) : name;
        }
    }

    // The parts are appended in this order; DataTypeTemplates comes last because its types are
    // only entered while writeIed walks the model.
    std::string run() {
        pugi::xml_document document;
        pugi::xml_node declaration = document.append_child(pugi::node_declaration);
        declaration.append_attribute("version") = "1.0";
        declaration.append_attribute("encoding") = "UTF-8";
        pugi::xml_node scl = document.append_child("SCL");
        scl.append_attribute("xmlns") = kSclNamespace;
        scl.append_attribute("version") = "2007";
        scl.append_attribute("revision") = "B";
        pugi::xml_node header = scl.append_child("Header");
        header.append_attribute("id") = iedName_.c_str();
        header.append_attribute("toolID") = "Relvaro";
        header.append_attribute("nameStructure") = "IEDName";
        // Communication is written only when an IP address is given.
        if (!options_.ipAddress.empty()) writeCommunication(scl.append_child("Communication"));
        writeIed(scl.append_child("IED"));
        types_.appendTo(scl.append_child("DataTypeTemplates"));
        std::ostringstream text;
        // Saved as UTF-8 with two-space indentation, below the declaration added above.
        document.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
        return text.str();
    }

private:
    void writeCommunication(pugi::xml_node communication) {
        pugi::xml_node subNetwork = communication.append_child("SubNetwork");
        subNetwork.append_attribute("name") = options_.subNetwork.c_str();
        subNetwork.append_attribute("type") = "8-MMS";
        pugi::xml_node connected = subNetwork.append_child("ConnectedAP");
        connected.append_attribute("iedName") = iedName_.c_str();
        connected.append_attribute("apName") = options_.accessPoint.c_str();
        pugi::xml_node address = connected.append_child("Address").append_child("P");
        address.append_attribute("type") = "IP";
        address.text() = options_.ipAddress.c_str();
    }

    void writeIed(pugi::xml_node ied) {
        ied.append_attribute("name") = iedName_.c_str();
        pugi::xml_node accessPoint = ied.append_child("AccessPoint");
        accessPoint.append_attribute("name") = options_.accessPoint.c_str();
        pugi::xml_node server = accessPoint.append_child("Server");
        // The server is declared without authentication.
        server.append_child("Authentication").append_attribute("none") = true;
        for (const auto& device : model_.devices()) writeDevice(server.append_child("LDevice"), *device);
    }

    void writeDevice(pugi::xml_node element, const Node& device) {
        const std::string& inst = instOfDevice_.at(device.name());
        element.append_attribute("inst") = inst.c_str();
        // ldName is written only when IED name plus inst does not give back the device name.
        // Example: device Other under IED1 has inst Other, and IED1Other differs, so
        // ldName="Other".
        if (iedName_ + inst != device.name()) element.append_attribute("ldName") = device.name().c_str();
        // LN0 comes first in a device.
        for (const auto& ln : device.children())
            if (ln->name() == "LLN0") writeLogicalNode(element.append_child("LN0"), device, *ln);
        for (const auto& ln : device.children())
            if (ln->name() != "LLN0") writeLogicalNode(element.append_child("LN"), device, *ln);
    }

    void writeLogicalNode(pugi::xml_node element, const Node& device, const Node& ln) {
        const LogicalNodeName name = splitLogicalNodeName(ln.name());
        if (!name.prefix.empty()) element.append_attribute("prefix") = name.prefix.c_str();
        element.append_attribute("lnClass") = name.lnClass.c_str();
        element.append_attribute("inst") = name.inst.c_str();
        element.append_attribute("lnType") = types_.logicalNodeType(ln, name.lnClass).c_str();

        // Data sets are stored per device with the LN name and $ before the set name; only this
        // LN's sets are written, without that prefix.
        const std::string prefix = ln.name() + '$';
        for (const std::string& setName : model_.dataSetNames(device.name())) {
            if (setName.compare(0, prefix.size(), prefix) != 0) continue;
            const model::DataSet* set = model_.findDataSet(device.name(), setName);
            if (!set) continue;
            pugi::xml_node dataSet = element.append_child("DataSet");
            dataSet.append_attribute("name") = setName.substr(prefix.size()).c_str();
            for (const auto& member : set->members) writeMember(dataSet, model_, member, instOfDevice_);
        }
        // Within the LN, data sets come first, then report controls, then DOIs.
        for (const ReportGroup& group : reportGroups(ln))
            writeReportControl(element, group, device.name() + '/' + ln.name());
        for (const auto& object : ln.children()) {
            if (isReportControl(*object)) continue;
            pugi::xml_node doi = element.append_child("DOI");
            doi.append_attribute("name") = object->name().c_str();
            // A DOI that would hold no configured value is removed again.
            if (!writeInstanceValues(doi, *object)) element.remove_child(doi);
        }
    }

    const IedModel& model_;
    const SclWriteOptions& options_;
    std::string iedName_;
    std::map<std::string, std::string> instOfDevice_;
    TypeTemplates types_;
};

}  // namespace

// Takes the longest common prefix of all device names, cut so it stays shorter than each name.
// Example: IED1LD0 and IED1CTRL give IED1; a lone device IED1LD0 gives IED1LD. No devices, or no
// common prefix, give IED.
std::string defaultIedName(const model::IedModel& model) {
    const auto& devices = model.devices();
    if (devices.empty()) return "IED";
    std::string prefix = devices.front()->name();
    for (const auto& device : devices) {
        const std::string& name = device->name();
        std::size_t same = 0;
        while (same < prefix.size() && same < name.size() && prefix[same] == name[same]) ++same;
        prefix.resize(same);
        if (prefix.size() >= name.size()) prefix.resize(name.size() - 1);  // the device keeps an instance name
    }
    return prefix.empty() ? "IED" : prefix;
}

// A fresh Writer per call, so type ids are numbered anew for each document.
std::string writeScl(const model::IedModel& model, const SclWriteOptions& options) {
    return Writer(model, options).run();
}

bool writeSclFile(const model::IedModel& model, const std::string& path, const SclWriteOptions& options,
                  std::string& error) {
    // Opened in binary so the text is written byte for byte, truncating any previous content.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = "cannot open " + path + " for writing";
        return false;
    }
    out << writeScl(model, options);
    // Closing flushes the stream; it is checked again so a failed write is reported, not only a
    // failed open.
    out.close();
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace relvaro::scl
