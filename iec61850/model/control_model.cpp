/*
 * Reads a data object's control configuration from its CF attributes and lists the model's
 * controllable objects. configuration() returns a value only for an attribute under CF.
 * controlModelOf falls back to status-only and sboTimeoutOf to nullopt on a missing, mistyped or
 * unknown value. controllableObjects walks devices, logical nodes and their direct data objects,
 * keeping those whose model is not status-only.
 */
#include "iec61850/model/control_model.h"

#include "iec61850/common/control_vocabulary.h"

namespace relvaro::model {

namespace {

const MmsValue* configuration(const IedModel::Node& dataObject, const char* name) {
    const IedModel::Node* attribute = dataObject.findChild(name);
    if (!attribute || attribute->fc() != IEC61850_FC_CF) return nullptr;
    return attribute->value();
}

}  // namespace

ControlModel controlModelOf(const IedModel::Node& dataObject) {
    const MmsValue* value = configuration(dataObject, "ctlModel");
    if (!value || MmsValue_getType(value) != MMS_INTEGER) return CONTROL_MODEL_STATUS_ONLY;
    // An integer that common::controlModelOf maps to no model also gives status-only.
    return common::controlModelOf(MmsValue_toInt32(value)).value_or(CONTROL_MODEL_STATUS_ONLY);
}

std::optional<std::uint32_t> sboTimeoutOf(const IedModel::Node& dataObject) {
    const MmsValue* value = configuration(dataObject, "sboTimeout");
    // A timeout of 0 is treated the same as no timeout.
    if (!value || MmsValue_getType(value) != MMS_UNSIGNED || MmsValue_toUint32(value) == 0) return std::nullopt;
    return MmsValue_toUint32(value);
}

std::vector<ControllableObject> controllableObjects(const IedModel& model) {
    std::vector<ControllableObject> objects;
    for (const auto& device : model.devices())
        for (const auto& ln : device->children())
            for (const auto& object : ln->children()) {
                if (object->kind() != IedModel::Node::Kind::DataObject) continue;
                const ControlModel control = controlModelOf(*object);
                if (control != CONTROL_MODEL_STATUS_ONLY)
                    objects.push_back({device->name(), ln->name() + '$' + object->name(), object.get(), control});
            }
    return objects;
}

}  // namespace relvaro::model
