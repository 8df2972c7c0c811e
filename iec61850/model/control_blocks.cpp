#include "iec61850/server/report_control_block.h"

namespace relvaro::server {

namespace {

MmsValuePtr bits(int size, const std::vector<int>& set) {
    MmsValuePtr value(MmsValue_newBitString(size));
    for (const int bit : set)
        if (bit >= 0 && bit < size) MmsValue_setBitStringBit(value.get(), bit, true);
    return value;
}

}  // namespace

void addReportControlBlock(IedModel::Node& logicalNode, const std::string& name, bool buffered,
                           const ReportControlSettings& settings) {
    const FunctionalConstraint fc = buffered ? IEC61850_FC_BR : IEC61850_FC_RP;
    IedModel::Node& block = logicalNode.dataObject(name);
    const auto add = [&](const char* attribute, MmsValuePtr value, bool writable = true) {
        block.attribute(attribute, fc, std::move(value), writable);
    };
    add("RptID", MmsValuePtr(MmsValue_newVisibleString(settings.rptId.c_str())));
    add("RptEna", MmsValuePtr(MmsValue_newBoolean(false)));
    if (!buffered) add("Resv", MmsValuePtr(MmsValue_newBoolean(false)));
    add("DatSet", MmsValuePtr(MmsValue_newVisibleString(settings.dataSet.c_str())));
    add("ConfRev", MmsValuePtr(MmsValue_newUnsignedFromUint32(settings.confRev)), false);
    add("OptFlds", bits(10, settings.optFlds));
    add("BufTm", MmsValuePtr(MmsValue_newUnsignedFromUint32(settings.bufTime)));
    add("SqNum", MmsValuePtr(MmsValue_newUnsignedFromUint32(0)), false);
    add("TrgOps", bits(6, settings.trgOps));
    add("IntgPd", MmsValuePtr(MmsValue_newUnsignedFromUint32(settings.intgPd)));
    add("GI", MmsValuePtr(MmsValue_newBoolean(false)));
    if (buffered) {
        add("PurgeBuf", MmsValuePtr(MmsValue_newBoolean(false)));
        add("EntryID", MmsValuePtr(MmsValue_newOctetString(8, 8)));
        add("TimeofEntry", MmsValuePtr(MmsValue_newBinaryTime(false)), false);
        add("ResvTms", MmsValuePtr(MmsValue_newIntegerFromInt32(0)));
    }
}

}  // namespace relvaro::server
