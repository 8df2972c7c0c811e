// The control services of the C surface (ControlObjectClient_*).
#include <memory>
#include <string>
#include <vector>

#include "iec61850/client/api_support.h"
#include "iec61850/client/controls.h"
#include "iec61850/client/object_reference.h"

using namespace relvaro;
using namespace relvaro::client;

namespace {

// The ctlVal a Cancel carries when no Oper or SBOw was accepted yet: the type's zero.
mms::MmsValuePtr zeroCtlVal(MmsType type) {
    switch (type) {
        case MMS_BOOLEAN: return mms::MmsValuePtr(MmsValue_newBoolean(false));
        case MMS_INTEGER: return mms::MmsValuePtr(MmsValue_newIntegerFromInt32(0));
        case MMS_UNSIGNED: return mms::MmsValuePtr(MmsValue_newUnsignedFromUint32(0));
        case MMS_FLOAT: return mms::MmsValuePtr(MmsValue_newFloat(0));
        case MMS_VISIBLE_STRING: return mms::MmsValuePtr(MmsValue_newVisibleString(""));
        default: return nullptr;
    }
}

// Writes the object's `service` structure; the error also becomes the object's last error.
bool writeControl(ControlObjectClient self, const char* service, const MmsValue* ctlVal, std::uint64_t operTime,
                  bool countUp) {
    mms::MmsValuePtr request;
    {
        std::lock_guard lock(self->mutex);
        if (countUp) ++self->ctlNum;
        if (ctlVal != nullptr) request = controlRequest(*self, service, *ctlVal, operTime);
        if (!request) {
            self->lastError = IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT;
            return false;
        }
    }
    std::vector<mms::WriteResult> results;
    IedClientError error = IED_ERROR_UNKNOWN;
    try {
        error = writeVariables(self->client->connection(), {mms::ObjectName{self->domain, self->item + '$' + service}},
                               {request.get()}, results);
        if (error == IED_ERROR_OK) error = errorOfWriteResult(results.front());
    } catch (...) {}
    std::lock_guard lock(self->mutex);
    self->lastError = error;
    if (error == IED_ERROR_OK && std::string(service) != "Cancel") {
        self->lastCtlVal.reset(MmsValue_clone(ctlVal));
        self->lastOperTime = operTime;
    }
    return error == IED_ERROR_OK;
}

bool directModel(ControlModel model) {
    return model == CONTROL_MODEL_DIRECT_NORMAL || model == CONTROL_MODEL_DIRECT_ENHANCED;
}

const mms::TypeSpecification* component(const mms::TypeSpecification& type, const std::string& name) {
    for (const auto& element : type.elements)
        if (element.name == name) return &element;
    return nullptr;
}

}  // namespace

