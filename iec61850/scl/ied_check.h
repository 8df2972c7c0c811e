// check-scl and check-scd: an online IED compared with the model its SCL file describes, and
// every IED of a substation file checked at once, each over a connection of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "iec61850/model/ied_model.h"
#include "iec61850/scl/model_comparison.h"
#include "iec61850/scl/online_model.h"
#include "iec61850/scl/scl_reader.h"

namespace relvaro::scl {

struct IedAddress {
    std::string host;
    int port = 102;

    std::string text() const;  // "host:port"
};

struct CheckOptions {
    std::chrono::milliseconds connectTimeout{10000};
    std::chrono::milliseconds requestTimeout{5000};
    MirrorOptions mirror;
    // IEDs checked at once by checkSubstation.
    std::size_t concurrentIeds = 16;
    // The port of an address taken from the file (SCL gives none).
    int filePort = 102;
};

enum class IedCheckStatus {
    Ok,           // serves what the file says
    Differs,      // differences found
    Unreachable,  // no association
    Failed,       // the file's IED cannot be loaded, it has no address, or the online model could not be read
    Cancelled,    // given up through the mirror's cancelled
};

struct IedCheckResult {
    std::string iedName;
    IedAddress address;
    IedCheckStatus status = IedCheckStatus::Failed;
    std::vector<Difference> differences;
    std::string error;                          // why, for Unreachable and Failed
    IedClientError clientError = IED_ERROR_OK;  // the failed connect or request's, for Unreachable and Failed
};

// Connects to address, mirrors what the IED serves and compares it with expected.
IedCheckResult checkIed(const model::IedModel& expected, const IedAddress& address, const CheckOptions& options = {});
// The same over an association already made (connected; used, never closed), for a program that
// holds one; address is only recorded in the result.
IedCheckResult checkIed(const model::IedModel& expected, client::ClientConnection& connection,
                        const IedAddress& address, const CheckOptions& options = {});

struct SubstationCheck {
    std::vector<IedCheckResult> ieds;  // in file order
    std::optional<SclError> error;     // the file cannot be read, or `only` names an IED it lacks
};

// Every IED of file that has a serving access point (only those named in `only`, when given),
// at the address of its access point in the file's Communication section (ConnectedAP / Address
// / P type="IP") unless `addresses` names another.
SubstationCheck checkSubstation(const std::filesystem::path& file, const std::vector<std::string>& only,
                                const std::map<std::string, IedAddress>& addresses, const CheckOptions& options = {});

// "E1Q1  127.0.0.1:102  OK" / "3 differences" / "1 difference" / "unreachable: ..." / "failed: ...".
std::string summaryLine(const IedCheckResult& result);

// What check-scl prints: the summary line, then the differences, one a line, when there are any.
std::string checkText(const IedCheckResult& result);

// {"ied", "address", "status": "ok" | "differs" | "unreachable" | "failed", "error",
//  "count", "differences": [...] } (as differencesJson)
nlohmann::json checkJson(const IedCheckResult& result);
// checkJson as check-scl --json prints it: indented by two, invalid UTF-8 replaced, a newline last.
std::string checkJsonText(const IedCheckResult& result);
// {"ieds": [checkJson, ...]}
nlohmann::json substationJson(const SubstationCheck& check);

}  // namespace relvaro::scl
