// Controls on the server side: the control model of each controllable data object, run on
// writes of its Oper, SBOw and Cancel and reads of its SBO (FC CO).
//
// The model comes from the object's CF ctlModel: 0 status-only (refused), 1 direct with normal
// security, 2 select-before-operate with normal security (a read of SBO selects; the answer is
// the object's reference, or "" when refused), 3 direct with enhanced security, 4 SBO with
// enhanced security (SBOw selects). A selection belongs to one association and lapses after
// the object's CF sboTimeout (ms; 30 s without one), with the Oper it allowed, with Cancel or
// with the association.
//
// Refusals send LastApplError {CntrlObj, Error, Origin, ctlNum, AddCause} before the write's
// answer. Enhanced security ends every accepted Oper with a CommandTermination after the
// answer: the Oper echoed, or LastApplError and the Oper when the operation failed. With the
// interlock-check bit of Check set, an operation the model's interlocking blocks is refused.
// A write into a part of Oper, SBOw or Cancel (a lone ctlVal) is refused as IEDs refuse it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "iec61850/ber/ber.h"
#include "iec61850/mms/mms_pdu.h"
#include "iec61850_common.h"

namespace relvaro::server {

class IedModel;

// The AddCause of a refusal (LastApplError).
using AddCause = ControlAddCause;

class ControlService {
public:
    using Clock = std::chrono::steady_clock;
    using Association = const void*;

    struct Outcome {
        mms::WriteResult result;
        std::vector<ber::Bytes> before;  // PDUs to send before the write's answer
        std::vector<ber::Bytes> after;   // and after it
    };

    explicit ControlService(IedModel& model);

    // A write of a control's Oper, SBOw or Cancel, or of a part of one; nullopt for any other name.
    std::optional<Outcome> write(Association association, const std::string& domain, const std::string& item,
                                 const MmsValue& value);
    // A read of the SBO of an object with ctlModel 2: the selection; nullopt for any other name.
    std::optional<mms::MmsValuePtr> read(Association association, const std::string& domain, const std::string& item);
    // The association ended: its selections go.
    void release(Association association);

    // For tests of sboTimeout.
    void setClock(std::function<Clock::time_point()> now) { now_ = std::move(now); }

private:
    struct Selection {
        Association owner = nullptr;
        Clock::time_point until;
        mms::MmsValuePtr ctlVal;  // the SBOw's, which Oper must repeat
    };
    struct Object;

    // The object a request names ("LN$CO$DO$service[$part]") with its configuration; nullopt
    // for a name of no control service.
    std::optional<Object> objectNamed(const std::string& domain, const std::string& item);
    // The selection of object, if one holds now.
    Selection* selection(const Object& object);
    Outcome refuse(const Object& object, const char* service, const MmsValue& request, MmsDataAccessError error,
                   AddCause cause);
    Outcome operate(const Object& object, const MmsValue& oper);
    // Whether a request fits the service's attribute sizes.
    bool fitsService(const std::string& domain, const std::string& item, const MmsValue& value);

    IedModel& model_;
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Selection> selections_;  // (domain, "LN$DO")
    std::function<Clock::time_point()> now_ = [] { return Clock::now(); };
};

}  // namespace relvaro::server