extern "C" {

ControlObjectClient ControlObjectClient_create(const char* objectReference, IedConnection connection) {
    if (objectReference == nullptr || connection == nullptr) return nullptr;
    try {
        const std::string reference = objectReference;
        IedClient& client = connection->client;
        const ValueResult ctlModel = client.read(reference + ".ctlModel", IEC61850_FC_CF);
        if (ctlModel.error != IED_ERROR_OK || MmsValue_getType(ctlModel.value.get()) != MMS_INTEGER) return nullptr;
        const int model = MmsValue_toInt32(ctlModel.value.get());
        if (model < CONTROL_MODEL_DIRECT_NORMAL || model > CONTROL_MODEL_SBO_ENHANCED) return nullptr;
        TypeResult type = client.variableSpecification(reference, IEC61850_FC_CO);
        if (type.error != IED_ERROR_OK || type.type.type != MMS_STRUCTURE) return nullptr;
        const mms::TypeSpecification* oper = component(type.type, "Oper");
        if (oper == nullptr || component(*oper, "ctlVal") == nullptr) return nullptr;
        const VariableNameResult name = toMmsVariableName(reference, IEC61850_FC_CO);
        if (name.error != IED_ERROR_OK) return nullptr;

        auto control = std::make_unique<sControlObjectClient>();
        control->client = &client;
        control->reports = &connection->controls;
        control->reference = reference;
        control->domain = name.name.domainId;
        control->item = name.name.itemId;
        control->model = static_cast<ControlModel>(model);
        control->type = std::move(type.type);
        connection->controls.add(control.get(), client.reports());
        return control.release();
    } catch (...) {
        return nullptr;
    }
}

void ControlObjectClient_destroy(ControlObjectClient self) {
    if (self == nullptr) return;
    self->reports->remove(self);
    delete self;
}

const char* ControlObjectClient_getObjectReference(ControlObjectClient self) {
    return self != nullptr ? self->reference.c_str() : nullptr;
}

ControlModel ControlObjectClient_getControlModel(ControlObjectClient self) {
    return self != nullptr ? self->model : CONTROL_MODEL_STATUS_ONLY;
}

MmsType ControlObjectClient_getCtlValType(ControlObjectClient self) {
    if (self == nullptr) return MMS_DATA_ACCESS_ERROR;
    return component(*component(self->type, "Oper"), "ctlVal")->type;
}

IedClientError ControlObjectClient_getLastError(ControlObjectClient self) {
    if (self == nullptr) return IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT;
    std::lock_guard lock(self->mutex);
    return self->lastError;
}

// Direct models count ctlNum up with each Oper; select-before-operate with each select, so
// that the Oper carries its select's number.
bool ControlObjectClient_operate(ControlObjectClient self, MmsValue* ctlVal, uint64_t operTime) {
    if (self == nullptr) return false;
    return writeControl(self, "Oper", ctlVal, operTime, directModel(self->model));
}

bool ControlObjectClient_selectWithValue(ControlObjectClient self, MmsValue* ctlVal) {
    if (self == nullptr) return false;
    return writeControl(self, "SBOw", ctlVal, 0, true);
}

bool ControlObjectClient_cancel(ControlObjectClient self) {
    if (self == nullptr) return false;
    mms::MmsValuePtr ctlVal;
    std::uint64_t operTime = 0;
    {
        std::lock_guard lock(self->mutex);
        ctlVal.reset(self->lastCtlVal ? MmsValue_clone(self->lastCtlVal.get()) : nullptr);
        operTime = self->lastOperTime;
    }
    if (!ctlVal) ctlVal = zeroCtlVal(ControlObjectClient_getCtlValType(self));
    return writeControl(self, "Cancel", ctlVal.get(), operTime, false);
}

// A refused select answers with an empty string instead of the object's reference.
bool ControlObjectClient_select(ControlObjectClient self) {
    if (self == nullptr) return false;
    {
        std::lock_guard lock(self->mutex);
        ++self->ctlNum;
    }
    IedClientError error = IED_ERROR_UNKNOWN;
    try {
        const ValueResult answer =
            readVariable(self->client->connection(), mms::ObjectName{self->domain, self->item + "$SBO"});
        error = answer.error;
        if (error == IED_ERROR_OK) {
            const MmsValue* value = answer.value.get();
            if (MmsValue_getType(value) == MMS_DATA_ACCESS_ERROR) {
                error = errorOfDataAccess(MmsValue_getDataAccessError(value));
            } else {
                const char* selected = MmsValue_toString(value);
                if (MmsValue_getType(value) != MMS_VISIBLE_STRING || selected == nullptr || *selected == '\0')
                    error = IED_ERROR_ACCESS_DENIED;
            }
        }
    } catch (...) {}
    std::lock_guard lock(self->mutex);
    self->lastError = error;
    return error == IED_ERROR_OK;
}

void ControlObjectClient_setOrigin(ControlObjectClient self, const char* orIdent, int orCat) {
    if (self == nullptr) return;
    std::lock_guard lock(self->mutex);
    self->orIdent = orIdent != nullptr ? orIdent : "";
    self->orCat = orCat;
}

void ControlObjectClient_setTestMode(ControlObjectClient self, bool value) {
    if (self == nullptr) return;
    std::lock_guard lock(self->mutex);
    self->test = value;
}

void ControlObjectClient_setInterlockCheck(ControlObjectClient self, bool value) {
    if (self == nullptr) return;
    std::lock_guard lock(self->mutex);
    self->interlockCheck = value;
}

void ControlObjectClient_setSynchroCheck(ControlObjectClient self, bool value) {
    if (self == nullptr) return;
    std::lock_guard lock(self->mutex);
    self->synchroCheck = value;
}

LastApplError ControlObjectClient_getLastApplError(ControlObjectClient self) {
    if (self == nullptr) return LastApplError{0, 0, ADD_CAUSE_UNKNOWN};
    std::lock_guard lock(self->mutex);
    return self->lastApplError;
}

void ControlObjectClient_setCommandTerminationHandler(ControlObjectClient self, CommandTerminationHandler handler,
                                                      void* handlerParameter) {
    if (self == nullptr) return;
    std::lock_guard lock(self->mutex);
    self->terminationHandler = handler;
    self->terminationParameter = handlerParameter;
}

}  // extern "C"
