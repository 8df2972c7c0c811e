// The control services of the C surface (ControlObjectClient_*): a thin layer over ControlObject.
#include <memory>
#include <string>

#include "iec61850/client/c_api_internal.h"

extern "C" {

// Null for a null reference or connection, for a reference the connection cannot make a control
// object of, and for any exception; otherwise the control object moves into a new handle that the
// caller owns and frees with ControlObjectClient_destroy.
ControlObjectClient ControlObjectClient_create(const char* objectReference, IedConnection connection) {
    if (objectReference == nullptr || connection == nullptr) return nullptr;
    try {
        auto made = connection->connection.control(objectReference);
        if (!made) return nullptr;
        return new sControlObjectClient{std::move(made.value)};
    } catch (...) {
        return nullptr;
    }
}

// Deleting a null pointer does nothing, so a null handle is accepted here.
void ControlObjectClient_destroy(ControlObjectClient self) { delete self; }

const char* ControlObjectClient_getObjectReference(ControlObjectClient self) {
    return self != nullptr ? self->control->reference().c_str() : nullptr;
}

ControlModel ControlObjectClient_getControlModel(ControlObjectClient self) {
    // A null handle reads as status-only.
    return self != nullptr ? self->control->model() : CONTROL_MODEL_STATUS_ONLY;
}

MmsType ControlObjectClient_getCtlValType(ControlObjectClient self) {
    return self != nullptr ? self->control->ctlValType() : MMS_DATA_ACCESS_ERROR;
}

IedClientError ControlObjectClient_getLastError(ControlObjectClient self) {
    // A null handle reports an invalid argument, not the object's last error.
    return self != nullptr ? self->control->lastError() : IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT;
}

// True only when the object answers IED_ERROR_OK; any exception becomes false, so nothing is
// thrown across the C boundary, and the boolean carries no detail of a failure. Select,
// selectWithValue and cancel below have the same shape.
bool ControlObjectClient_operate(ControlObjectClient self, MmsValue* ctlVal, uint64_t operTime) {
    if (self == nullptr) return false;
    try {
        return self->control->operate(ctlVal, operTime) == IED_ERROR_OK;
    } catch (...) {
        return false;
    }
}

bool ControlObjectClient_selectWithValue(ControlObjectClient self, MmsValue* ctlVal) {
    if (self == nullptr) return false;
    try {
        return self->control->selectWithValue(ctlVal) == IED_ERROR_OK;
    } catch (...) {
        return false;
    }
}

bool ControlObjectClient_cancel(ControlObjectClient self) {
    if (self == nullptr) return false;
    try {
        return self->control->cancel() == IED_ERROR_OK;
    } catch (...) {
        return false;
    }
}

bool ControlObjectClient_select(ControlObjectClient self) {
    if (self == nullptr) return false;
    try {
        return self->control->select() == IED_ERROR_OK;
    } catch (...) {
        return false;
    }
}

void ControlObjectClient_setOrigin(ControlObjectClient self, const char* orIdent, int orCat) {
    if (self == nullptr) return;
    try {
        // A null orIdent is passed on as an empty identifier, and exceptions are swallowed because
        // the setter has no way to report them.
        self->control->setOrigin(orIdent != nullptr ? orIdent : "", orCat);
    } catch (...) {}
}

void ControlObjectClient_setTestMode(ControlObjectClient self, bool value) {
    if (self != nullptr) self->control->setTestMode(value);
}

void ControlObjectClient_setInterlockCheck(ControlObjectClient self, bool value) {
    if (self != nullptr) self->control->setInterlockCheck(value);
}

void ControlObjectClient_setSynchroCheck(ControlObjectClient self, bool value) {
    if (self != nullptr) self->control->setSynchroCheck(value);
}

LastApplError ControlObjectClient_getLastApplError(ControlObjectClient self) {
    // A null handle gives two zero fields with ADD_CAUSE_UNKNOWN.
    if (self == nullptr) return LastApplError{0, 0, ADD_CAUSE_UNKNOWN};
    return self->control->lastApplError();
}

void ControlObjectClient_setCommandTerminationHandler(ControlObjectClient self, CommandTerminationHandler handler,
                                                      void* handlerParameter) {
    if (self == nullptr) return;
    try {
        // A null handler clears the one registered before.
        if (handler == nullptr) {
            self->control->setTerminationHandler(nullptr);
            return;
        }
        // The lambda keeps the C function, its parameter and the handle; on a termination it
        // ignores the C++ object it is given and calls handler with the parameter and the handle
        // it was registered on.
        self->control->setTerminationHandler(
            [handler, handlerParameter, self](relvaro::client::ControlObject&) { handler(handlerParameter, self); });
    } catch (...) {}
}

}  // extern "C"
