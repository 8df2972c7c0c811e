/*
 * Finds and builds control blocks in an IedModel. blocksOf walks each device's logical nodes and
 * their direct data objects, and keeps those a recogniser accepts, together with their domain and
 * logical node names. Report and log listings use it, while the setting group listing looks only
 * at LLN0.SGCB in each device. The add functions fill a new data object with attributes that all
 * carry the block's FC, and declare types where a value's own type would describe it differently.
 * Returned blocks hold pointers into the model's nodes, so they are valid only while those nodes
 * exist.
 */
#include "iec61850/model/control_blocks.h"

#include <cctype>
#include <stdexcept>

namespace relvaro::model {

namespace {

using Node = IedModel::Node;

// Indices outside 0..size-1 are skipped silently. For example, bits(6, {1, 4, 9}) sets bits 1 and
// 4 only.
MmsValuePtr bits(int size, const std::vector<int>& set) {
    MmsValuePtr value(MmsValue_newBitString(size));
    for (const int bit : set)
        if (bit >= 0 && bit < size) MmsValue_setBitStringBit(value.get(), bit, true);
    return value;
}

MmsValuePtr visible(const std::string& text) { return MmsValuePtr(MmsValue_newVisibleString(text.c_str())); }

// The types peers describe the block's attributes with, where the value alone would say
// otherwise: references up to 129 characters, option bits of variable length, SqNum as wide as
// it counts.
mms::TypeSpecification sized(MmsType kind, int size) {
    mms::TypeSpecification described;
    described.type = kind;
    described.size = size;
    return described;
}

MmsValuePtr unsignedValue(std::uint32_t value) { return MmsValuePtr(MmsValue_newUnsignedFromUint32(value)); }
MmsValuePtr boolean(bool value) { return MmsValuePtr(MmsValue_newBoolean(value)); }

// The unsigned value of an attribute; 0 when it has none of that type.
std::uint32_t unsignedOf(const Node* attribute) {
    // A missing node, a valueless node, or a value of any other type gives 0, so callers cannot
    // tell 0 from absent.
    if (!attribute || !attribute->value()) return 0;
    const MmsType type = MmsValue_getType(attribute->value());
    if (type == MMS_UNSIGNED) return MmsValue_toUint32(attribute->value());
    // A negative integer wraps around, so -1 becomes 4294967295.
    if (type == MMS_INTEGER) return static_cast<std::uint32_t>(MmsValue_toInt32(attribute->value()));
    return 0;
}

// The attribute of that name or of its older spelling (first letter in lower case).
const Node* spelledEither(const Node& dataObject, const std::string& name) {
    // The exact name is tried first. Only if it is missing is the first letter lowered, so
    // "LogEna" falls back to "logEna". The name must not be empty.
    if (const Node* found = dataObject.findChild(name)) return found;
    std::string older = name;
    older[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(older[0])));
    return dataObject.findChild(older);
}

// Only three levels are visited, so data objects nested inside other data objects are never
// recognised. Block must be default-constructible and have domain, logicalNode and node fields.
template <typename Block, typename Recognise>
std::vector<Block> blocksOf(const IedModel& model, Recognise recognise) {
    std::vector<Block> blocks;
    for (const auto& device : model.devices())
        for (const auto& ln : device->children())
            for (const auto& object : ln->children())
                if (recognise(*object)) {
                    Block block;
                    block.domain = device->name();
                    block.logicalNode = ln->name();
                    block.node = object.get();
                    blocks.push_back(std::move(block));
                }
    return blocks;
}

}  // namespace

// --- report control blocks ----------------------------------------------------------------

bool isReportControl(const Node& dataObject) {
    if (dataObject.kind() != Node::Kind::DataObject) return false;
    const Node* rptId = dataObject.findChild("RptID");
    // The RptID's FC decides the kind. An RptID under any FC other than RP or BR does not make a
    // report control block.
    return rptId && (rptId->fc() == IEC61850_FC_RP || rptId->fc() == IEC61850_FC_BR);
}

bool isBufferedReportControl(const Node& dataObject) {
    // The second findChild cannot return null here, because && reaches it only after
    // isReportControl has found RptID.
    return isReportControl(dataObject) && dataObject.findChild("RptID")->fc() == IEC61850_FC_BR;
}

// For example, a buffered block brcb01 in LLN0 gives "LLN0$BR$brcb01".
std::string ReportControlBlock::item() const { return logicalNode + (buffered ? "$BR$" : "$RP$") + name(); }

std::string ReportControlBlock::text(const std::string& attribute) const {
    const Node* found = node->findChild(attribute);
    // Absent, valueless and non-VISIBLE STRING attributes all give "".
    if (!found || !found->value() || MmsValue_getType(found->value()) != MMS_VISIBLE_STRING) return {};
    return MmsValue_toString(found->value());
}

std::vector<ReportControlBlock> reportControlBlocks(const IedModel& model) {
    auto blocks = blocksOf<ReportControlBlock>(model, [](const Node& object) { return isReportControl(object); });
    // blocksOf fills only the location fields, so the kind is set afterwards for each block.
    for (ReportControlBlock& block : blocks) block.buffered = isBufferedReportControl(*block.node);
    return blocks;
}

