// Controls from the client's side. A ControlObject writes the Oper, SBOw and Cancel structures
// of one controllable object (laid out after the CO type the server described) and reads its
// SBO. The server's LastApplError and command terminations arrive as information reports on
// the receive thread; a connection's ControlReports hands each to the object it names. A
// refusal's LastApplError comes before the write's answer, so that it is in place when the
// request returns.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "iec61850/client/connection.h"
#include "iec61850/client/reports.h"
#include "iec61850/mms/information_report.h"
#include "iec61850/mms/mms_pdu.h"
#include "iec61850/mms/type_specification.h"
#include "iec61850_client.h"

namespace relvaro::client {

class ControlReports;

// One controllable object ("LD/LN.DO") of a connection; ClientConnection::control makes one.
// It must not outlive its connection. Its calls may come from any thread, one request at a time
// per object.
class ControlObject {
public:
    // Runs on the receive thread when a command termination for the object arrives (the
    // LastApplError of a negative one is in place by then). It may destroy the object, but must
    // not wait for an answer on the connection.
    using TerminationHandler = std::function<void(ControlObject& control)>;

    // What the object is on the wire.
    struct Target {
        std::string reference;  // "LD/LN.DO"
        std::string domain;     // MMS: the device
        std::string item;       // MMS: "LN$CO$DO"
        ControlModel model = CONTROL_MODEL_STATUS_ONLY;
        mms::TypeSpecification type;  // the CO structure: {SBO?, SBOw?, Oper, Cancel?}
    };

    // Registers with reports (installing it on dispatcher on first use) until destroyed.
    ControlObject(Connection& connection, ReportDispatcher& dispatcher, ControlReports& reports, Target target);
    ~ControlObject();
    ControlObject(const ControlObject&) = delete;
    ControlObject& operator=(const ControlObject&) = delete;

    const std::string& reference() const { return target_.reference; }
    ControlModel model() const { return target_.model; }
    MmsType ctlValType() const;
    const Target& target() const { return target_; }

    // Each returns the outcome, which lastError() then gives as well. Direct models count
    // ctlNum up with each operate; select-before-operate with each select, so that the Oper
    // carries its select's number.
    // A null ctlVal is refused with IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT before anything is
    // sent (ctlNum still counts up).
    IedClientError operate(const MmsValue* ctlVal, std::uint64_t operTimeMs = 0);
    IedClientError operate(const MmsValue& ctlVal, std::uint64_t operTimeMs = 0) {
        return operate(&ctlVal, operTimeMs);
    }
    IedClientError selectWithValue(const MmsValue* ctlVal);
    IedClientError selectWithValue(const MmsValue& ctlVal) { return selectWithValue(&ctlVal); }
    // A refused select answers with an empty string instead of the object's reference.
    IedClientError select();
    // Repeats the ctlVal of the last accepted Oper or SBOw (the type's zero before any).
    IedClientError cancel();
    IedClientError lastError() const;
    // As the server's last LastApplError for this object set it.
    LastApplError lastApplError() const;

    void setOrigin(const std::string& orIdent, int orCat);
    void setTestMode(bool value);
    void setInterlockCheck(bool value);
    void setSynchroCheck(bool value);
    void setTerminationHandler(TerminationHandler handler);

private:
    friend class ControlReports;
    // Writes the object's `service` structure; the error also becomes the object's last error.
    IedClientError write(const char* service, const MmsValue* ctlVal, std::uint64_t operTime, bool countUp);
    // The request structure for service "Oper", "SBOw" or "Cancel" after the object's CO type;
    // null when the object has no such service. T is stamped now.
    mms::MmsValuePtr requestLocked(const char* service, const MmsValue& ctlVal, std::uint64_t operTime);
    IedClientError finish(IedClientError error);

    Connection& connection_;
    ControlReports& reports_;
    const Target target_;

    // Under mutex_: what the requests carry and what the server answered last. Not held while
    // a request waits, since the receive thread fills in lastApplError meanwhile.
    mutable std::mutex mutex_;
    std::uint8_t ctlNum_ = 0;
    int orCat_ = 0;
    std::string orIdent_;
    bool test_ = false;
    bool interlockCheck_ = false;
    bool synchroCheck_ = false;
    mms::MmsValuePtr lastCtlVal_;  // of the last accepted Oper or SBOw; Cancel repeats it
    std::uint64_t lastOperTime_ = 0;
    IedClientError lastError_ = IED_ERROR_OK;
    LastApplError lastApplError_{0, 0, ADD_CAUSE_UNKNOWN};
    TerminationHandler terminationHandler_;
};

// The control objects of one connection and the information reports meant for them.
class ControlReports {
public:
    // Installs itself as the dispatcher's information report listener on first use.
    void add(ControlObject* control, ReportDispatcher& dispatcher);
    // Once it returns, no report reaches the object any more.
    void remove(ControlObject* control);

    // On the receive thread: LastApplError alone (a refusal), with an Oper (CommandTermination-)
    // or an Oper alone (CommandTermination+).
    void receive(const mms::InformationReport& report);

private:
    std::recursive_mutex mutex_;  // held while a handler runs; a handler may destroy its object
    std::vector<ControlObject*> controls_;
    bool listening_ = false;
};

}  // namespace relvaro::client
