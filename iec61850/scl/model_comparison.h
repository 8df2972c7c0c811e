// An IED's model as its SCL file describes it compared with the model it serves: devices,
// nodes, objects and attributes missing or extra, type and FC differences, data sets and their
// members, report control blocks and their settings, and configuration values (FC CF, DC, SP,
// SG, SE). Process values (ST, MX, ...) are never compared.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "iec61850/model/ied_model.h"

namespace relvaro::scl {

enum class DifferenceKind {
    MissingLogicalDevice,
    ExtraLogicalDevice,
    MissingLogicalNode,
    ExtraLogicalNode,
    MissingDataObject,
    ExtraDataObject,
    MissingDataAttribute,
    ExtraDataAttribute,
    TypeDiffers,
    FcDiffers,
    MissingDataSet,
    ExtraDataSet,
    DataSetMembersDiffer,
    MissingReportControl,
    ExtraReportControl,
    ReportSettingDiffers,
    ConfigurationValueDiffers,
};

// "missing-logical-device", "type-differs", ...: the kind's name in texts and JSON.
std::string_view kindName(DifferenceKind kind);

struct Difference {
    DifferenceKind kind;
    // What differs: "LD", "LD/LN", "LD/LN.DO.DA[FC]", "LD/LN.dataSet", "LD/LN.rcb.Setting".
    std::string reference;
    std::string expected;  // as the SCL has it; empty for what it lacks
    std::string actual;    // as the IED serves it; empty for what it lacks

    bool operator==(const Difference&) const = default;
};

// Every difference, in the expected model's order (then what only the online one has).
// Something missing or extra is reported once, not again for everything below it.
std::vector<Difference> compareModels(const model::IedModel& expected, const model::IedModel& online);

// One line per difference ("missing-data-object E1Q1CTRL/CSWI1.Pos"), or "no differences".
std::string differencesText(const std::vector<Difference>& differences);

// {"count": N, "differences": [{"kind", "reference", "expected", "actual"}, ...]}
nlohmann::json differencesJson(const std::vector<Difference>& differences);

}  // namespace relvaro::scl
