// What the SCL writer, the online mirror and the comparison agree on about a model's parts.
#pragma once

#include "iec61850/server/served_model.h"

namespace relvaro::scl {

// A report control block is served as a data object under RP or BR that has an RptID.
inline bool isReportControl(const server::IedModel::Node& dataObject) {
    if (dataObject.kind() != server::IedModel::Node::Kind::DataObject) return false;
    const server::IedModel::Node* rptId = dataObject.findChild("RptID");
    return rptId && (rptId->fc() == IEC61850_FC_RP || rptId->fc() == IEC61850_FC_BR);
}

inline bool isBufferedReportControl(const server::IedModel::Node& dataObject) {
    return isReportControl(dataObject) && dataObject.findChild("RptID")->fc() == IEC61850_FC_BR;
}

// Values an engineer configures: compared with the SCL, written to it.
inline bool isConfigurationFc(FunctionalConstraint fc) {
    return fc == IEC61850_FC_CF || fc == IEC61850_FC_DC || fc == IEC61850_FC_SP || fc == IEC61850_FC_SG ||
           fc == IEC61850_FC_SE;
}

}  // namespace relvaro::scl
