/*
 * Sends the control requests of one controllable object and routes the server's control reports
 * back to it. `operate`, `selectWithValue` and `cancel` go through `write`. Under the object's
 * mutex it counts `ctlNum` and builds the structure with `requestLocked`, following the service's
 * layout in the CO type. It then releases the lock while `writeVariables` waits on the connection,
 * and records the outcome. `select` reads the SBO variable instead. `ControlReports::receive` runs
 * on the receive thread, finds the object a report names, updates its LastApplError and calls its
 * termination handler.
 */
#include "iec61850/client/controls.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "iec61850/client/variable_access.h"
#include "iec61850/common/control_vocabulary.h"

namespace relvaro::client {
namespace {

namespace last_appl_error = common::last_appl_error;

// T's time quality as the reference clients send it: clock not synchronised, 10 bits of fraction.
constexpr std::uint8_t kTimeQuality = 0x0a;

// The size check comes first so that the compare position cannot wrap below zero.
bool endsWith(const std::string& text, std::string_view end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Wall-clock milliseconds, as the UtcTime values of operTm and T take them.
std::uint64_t nowMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Both operTm and T go through here, so both carry the same fixed time quality. An operTime of 0
// is sent as the clock's epoch.
mms::MmsValuePtr timeValue(std::uint64_t ms) {
    mms::MmsValuePtr time(MmsValue_newUtcTimeByMsTime(ms));
    MmsValue_setUtcTimeQuality(time.get(), kTimeQuality);
    return time;
}

// Fills the origin in the order the server's type lists its components. An unknown component gives
// null, which makes `requestLocked` give up on the whole request.
mms::MmsValuePtr originValue(int orCat, const std::string& orIdent, const mms::TypeSpecification& type) {
    mms::MmsValuePtr origin(MmsValue_createEmptyStructure(static_cast<int>(type.elements.size())));
    for (std::size_t i = 0; i < type.elements.size(); ++i) {
        const std::string& name = type.elements[i].name;
        MmsValue* element = nullptr;
        if (name == "orCat") {
            element = MmsValue_newIntegerFromInt32(orCat);
        } else if (name == "orIdent") {
            // The octet string is sized to the declared bound and the identifier is cut to it.
            // With a bound of 64, an orIdent of 70 bytes sends its first 64.
            const int bound = std::abs(type.elements[i].size);
            const int size = std::min(static_cast<int>(orIdent.size()), bound);
            element = MmsValue_newOctetString(0, bound);
            MmsValue_setOctetString(element, reinterpret_cast<const std::uint8_t*>(orIdent.data()), size);
        } else {
            return nullptr;
        }
        MmsValue_setElement(origin.get(), static_cast<int>(i), element);
    }
    return origin;
}

// The ctlVal a Cancel carries when no Oper or SBOw was accepted yet: the type's zero.
mms::MmsValuePtr zeroCtlVal(MmsType type) {
    // Any other type gives null, so `cancel` then fails with
    // IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT before anything is sent.
    switch (type) {
        case MMS_BOOLEAN: return mms::MmsValuePtr(MmsValue_newBoolean(false));
        case MMS_INTEGER: return mms::MmsValuePtr(MmsValue_newIntegerFromInt32(0));
        case MMS_UNSIGNED: return mms::MmsValuePtr(MmsValue_newUnsignedFromUint32(0));
        case MMS_FLOAT: return mms::MmsValuePtr(MmsValue_newFloat(0));
        case MMS_VISIBLE_STRING: return mms::MmsValuePtr(MmsValue_newVisibleString(""));
        default: return nullptr;
    }
}

// Only these models count `ctlNum` up on operate; the select-before-operate models count it in
// `select` and `selectWithValue` instead.
bool directModel(ControlModel model) {
    return model == CONTROL_MODEL_DIRECT_NORMAL || model == CONTROL_MODEL_DIRECT_ENHANCED;
}

// A linear search that returns the first component with that name, or null when there is none.
const mms::TypeSpecification* component(const mms::TypeSpecification& type, const std::string& name) {
    for (const auto& element : type.elements)
        if (element.name == name) return &element;
    return nullptr;
}

}  // namespace

ControlObject::ControlObject(Connection& connection, ReportDispatcher& dispatcher, ControlReports& reports,
                             Target target)
    : connection_(connection), reports_(reports), target_(std::move(target)) {
    reports_.add(this, dispatcher);
}

// `remove` takes the reports' recursive mutex, so it waits for a `receive` running on another
// thread. A handler that destroys its object on the receive thread re-enters that mutex without
// blocking.
ControlObject::~ControlObject() { reports_.remove(this); }

// Gives MMS_DATA_ACCESS_ERROR when the CO type has no Oper or no ctlVal. `zeroCtlVal` has no zero
// for that and gives null.
MmsType ControlObject::ctlValType() const {
    const mms::TypeSpecification* oper = component(target_.type, "Oper");
    const mms::TypeSpecification* ctlVal = oper != nullptr ? component(*oper, "ctlVal") : nullptr;
    return ctlVal != nullptr ? ctlVal->type : MMS_DATA_ACCESS_ERROR;
}

IedClientError ControlObject::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

LastApplError ControlObject::lastApplError() const {
    std::lock_guard lock(mutex_);
    return lastApplError_;
}

void ControlObject::setOrigin(const std::string& orIdent, int orCat) {
    std::lock_guard lock(mutex_);
    orIdent_ = orIdent;
    orCat_ = orCat;
}

void ControlObject::setTestMode(bool value) {
    std::lock_guard lock(mutex_);
    test_ = value;
}

void ControlObject::setInterlockCheck(bool value) {
    std::lock_guard lock(mutex_);
    interlockCheck_ = value;
}

void ControlObject::setSynchroCheck(bool value) {
    std::lock_guard lock(mutex_);
    synchroCheck_ = value;
}

void ControlObject::setTerminationHandler(TerminationHandler handler) {
    std::lock_guard lock(mutex_);
    terminationHandler_ = std::move(handler);
}

IedClientError ControlObject::operate(const MmsValue* ctlVal, std::uint64_t operTimeMs) {
    return write("Oper", ctlVal, operTimeMs, directModel(target_.model));
}

IedClientError ControlObject::selectWithValue(const MmsValue* ctlVal) { return write("SBOw", ctlVal, 0, true); }

// Copies the remembered value and releases the lock before `write` runs, because `write` locks the
// same non-recursive mutex. `countUp` is false so that the Cancel carries the number of the
// command it cancels.
IedClientError ControlObject::cancel() {
    mms::MmsValuePtr ctlVal;
    std::uint64_t operTime = 0;
    {
        std::lock_guard lock(mutex_);
        ctlVal.reset(lastCtlVal_ ? MmsValue_clone(lastCtlVal_.get()) : nullptr);
        operTime = lastOperTime_;
    }
    // Before any accepted Oper or SBOw there is nothing to repeat, so the type's zero is sent
    // instead.
    if (!ctlVal) ctlVal = zeroCtlVal(ctlValType());
    return write("Cancel", ctlVal.get(), operTime, false);
}

// The count goes up here so that the following Oper carries this select's number.
IedClientError ControlObject::select() {
    {
        std::lock_guard lock(mutex_);
        ++ctlNum_;
    }
    IedClientError error = IED_ERROR_UNKNOWN;
    // An exception from the read is swallowed and leaves IED_ERROR_UNKNOWN as the outcome.
    try {
        const ValueResult answer = readVariable(connection_, mms::ObjectName{target_.domain, target_.item + "$SBO"});
        error = answer.error;
        if (error == IED_ERROR_OK) {
            const MmsValue* value = answer.value.get();
            // A data access error becomes its client error. A value that is not a visible string,
            // or an empty one, counts as a refused select.
            if (MmsValue_getType(value) == MMS_DATA_ACCESS_ERROR) {
                error = errorOfDataAccess(MmsValue_getDataAccessError(value));
            } else {
                const char* selected = MmsValue_toString(value);
                if (MmsValue_getType(value) != MMS_VISIBLE_STRING || selected == nullptr || *selected == '\0')
                    error = IED_ERROR_ACCESS_DENIED;
            }
        }
    } catch (...) {}
    return finish(error);
}

IedClientError ControlObject::finish(IedClientError error) {
    std::lock_guard lock(mutex_);
    lastError_ = error;
    return error;
}

// The lock covers only the counting, the build and the bookkeeping, never the network wait. The
// receive thread needs the same mutex to store a LastApplError meanwhile.
IedClientError ControlObject::write(const char* service, const MmsValue* ctlVal, std::uint64_t operTime, bool countUp) {
    mms::MmsValuePtr request;
    {
        std::lock_guard lock(mutex_);
        // The count goes up before the null check, so a refused null ctlVal still uses up a
        // number.
        if (countUp) ++ctlNum_;
        if (ctlVal != nullptr) request = requestLocked(service, *ctlVal, operTime);
        if (!request) {
            lastError_ = IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT;
            return lastError_;
        }
    }
    std::vector<mms::WriteResult> results;
    IedClientError error = IED_ERROR_UNKNOWN;
    try {
        error = writeVariables(connection_, {mms::ObjectName{target_.domain, target_.item + '$' + service}},
                               {request.get()}, results);
        // Only one variable is written, so the first result is its outcome.
        if (error == IED_ERROR_OK) error = errorOfWriteResult(results.front());
    } catch (...) {}
    std::lock_guard lock(mutex_);
    lastError_ = error;
    // Only accepted Oper and SBOw values are remembered. A Cancel leaves them in place, so a
    // second cancel repeats the same ctlVal.
    if (error == IED_ERROR_OK && std::string(service) != "Cancel") {
        lastCtlVal_.reset(MmsValue_clone(ctlVal));
        lastOperTime_ = operTime;
    }
    return error;
}

// Finds the service's structure by name in the CO type. Its components are filled in the server's
// order, so the request matches the server's layout whatever that order is.
mms::MmsValuePtr ControlObject::requestLocked(const char* service, const MmsValue& ctlVal, std::uint64_t operTime) {
    const auto& services = target_.type.elements;
    const auto layout =
        std::find_if(services.begin(), services.end(), [&](const auto& s) { return s.name == service; });
    if (layout == services.end() || layout->type != MMS_STRUCTURE) return nullptr;
    mms::MmsValuePtr request(MmsValue_createEmptyStructure(static_cast<int>(layout->elements.size())));
    for (std::size_t i = 0; i < layout->elements.size(); ++i) {
        const std::string& name = layout->elements[i].name;
        mms::MmsValuePtr element;
        if (name == "ctlVal") {
            element.reset(MmsValue_clone(&ctlVal));
        } else if (name == "operTm") {
            element = timeValue(operTime);
        } else if (name == "origin") {
            element = originValue(orCat_, orIdent_, layout->elements[i]);
        } else if (name == "ctlNum") {
            // `ctlNum_` is 8 bits wide, so after 255 the count wraps to 0.
            element.reset(MmsValue_newUnsignedFromUint32(ctlNum_));
        } else if (name == "T") {
            element = timeValue(nowMs());
        } else if (name == "Test") {
            element.reset(MmsValue_newBoolean(test_));
        } else if (name == "Check") {
            // A two-bit string, one bit for synchro check and one for interlock check, at the
            // positions the shared vocabulary names.
            element.reset(MmsValue_newBitString(2));
            MmsValue_setBitStringBit(element.get(), common::kSynchroCheckBit, synchroCheck_);
            MmsValue_setBitStringBit(element.get(), common::kInterlockCheckBit, interlockCheck_);
        }
        if (!element) return nullptr;  // a part this client cannot fill in
        MmsValue_setElement(request.get(), static_cast<int>(i), element.release());
    }
    return request;
}

void ControlReports::add(ControlObject* control, ReportDispatcher& dispatcher) {
    std::lock_guard lock(mutex_);
    // Only the first `add` installs the listener; later ones only append the object.
    if (!listening_) {
        dispatcher.setInformationReportListener([this](const mms::InformationReport& report) { receive(report); });
        listening_ = true;
    }
    controls_.push_back(control);
}

void ControlReports::remove(ControlObject* control) {
    std::lock_guard lock(mutex_);
    controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
}

void ControlReports::receive(const mms::InformationReport& report) {
    // Reports that use a named variable list, or whose names and results do not pair up, are
    // ignored.
    if (report.variableList || report.variables.size() != report.results.size()) return;
    const MmsValue* lastApplError = nullptr;
    const mms::ScopedName* oper = nullptr;
    for (std::size_t i = 0; i < report.variables.size(); ++i) {
        const mms::ScopedName& name = report.variables[i];
        // LastApplError is taken only with VMD scope; a termination's Oper is taken only with
        // domain scope.
        if (name.scope == mms::ScopedName::Scope::Vmd && name.itemId == "LastApplError")
            lastApplError = report.results[i].get();
        else if (name.scope == mms::ScopedName::Scope::Domain && endsWith(name.itemId, "$Oper"))
            oper = &name;
    }
    // The object: CntrlObj ("LD/LN$CO$DO$Oper", SBOw or Cancel) or the Oper's name.
    std::string domain, item;
    // For "LD/LN$CO$DO$Oper" the domain is "LD" and the item is "LN$CO$DO": the text between the
    // first slash and the last dollar. Without a slash, or with the last dollar before it, the
    // report is dropped.
    if (lastApplError != nullptr) {
        const char* cntrlObj = MmsValue_toString(MmsValue_getElement(lastApplError, last_appl_error::kCntrlObj));
        const std::string written = cntrlObj != nullptr ? cntrlObj : "";
        const auto slash = written.find('/');
        const auto dollar = written.rfind('$');
        if (slash == std::string::npos || dollar == std::string::npos || dollar < slash) return;
        domain = written.substr(0, slash);
        item = written.substr(slash + 1, dollar - slash - 1);
    } else if (oper != nullptr) {
        domain = oper->domainId;
        // Cuts the five characters of "$Oper" from the end, leaving the object's item.
        item = oper->itemId.substr(0, oper->itemId.size() - 5);
    } else {
        return;
    }

    // The recursive mutex stays held while the handler runs, so an object cannot be removed
    // halfway through by another thread.
    std::lock_guard lock(mutex_);
    // Only the first object with a matching domain and item gets the report.
    for (ControlObject* control : controls_) {
        if (control->target_.domain != domain || control->target_.item != item) continue;
        ControlObject::TerminationHandler handler;
        {
            std::lock_guard objectLock(control->mutex_);
            if (lastApplError != nullptr) {
                control->lastApplError_.ctlNum =
                    static_cast<int>(MmsValue_toUint32(MmsValue_getElement(lastApplError, last_appl_error::kCtlNum)));
                control->lastApplError_.error =
                    MmsValue_toInt32(MmsValue_getElement(lastApplError, last_appl_error::kError));
                control->lastApplError_.addCause = static_cast<ControlAddCause>(
                    MmsValue_toInt32(MmsValue_getElement(lastApplError, last_appl_error::kAddCause)));
            }
            // A LastApplError alone only updates the stored error. The handler runs only when an
            // Oper came with the report, that is, for a command termination.
            if (oper != nullptr) handler = control->terminationHandler_;
        }
        if (handler) handler(*control);  // a copy: the handler may destroy the object
        return;                          // controls_ may have changed
    }
}

}  // namespace relvaro::client
