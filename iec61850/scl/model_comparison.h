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
    // What exactly differs, in words, where the two texts alone do not say it (a type's length,
    // size or array elements): "cVal.mag.f of each element: a 32-bit float against a 64-bit float".
    std::string detail;

    bool operator==(const Difference&) const = default;
};

// Every difference, in the expected model's order (then what only the online one has).
// Something missing or extra is reported once, not again for everything below it.
std::vector<Difference> compareModels(const model::IedModel& expected, const model::IedModel& online);

// The first thing two types differ in, in words; empty when they are alike (a bit string of fixed
// size and one of up to that size count as alike).
std::string typeDifference(const mms::TypeSpecification& expected, const mms::TypeSpecification& online);

// One line per difference ("missing-data-object E1Q1CTRL/CSWI1.Pos", "type-differs R: expected A,
// online B (detail)"), or "no differences".
std::string differencesText(const std::vector<Difference>& differences);

// {"count": N, "differences": [{"kind", "reference", "expected", "actual", "detail"}, ...]}
nlohmann::json differencesJson(const std::vector<Difference>& differences);

}  // namespace relvaro::scl
