/*
 * Checks IEDs online against the models their SCL files describe, then renders the outcomes as
 * text or JSON. checkIed opens its own connection or uses one it is given. It mirrors what the IED
 * serves and runs compareModels on the result, which sets the status to Ok or Differs, or to
 * Failed or Cancelled when mirroring stops early. checkSubstation lists the file's IEDs and picks
 * those with an access point. It checks them through runConcurrently, and each task writes only
 * the result slot with its own index. summaryLine, checkText, checkJson and substationJson only
 * format finished results.
 */
#include "iec61850/scl/ied_check.h"

#include <algorithm>

#include "iec61850/scl/concurrency.h"

namespace relvaro::scl {

namespace {

// The lowercase name used as the JSON "status" value; the trailing return covers a value outside
// the enum.
std::string_view statusName(IedCheckStatus status) {
    switch (status) {
        case IedCheckStatus::Ok: return "ok";
        case IedCheckStatus::Differs: return "differs";
        case IedCheckStatus::Unreachable: return "unreachable";
        case IedCheckStatus::Failed: return "failed";
        case IedCheckStatus::Cancelled: return "cancelled";
    }
    return "failed";
}

// Gives only the numeric code of the client error, such as "client error 3", not a symbolic name.
std::string errorText(IedClientError error) { return "client error " + std::to_string(static_cast<int>(error)); }

// Leaves status at its default of Failed and clientError at IED_ERROR_OK, so a result built here
// never carries a client code.
IedCheckResult failed(std::string iedName, IedAddress address, std::string why) {
    IedCheckResult result;
    result.iedName = std::move(iedName);
    result.address = std::move(address);
    result.error = std::move(why);
    return result;
}

}  // namespace

std::string IedAddress::text() const { return host + ':' + std::to_string(port); }

// The timeouts are set before connect so the connect timeout applies to the association attempt
// itself. On a failed connect, iedName stays empty; checkSubstation fills it in afterwards.
IedCheckResult checkIed(const model::IedModel& expected, const IedAddress& address, const CheckOptions& options) {
    client::ClientConnection connection;
    connection.setConnectTimeout(options.connectTimeout);
    connection.setRequestTimeout(options.requestTimeout);
    const IedClientError error = connection.connect(address.host, address.port);
    if (error != IED_ERROR_OK) {
        IedCheckResult result;
        result.address = address;
        result.status = IedCheckStatus::Unreachable;
        result.clientError = error;
        result.error = "no association with " + address.text() + " (" + errorText(error) + ")";
        return result;
    }
    // Only an association made here is closed here; the overload below leaves closing to its
    // caller.
    IedCheckResult result = checkIed(expected, connection, address, options);
    connection.close();
    return result;
}

// Cancellation is tested before the error, so a cancelled mirror counts as Cancelled even if it
// also reports an error code. The mirror's own failure reason is preferred to the bare numeric
// code in the message.
IedCheckResult checkIed(const model::IedModel& expected, client::ClientConnection& connection,
                        const IedAddress& address, const CheckOptions& options) {
    IedCheckResult result;
    result.address = address;
    const MirrorResult online = mirrorOnlineModel(connection, options.mirror);
    if (online.cancelled) {
        result.status = IedCheckStatus::Cancelled;
    } else if (online.error != IED_ERROR_OK) {
        result.status = IedCheckStatus::Failed;
        result.clientError = online.error;
        result.error = "reading " + online.failedReference + " failed (" +
                       (online.failureReason.empty() ? errorText(online.error) : online.failureReason) + ")";
    } else {
        // online.model is dereferenced only on this path, where the mirror was neither cancelled
        // nor in error.
        result.differences = compareModels(expected, *online.model);
        result.status = result.differences.empty() ? IedCheckStatus::Ok : IedCheckStatus::Differs;
    }
    return result;
}

// Without a readable file, the result holds only the error and no IED entries.
SubstationCheck checkSubstation(const std::filesystem::path& file, const std::vector<std::string>& only,
                                const std::map<std::string, IedAddress>& addresses, const CheckOptions& options) {
    SubstationCheck check;
    SclIedList list = listIeds(file);
    if (list.error) {
        check.error = list.error;
        return check;
    }
    std::vector<const SclIed*> chosen;
    // An IED without any access point is skipped even when `only` names it, so the check below
    // reports it as absent. That error names no line, which is why it uses 0.
    for (const SclIed& ied : list.ieds)
        if (!ied.accessPoints.empty() && (only.empty() || std::find(only.begin(), only.end(), ied.name) != only.end()))
            chosen.push_back(&ied);
    for (const std::string& name : only)
        if (std::none_of(chosen.begin(), chosen.end(), [&](const SclIed* ied) { return ied->name == name; })) {
            check.error = SclError{file.string(), 0, "no IED " + name + " with a server in the file"};
            return check;
        }

    // The slots are sized before the tasks start, so each task assigns only check.ieds[i] and no
    // two tasks share a result.
    check.ieds.resize(chosen.size());
    runConcurrently(chosen.size(), options.concurrentIeds, [&](std::size_t i) {
        const SclIed& ied = *chosen[i];
        // Only the first access point is used for the address and for loading the model.
        const SclAccessPoint& accessPoint = ied.accessPoints.front();
        IedAddress address{accessPoint.ipAddress, options.filePort};
        // An entry in `addresses` replaces the whole address, port included; otherwise the file's
        // IP is paired with options.filePort.
        if (const auto given = addresses.find(ied.name); given != addresses.end()) address = given->second;
        if (address.host.empty()) {
            check.ieds[i] = failed(ied.name, address,
                                   "no address in the file; give one with --address " + ied.name + "=HOST[:PORT]");
            return true;
        }
        // The SCL file is loaded again for each IED, narrowed to that IED and access point.
        const SclModel expected = loadScl(file, ied.name, accessPoint.name);
        if (expected.error) {
            check.ieds[i] = failed(ied.name, address, expected.error->text());
            return true;
        }
        check.ieds[i] = checkIed(*expected.model, address, options);
        // Set after checkIed because that function never fills in the name.
        check.ieds[i].iedName = ied.name;
        return true;
    });
    return check;
}

std::string summaryLine(const IedCheckResult& result) {
    std::string line = result.iedName + "  " + result.address.text() + "  ";
    switch (result.status) {
        case IedCheckStatus::Ok: return line + "OK";
        case IedCheckStatus::Differs:
            // For example, three differences give "3 differences" and one gives "1 difference".
            return line + std::to_string(result.differences.size()) +
                   (result.differences.size() == 1 ? " difference" : " differences");
        case IedCheckStatus::Unreachable: return line + "unreachable: " + result.error;
        case IedCheckStatus::Failed: return line + "failed: " + result.error;
        case IedCheckStatus::Cancelled: return line + "cancelled";
    }
    return line;
}

std::string checkText(const IedCheckResult& result) {
    std::string text = summaryLine(result) + '\n';
    if (!result.differences.empty()) text += differencesText(result.differences);
    return text;
}

// Starts from differencesJson's {"count", "differences"} object and adds the result's keys beside
// them; clientError is not written.
nlohmann::json checkJson(const IedCheckResult& result) {
    nlohmann::json json = differencesJson(result.differences);
    json["ied"] = result.iedName;
    json["address"] = result.address.text();
    json["status"] = statusName(result.status);
    json["error"] = result.error;
    return json;
}

std::string checkJsonText(const IedCheckResult& result) {
    // Indented by two spaces with non-ASCII text left unescaped; invalid UTF-8 is replaced, which
    // avoids the exception dump would throw otherwise.
    return checkJson(result).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

// Holds only the per-IED results; SubstationCheck::error is not included.
nlohmann::json substationJson(const SubstationCheck& check) {
    nlohmann::json ieds = nlohmann::json::array();
    for (const IedCheckResult& result : check.ieds) ieds.push_back(checkJson(result));
    return {{"ieds", std::move(ieds)}};
}

}  // namespace relvaro::scl
