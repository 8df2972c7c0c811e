// Controls from the client's side. A ControlObjectClient writes the Oper, SBOw and Cancel
// structures of one controllable object (laid out after the CO type the server described)
// and reads its SBO. The server's LastApplError and command terminations arrive as
// information reports on the receive thread; a connection's ControlReports hands each to the
// object it names. A refusal's LastApplError comes before the write's answer, so that it is
// in place when the request returns.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "iec61850/client/reports.h"
#include "iec61850/mms/information_report.h"
#include "iec61850/mms/mms_pdu.h"
#include "iec61850/mms/type_specification.h"
#include "iec61850_client.h"

namespace relvaro::client {
class IedClient;
class ControlReports;
}  // namespace relvaro::client

// ControlObjectClient of the C surface.

struct sControlObjectClient {
    relvaro::client::IedClient* client = nullptr;
    relvaro::client::ControlReports* reports = nullptr;
    std::string reference;  // "LD/LN.DO"
    std::string domain;     // MMS: the device
    std::string item;       // MMS: "LN$CO$DO"
    ControlModel model = CONTROL_MODEL_STATUS_ONLY;
    relvaro::mms::TypeSpecification type;  // the CO structure: {SBO?, SBOw?, Oper, Cancel?}

    // Under mutex: what the requests carry and what the server answered last. Not held while a
    // request waits, since the receive thread fills in lastApplError meanwhile.
    std::mutex mutex;
    std::uint8_t ctlNum = 0;
    int orCat = 0;
    std::string orIdent;
    bool test = false;
    bool interlockCheck = false;
    bool synchroCheck = false;
    relvaro::mms::MmsValuePtr lastCtlVal;  // of the last accepted Oper or SBOw; Cancel repeats it
    std::uint64_t lastOperTime = 0;
    IedClientError lastError = IED_ERROR_OK;
    LastApplError lastApplError{0, 0, ADD_CAUSE_UNKNOWN};
    CommandTerminationHandler terminationHandler = nullptr;
    void* terminationParameter = nullptr;
};

namespace relvaro::client {

// The control objects of one connection and the information reports meant for them.
class ControlReports {
public:
    // Installs itself as the dispatcher's information report listener on first use.
    void add(ControlObjectClient control, ReportDispatcher& dispatcher);
    // Once it returns, no report reaches the object any more.
    void remove(ControlObjectClient control);

    // On the receive thread: LastApplError alone (a refusal), with an Oper (CommandTermination-)
    // or an Oper alone (CommandTermination+).
    void receive(const mms::InformationReport& report);

private:
    std::recursive_mutex mutex_;  // held while a handler runs; a handler may destroy its object
    std::vector<ControlObjectClient> controls_;
    bool listening_ = false;
};

// The request structure for service "Oper", "SBOw" or "Cancel" after the object's CO type;
// nullptr when the object has no such service. T is stamped now.
mms::MmsValuePtr controlRequest(sControlObjectClient& control, const char* service, const MmsValue& ctlVal,
                                std::uint64_t operTime);

}  // namespace relvaro::client
