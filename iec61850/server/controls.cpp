// The control models of IEC 61850 controllable objects.
#include "iec61850/server/controls.h"

#include "iec61850/common/control_vocabulary.h"
#include "iec61850/mms/information_report.h"
#include "iec61850/mms/type_specification.h"
#include "iec61850/server/served_model.h"

namespace relvaro::server {

namespace {

using ber::Bytes;
using mms::MmsValuePtr;

// Used when CF$sboTimeout is missing, is not an unsigned value, or is zero.
constexpr std::uint32_t kDefaultSboTimeoutMs = 30000;
// Oper / SBOw: {ctlVal, origin, ctlNum, T, Test, Check}; Cancel has no Check.
constexpr int kCtlVal = 0;
constexpr int kOrigin = 1;
constexpr int kCtlNum = 2;
constexpr int kTest = 4;
constexpr int kCheck = 5;

mms::WriteResult failure(MmsDataAccessError error) { return {false, error}; }

// A missing request element becomes an object-non-existent access error value, so the
// LastApplError structure never holds a null element.
MmsValuePtr clone(const MmsValue* value) {
    return MmsValuePtr(value ? MmsValue_clone(value)
                             : MmsValue_newDataAccessError(DATA_ACCESS_ERROR_OBJECT_NONE_EXISTENT));
}

// LastApplError is a VMD-scope variable, hence the empty domain.
const mms::ScopedName kLastApplError{mms::ScopedName::Scope::Vmd, "", "LastApplError"};

// {CntrlObj, Error, Origin, ctlNum, AddCause}; Error stays 0, as IEDs send it.
MmsValuePtr lastApplError(const std::string& controlObject, const MmsValue& request, AddCause cause) {
    namespace part = common::last_appl_error;
    MmsValuePtr error(MmsValue_createEmptyStructure(5));
    MmsValue_setElement(error.get(), part::kCntrlObj, MmsValue_newVisibleString(controlObject.c_str()));
    MmsValue_setElement(error.get(), part::kError, MmsValue_newIntegerFromInt32(0));
    // Origin and ctlNum are copied from the request being answered.
    MmsValue_setElement(error.get(), part::kOrigin, clone(MmsValue_getElement(&request, kOrigin)).release());
    MmsValue_setElement(error.get(), part::kCtlNum, clone(MmsValue_getElement(&request, kCtlNum)).release());
    MmsValue_setElement(error.get(), part::kAddCause, MmsValue_newIntegerFromInt32(static_cast<int>(cause)));
    return error;
}

}  // namespace

// A controllable object as named by a request: "LN$CO$DO$<service>[$part]".
struct ControlService::Object {
    std::string domain;
    std::string name;     // "LN$DO"
    std::string service;  // "Oper", "SBOw", "Cancel", "SBO"
    bool part = false;    // the request names something inside the service's structure
    // Stays status-only when CF$ctlModel is absent or not an integer, and write then refuses every
    // command.
    int ctlModel = CONTROL_MODEL_STATUS_ONLY;
    std::uint32_t sboTimeoutMs = kDefaultSboTimeoutMs;

