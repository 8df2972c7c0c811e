// A report control block as a model serves it: a data object under FC RP (unbuffered) or BR
// (buffered) with the attributes the ReportEngine reads and writes (see reporting.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "iec61850/server/served_model.h"

namespace relvaro::server {

struct ReportControlSettings {
    std::string rptId;
    std::string dataSet;  // "LD/LN$name", or "" for none
    std::uint32_t confRev = 1;
    std::uint32_t bufTime = 0;  // ms
    std::uint32_t intgPd = 0;   // ms
    std::vector<int> optFlds;   // bits set, 0 the first (seqNum is 1, ..., segmentation 9)
    std::vector<int> trgOps;    // bits set (dchg 1, qchg 2, dupd 3, integrity 4, gi 5)
};

// Adds the block `name` to the logical node; throws std::invalid_argument when the name is taken.
void addReportControlBlock(IedModel::Node& logicalNode, const std::string& name, bool buffered,
                           const ReportControlSettings& settings);

}  // namespace relvaro::server