void addReportControlBlock(Node& logicalNode, const std::string& name, bool buffered,
                           const ReportControlSettings& settings) {
    const FunctionalConstraint fc = buffered ? IEC61850_FC_BR : IEC61850_FC_RP;
    Node& block = logicalNode.dataObject(name);
    // Attributes are writable unless the call passes false; ConfRev, SqNum and TimeofEntry are the
    // read-only ones.
    const auto add = [&](const char* attribute, MmsValuePtr value, bool writable = true) -> Node& {
        return block.attribute(attribute, fc, std::move(value), writable);
    };
    add("RptID", visible(settings.rptId)).declareType(sized(MMS_VISIBLE_STRING, -129));
    add("RptEna", boolean(false));
    // Unbuffered blocks get Resv; only buffered blocks get PurgeBuf, EntryID, TimeofEntry and
    // ResvTms below.
    if (!buffered) add("Resv", boolean(false));
    add("DatSet", visible(settings.dataSet)).declareType(sized(MMS_VISIBLE_STRING, -129));
    add("ConfRev", unsignedValue(settings.confRev), false);
    add("OptFlds", bits(10, settings.optFlds)).declareType(sized(MMS_BIT_STRING, -10));
    add("BufTm", unsignedValue(settings.bufTime));
    // The value is created as a 32-bit unsigned, but its type is declared as 16 bits for buffered
    // blocks and 8 bits for unbuffered ones.
    add("SqNum", unsignedValue(0), false).declareType(sized(MMS_UNSIGNED, buffered ? 16 : 8));
    add("TrgOps", bits(6, settings.trgOps)).declareType(sized(MMS_BIT_STRING, -6));
    add("IntgPd", unsignedValue(settings.intgPd));
    add("GI", boolean(false));
    if (buffered) {
        add("PurgeBuf", boolean(false));
        // EntryID starts as an 8-octet octet string with a maximum of 8.
        add("EntryID", MmsValuePtr(MmsValue_newOctetString(8, 8)));
        add("TimeofEntry", MmsValuePtr(MmsValue_newBinaryTime(false)), false);
        add("ResvTms", MmsValuePtr(MmsValue_newIntegerFromInt32(0))).declareType(sized(MMS_INTEGER, 16));
    }
}

// --- log control blocks -------------------------------------------------------------------

bool isLogControl(const Node& dataObject) {
    if (dataObject.kind() != Node::Kind::DataObject) return false;
    const Node* logEna = spelledEither(dataObject, "LogEna");
    return logEna && logEna->fc() == IEC61850_FC_LG;
}

std::string LogControlBlock::item() const { return logicalNode + "$LG$" + name(); }

const Node* LogControlBlock::attribute(const std::string& name) const { return spelledEither(*node, name); }

std::vector<LogControlBlock> logControlBlocks(const IedModel& model) {
    return blocksOf<LogControlBlock>(model, [](const Node& object) { return isLogControl(object); });
}

void addLogControlBlock(Node& logicalNode, const std::string& name, const LogControlSettings& settings) {
    // The name is checked before anything is created, so a duplicate leaves the logical node
    // unchanged.
    if (logicalNode.findChild(name)) throw std::invalid_argument("duplicate name: " + name);
    Node& block = logicalNode.dataObject(name);
    const auto add = [&](const char* attribute, MmsValuePtr value, bool writable = true) -> Node& {
        return block.attribute(attribute, IEC61850_FC_LG, std::move(value), writable);
    };
    // Builds an 8-octet entry id that is zero except for the given last octet.
    const auto entryId = [](std::uint8_t last) {
        MmsValuePtr id(MmsValue_newOctetString(0, 8));
        const std::uint8_t bytes[8] = {0, 0, 0, 0, 0, 0, 0, last};
        MmsValue_setOctetString(id.get(), bytes, 8);
        return id;
    };
    // The older lowercase spellings are used, which isLogControl and LogControlBlock::attribute
    // still find through spelledEither.
    add("logEna", boolean(settings.enabled));
    add("logRef", visible(settings.logRef)).declareType(sized(MMS_VISIBLE_STRING, -129));
    add("datSet", visible(settings.dataSet)).declareType(sized(MMS_VISIBLE_STRING, -129));
    // Entry times and entry ids are read-only; only the enable, references, trigger options and
    // period are writable.
    add("oldEntrTm", MmsValuePtr(MmsValue_newBinaryTime(false)), false);
    add("newEntrTm", MmsValuePtr(MmsValue_newBinaryTime(false)), false);
    add("oldEnt", entryId(0), false);
    add("newEnt", entryId(0x2a), false);
    add("trgOps", bits(6, settings.trgOps)).declareType(sized(MMS_BIT_STRING, -6));
    add("intgPd", unsignedValue(settings.intgPd));
}

// --- the setting group control block ------------------------------------------------------

bool isSettingGroupControl(const Node& dataObject) {
    if (dataObject.kind() != Node::Kind::DataObject || dataObject.name() != "SGCB") return false;
    // All five attributes must exist under SP. A single one that is missing or under another FC
    // rejects the block.
    for (const char* attribute : {"NumOfSG", "ActSG", "EditSG", "CnfEdit", "LActTm"}) {
        const Node* found = dataObject.findChild(attribute);
        if (!found || found->fc() != IEC61850_FC_SP) return false;
    }
    return true;
}

std::vector<SettingGroupControlBlock> settingGroupControlBlocks(const IedModel& model) {
    std::vector<SettingGroupControlBlock> blocks;
    for (const auto& device : model.devices()) {
        // Only LLN0.SGCB is looked at. An SGCB anywhere else in the device is not listed.
        const Node* lln0 = device->findChild("LLN0");
        const Node* sgcb = lln0 ? lln0->findChild("SGCB") : nullptr;
        if (!sgcb || !isSettingGroupControl(*sgcb)) continue;
        // The recogniser guarantees these attributes exist but not their types, so a non-numeric
        // one reads as 0 here.
        blocks.push_back({device->name(), sgcb, unsignedOf(sgcb->findChild("NumOfSG")),
                          unsignedOf(sgcb->findChild("ActSG")), unsignedOf(sgcb->findChild("EditSG"))});
    }
    return blocks;
}

}  // namespace relvaro::model
