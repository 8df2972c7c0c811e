// The control model of a controllable data object, from its CF ctlModel (the C API's
// ControlModel numbering: 0 status-only ... 4 SBO with enhanced security), and its CF
// sboTimeout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "iec61850/model/ied_model.h"
#include "iec61850_common.h"
#include "mms_value.h"

namespace relvaro::model {

// The object's ctlModel; status-only when it has none (or one that is no number of a model).
ControlModel controlModelOf(const IedModel::Node& dataObject);
// The object's sboTimeout in ms; nullopt when it has none or it is 0.
std::optional<std::uint32_t> sboTimeoutOf(const IedModel::Node& dataObject);

struct ControllableObject {
    std::string domain;
    std::string name;  // "LN$DO"
    const IedModel::Node* node = nullptr;
    ControlModel model = CONTROL_MODEL_STATUS_ONLY;
};

// Every data object (not sub-object) with a control model other than status-only, in model order.
std::vector<ControllableObject> controllableObjects(const IedModel& model);

}  // namespace relvaro::model
