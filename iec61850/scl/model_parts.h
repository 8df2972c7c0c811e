// What the SCL writer, the online mirror and the comparison agree on about a model's parts.
#pragma once

#include "iec61850/model/control_blocks.h"
#include "iec61850/model/ied_model.h"

namespace relvaro::scl {

using model::isBufferedReportControl;
using model::isReportControl;

// Values an engineer configures: compared with the SCL, written to it.
inline bool isConfigurationFc(FunctionalConstraint fc) {
    return fc == IEC61850_FC_CF || fc == IEC61850_FC_DC || fc == IEC61850_FC_SP || fc == IEC61850_FC_SG ||
           fc == IEC61850_FC_SE;
}

}  // namespace relvaro::scl