    std::string reference(const std::string& of) const {
        const auto dollar = name.find('$');
        // For domain LD0 and name CSWI1$Pos, reference("Oper") gives LD0/CSWI1$CO$Pos$Oper and
        // reference("") gives LD0/CSWI1$CO$Pos; objectNamed always builds name with a '$' for this
        // to split on.
        return domain + '/' + name.substr(0, dollar) + "$CO" + name.substr(dollar) + (of.empty() ? "" : '$' + of);
    }
    std::string item(const std::string& of) const { return reference(of).substr(domain.size() + 1); }
    std::pair<std::string, std::string> key() const { return {domain, name}; }
};

// Keeps a reference to the model, which must outlive the service.
ControlService::ControlService(IedModel& model) : model_(model) {}

// Sizes as the model describes the service (orIdent's 64 octets), and ctlNum an INT8U even
// where the model describes it wider.
bool ControlService::fitsService(const std::string& domain, const std::string& item, const MmsValue& value) {
    // The whole value must first fit the model's type when the model knows one; an unknown type
    // skips that check.
    const auto type = model_.typeOf(domain, item);
    if (type && !mms::valueFits(value, *type)) return false;
    mms::TypeSpecification int8u;
    int8u.type = MMS_UNSIGNED;
    int8u.size = 8;
    const MmsValue* ctlNum = MmsValue_getElement(&value, kCtlNum);
    // A ctlNum of 256 therefore fails here even if the model's own type took it; a missing or
    // non-unsigned ctlNum is left to the first check.
    return !ctlNum || MmsValue_getType(ctlNum) != MMS_UNSIGNED || mms::valueFits(*ctlNum, int8u);
}

std::optional<ControlService::Object> ControlService::objectNamed(const std::string& domain, const std::string& item) {
    // "LN$CO$DO$service[$...]"
    const auto first = item.find('$');
    // The text after the logical node must start with $CO$; anything else is not a control and
    // yields nullopt.
    if (first == std::string::npos || item.compare(first, 4, "$CO$") != 0) return std::nullopt;
    const auto objectEnd = item.find('$', first + 4);
    if (objectEnd == std::string::npos) return std::nullopt;
    const auto serviceEnd = item.find('$', objectEnd + 1);
    Object object;
    object.domain = domain;
    // For CSWI1$CO$Pos$Oper$ctlVal: first is 5, objectEnd 12 and serviceEnd 17, so name is
    // CSWI1$Pos, service is Oper and part is true.
    object.name = item.substr(0, first) + item.substr(first + 3, objectEnd - first - 3);
    object.service =
        item.substr(objectEnd + 1, serviceEnd == std::string::npos ? std::string::npos : serviceEnd - objectEnd - 1);
    object.part = serviceEnd != std::string::npos;
    if (object.service != "Oper" && object.service != "SBOw" && object.service != "Cancel" && object.service != "SBO")
        return std::nullopt;
    // Reads the object's configuration from the CF functional constraint at the same place, e.g.
    // CSWI1$CF$Pos$ctlModel.
    const auto configuration = [&](const char* attribute) {
        const auto dollar = object.name.find('$');
        return model_.read(domain,
                           object.name.substr(0, dollar) + "$CF" + object.name.substr(dollar) + '$' + attribute);
    };
    const MmsValuePtr model = configuration("ctlModel");
    if (model && MmsValue_getType(model.get()) == MMS_INTEGER) object.ctlModel = MmsValue_toInt32(model.get());
    const MmsValuePtr timeout = configuration("sboTimeout");
    if (timeout && MmsValue_getType(timeout.get()) == MMS_UNSIGNED && MmsValue_toUint32(timeout.get()) > 0)
        object.sboTimeoutMs = MmsValue_toUint32(timeout.get());
    return object;
}

// Expiry is checked only here, on lookup: a lapsed entry is erased and treated as no selection.
// Callers hold mutex_ because this may erase.
ControlService::Selection* ControlService::selection(const Object& object) {
    const auto it = selections_.find(object.key());
    if (it == selections_.end()) return nullptr;
    if (now_() >= it->second.until) {
        selections_.erase(it);  // lapsed
        return nullptr;
    }
    return &it->second;
}

// The write fails with error, and a LastApplError report naming the service goes in before;
// operate's terminations use after instead.
ControlService::Outcome ControlService::refuse(const Object& object, const char* service, const MmsValue& request,
                                               MmsDataAccessError error, AddCause cause) {
    const MmsValuePtr report = lastApplError(object.reference(service), request, cause);
    Outcome outcome;
    outcome.result = failure(error);
    outcome.before.push_back(
        mms::encodeInformationReport(std::vector<mms::ScopedName>{kLastApplError}, {report.get()}));
    return outcome;
}

// nullopt means the item is not a control write this service takes, so the model handles it. The
// checks before the lock use only the model; the rest read and change selections_ under mutex_.
std::optional<ControlService::Outcome> ControlService::write(Association association, const std::string& domain,
                                                             const std::string& item, const MmsValue& value) {
    const auto named = objectNamed(domain, item);
    if (!named || named->service == "SBO") return std::nullopt;  // SBO is read only: the model answers
    const Object& object = *named;
    const std::string& service = object.service;
    const MmsValuePtr stored = model_.read(domain, item);
    // A control whose structure the model does not serve is not answered here.
    if (!stored || MmsValue_getType(stored.get()) == MMS_DATA_ACCESS_ERROR) return std::nullopt;
    // Only a whole Oper, SBOw or Cancel structure may be written, never one of its components.
    if (object.part) return Outcome{failure(DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED), {}, {}};
    if (!sameLayout(*stored, value) || !fitsService(domain, item, value))
        return Outcome{failure(DATA_ACCESS_ERROR_TYPE_INCONSISTENT), {}, {}};
    // Status-only and any unknown control model take no commands.
    if (object.ctlModel < CONTROL_MODEL_DIRECT_NORMAL || object.ctlModel > CONTROL_MODEL_SBO_ENHANCED)
        return Outcome{failure(DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED), {}, {}};

    std::lock_guard lock(mutex_);
    Selection* selected = selection(object);
    const bool mine = selected && selected->owner == association;
    if (service == "Cancel") {
        // A direct operation is over when its answer goes: nothing is left to cancel.
        if (object.ctlModel == CONTROL_MODEL_DIRECT_ENHANCED)
            return Outcome{failure(DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED), {}, {}};
        if (selected && !mine)
            return refuse(object, "Cancel", value, DATA_ACCESS_ERROR_TEMPORARILY_UNAVAILABLE,
                          ADD_CAUSE_LOCKED_BY_OTHER_CLIENT);
        // With no selection, as always under direct-normal, the erase does nothing and Cancel
        // still succeeds.
        selections_.erase(object.key());
        return Outcome{};
    }
    const MmsValue* check = MmsValue_getElement(&value, kCheck);
    // Cancel has returned by now, so Check can only come from Oper or SBOw requests; a missing
    // Check means no interlock check.
    const bool interlockCheck = check && MmsValue_getBitStringBit(check, common::kInterlockCheckBit);
    const MmsValue* ctlVal = MmsValue_getElement(&value, kCtlVal);
    if (service == "SBOw") {
        if (object.ctlModel != CONTROL_MODEL_SBO_ENHANCED)
            return Outcome{failure(DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED), {}, {}};
        if (selected && !mine)
            return refuse(object, "SBOw", value, DATA_ACCESS_ERROR_TEMPORARILY_UNAVAILABLE,
                          ADD_CAUSE_OBJECT_ALREADY_SELECTED);
        // A second select by the owner is refused as access denied, unlike the
        // temporarily-unavailable answer given to another client.
        if (mine)
            return refuse(object, "SBOw", value, DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED,
                          ADD_CAUSE_OBJECT_ALREADY_SELECTED);
        if (interlockCheck && model_.interlocked(domain, object.name, *ctlVal))
            return refuse(object, "SBOw", value, DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED,
                          ADD_CAUSE_BLOCKED_BY_INTERLOCKING);
        // The selection lapses sboTimeoutMs from now, and its stored ctlVal binds the later Oper
        // to the same value.
        selections_[object.key()] =
            Selection{association, now_() + std::chrono::milliseconds(object.sboTimeoutMs), clone(ctlVal)};
        return Outcome{};
    }

    // Oper.
    if (object.ctlModel == CONTROL_MODEL_SBO_NORMAL || object.ctlModel == CONTROL_MODEL_SBO_ENHANCED) {
        // Both SBO models demand this association's live selection; direct models go straight to
        // the interlock check.
        if (selected && !mine)
            return refuse(object, "Oper", value, DATA_ACCESS_ERROR_TEMPORARILY_UNAVAILABLE,
                          ADD_CAUSE_LOCKED_BY_OTHER_CLIENT);
        if (!selected)
            return refuse(object, "Oper", value, DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED, ADD_CAUSE_OBJECT_NOT_SELECTED);
        // A selection made through an SBO read holds no ctlVal, so only SBOw selections are
        // compared. For example, if the select carried true and the Oper carries false, the
        // selection ends and the Oper is refused.
        if (selected->ctlVal && !MmsValue_equals(selected->ctlVal.get(), ctlVal)) {
            selections_.erase(object.key());  // a refused operation ends the selection
            return refuse(object, "Oper", value, DATA_ACCESS_ERROR_TYPE_INCONSISTENT,
                          ADD_CAUSE_INCONSISTENT_PARAMETERS);
        }
    }
    // A refusal here leaves the selection in place, because the erase below is not reached.
    if (interlockCheck && model_.interlocked(domain, object.name, *ctlVal))
        return refuse(object, "Oper", value, DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED, ADD_CAUSE_BLOCKED_BY_INTERLOCKING);
    // The Oper consumes the selection whatever the operation's outcome; under direct models there
    // is nothing to erase.
    selections_.erase(object.key());
    return operate(object, value);
}

ControlService::Outcome ControlService::operate(const Object& object, const MmsValue& oper) {
    const MmsValue* test = MmsValue_getElement(&oper, kTest);
    // A request without Test operates as not a test; a failure comes back as the AddCause that the
    // reports carry.
    const auto failed = model_.operate(object.domain, object.name, *MmsValue_getElement(&oper, kCtlVal),
                                       test && MmsValue_getBoolean(test));
    const bool enhanced =
        object.ctlModel == CONTROL_MODEL_DIRECT_ENHANCED || object.ctlModel == CONTROL_MODEL_SBO_ENHANCED;
    // Normal-security models answer with the write itself: success, or failure with a
    // LastApplError before it.
    if (!enhanced) {
        if (!failed) return Outcome{};
        return refuse(object, "Oper", oper, DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED, *failed);
    }
    // Accepted: the answer says so, the termination tells how it ended.
    Outcome outcome;
    const mms::ScopedName operName{mms::ScopedName::Scope::Domain, object.domain, object.item("Oper")};
    if (!failed) {
        // Success is reported by echoing the Oper value under its own name after the write's
        // positive answer.
        outcome.after.push_back(mms::encodeInformationReport(std::vector<mms::ScopedName>{operName}, {&oper}));
    } else {
        // Failure sends LastApplError and the Oper value together in one report, still after the
        // positive answer.
        const MmsValuePtr error = lastApplError(object.reference("Oper"), oper, *failed);
        outcome.after.push_back(
            mms::encodeInformationReport(std::vector<mms::ScopedName>{kLastApplError, operName}, {error.get(), &oper}));
    }
    return outcome;
}

std::optional<MmsValuePtr> ControlService::read(Association association, const std::string& domain,
                                                const std::string& item) {
    const auto named = objectNamed(domain, item);
    // Only a whole SBO of an SBO-normal object is read here; every other read goes to the model.
    if (!named || named->service != "SBO" || named->part || named->ctlModel != CONTROL_MODEL_SBO_NORMAL)
        return std::nullopt;
    const Object& object = *named;

    std::lock_guard lock(mutex_);
    const Selection* selected = selection(object);
    // Failure is signalled by an empty string in place of the object reference returned on
    // success.
    if (selected) return MmsValuePtr(MmsValue_newVisibleString(""));  // refused, also a second select of its own
    // No ctlVal is stored, so the later Oper is not compared against one.
    selections_[object.key()] =
        Selection{association, now_() + std::chrono::milliseconds(object.sboTimeoutMs), nullptr};
    return MmsValuePtr(MmsValue_newVisibleString(object.reference("").c_str()));
}

void ControlService::release(Association association) {
    std::lock_guard lock(mutex_);
    // Drops every selection this association owns, so none of them is left to block other clients
    // until it lapses.
    for (auto it = selections_.begin(); it != selections_.end();)
        it = it->second.owner == association ? selections_.erase(it) : std::next(it);
}

}  // namespace relvaro::server
