// Control blocks as a model holds them: each is a data object of a logical node whose data
// attributes carry the block's FC.
//   report control block:  a data object under RP (unbuffered) or BR (buffered) with an RptID;
//                          its attributes are those the server's report engine reads and writes
//   log control block:     a data object under LG with a LogEna (LogRef, DatSet, TrgOps, ...;
//                          older models spell them logEna, logRef, datSet)
//   setting group control: LLN0.SGCB under SP with NumOfSG, ActSG, EditSG, CnfEdit, LActTm
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "iec61850/model/ied_model.h"

namespace relvaro::model {

// --- report control blocks ----------------------------------------------------------------

// Whether a data object is a report control block, and of which kind.
bool isReportControl(const IedModel::Node& dataObject);
bool isBufferedReportControl(const IedModel::Node& dataObject);

struct ReportControlBlock {
    std::string domain;
    std::string logicalNode;
    const IedModel::Node* node = nullptr;  // the data object
    bool buffered = false;

    const std::string& name() const { return node->name(); }
    // Its MMS name: "LN$RP$name" or "LN$BR$name".
    std::string item() const;
    // The text of a VISIBLE STRING attribute (RptID, DatSet); "" when it has none.
    std::string text(const std::string& attribute) const;
};

// Every report control block of the model, in model order.
std::vector<ReportControlBlock> reportControlBlocks(const IedModel& model);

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

// --- log control blocks -------------------------------------------------------------------

bool isLogControl(const IedModel::Node& dataObject);

struct LogControlBlock {
    std::string domain;
    std::string logicalNode;
    const IedModel::Node* node = nullptr;  // the data object

    const std::string& name() const { return node->name(); }
    std::string item() const;  // "LN$LG$name"
    // The attribute of that name in either spelling ("LogEna" or "logEna"); null when none.
    const IedModel::Node* attribute(const std::string& name) const;
};

std::vector<LogControlBlock> logControlBlocks(const IedModel& model);

struct LogControlSettings {
    std::string logRef;   // "LD/LN$name"
    std::string dataSet;  // "LD/LN$name", or "" for none
    bool enabled = true;
    std::uint32_t intgPd = 0;  // ms
    std::vector<int> trgOps;   // bits set, as a report control block's
};

// Adds the block `name` (as the demo serves it: attribute names in the older spelling, entry
// times binary times, entry ids octet strings); throws std::invalid_argument when the name is
// taken.
void addLogControlBlock(IedModel::Node& logicalNode, const std::string& name, const LogControlSettings& settings);

// --- the setting group control block ------------------------------------------------------

bool isSettingGroupControl(const IedModel::Node& dataObject);

struct SettingGroupControlBlock {
    std::string domain;
    const IedModel::Node* node = nullptr;  // LLN0.SGCB
    std::uint32_t numOfSG = 0;
    std::uint32_t actSG = 0;
    std::uint32_t editSG = 0;

    static constexpr const char* kItem = "LLN0$SP$SGCB";
};

// The setting group control block of each logical device that has one, in model order.
std::vector<SettingGroupControlBlock> settingGroupControlBlocks(const IedModel& model);

}  // namespace relvaro::model
