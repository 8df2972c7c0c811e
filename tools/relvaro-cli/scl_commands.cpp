// export-scl, check-scl and check-scd: the online model as an SCL file, and IEDs checked
// against the SCL files that describe them.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "iec61850/scl/ied_check.h"
#include "iec61850/scl/online_export.h"
#include "iec61850/scl/online_model.h"
#include "iec61850/scl/scl_reader.h"
#include "iec61850/scl/scl_writer.h"
#include "tools/relvaro-cli/commands.h"
#include "tools/relvaro-cli/value_format.h"

namespace relvaro::cli {

namespace {

namespace fs = std::filesystem;

// A check that could not be made (file unreadable, IED unreachable): told apart from one that
// found differences (1).
constexpr int kNotChecked = 3;

// Converts HOST[:PORT] text, through splitHostPort, into the address the checks connect to.
scl::IedAddress iedAddress(const std::string& text) {
    const auto [host, port] = splitHostPort(text);
    return {host, port};
}

// The progress line while the online model is read.
std::function<void(std::size_t, std::size_t)> mirrorProgress(const CliContext& context) {
    // Shows "reading the model: done / total", e.g. "reading the model: 40 / 120". The context is
    // captured by reference and must outlive the returned function.
    return [&context](std::size_t done, std::size_t total) {
        context.progress("reading the model: " + std::to_string(done) + " / " + std::to_string(total));
    };
}

// One time-out bounds both connecting and each request.
scl::CheckOptions checkOptions(std::uint32_t timeoutMs) {
    scl::CheckOptions options;
    options.requestTimeout = std::chrono::milliseconds(timeoutMs);
    options.connectTimeout = std::chrono::milliseconds(timeoutMs);
    return options;
}

struct ExportOptions {
    ConnectionOptions connection;
    std::string file;
    std::string iedName;
    std::string ipAddress;
    bool force = false;
};

void runExport(const CliContext& context, const ExportOptions& options) {
    // With an error_code, fs::exists does not throw; a path whose status cannot be read counts as
    // absent and is not refused.
    std::error_code error;
    if (!options.force && fs::exists(options.file, error))
        throw CliError(options.file + " exists; add --force to overwrite it", 2);
    Connection connection(options.connection);
    scl::MirrorOptions mirrorOptions;
    mirrorOptions.progress = mirrorProgress(context);
    scl::SclWriteOptions writeOptions;
    writeOptions.iedName = options.iedName;
    writeOptions.ipAddress = options.ipAddress;
    const scl::SclExport exported = scl::exportScl(connection.get(), options.file, writeOptions, mirrorOptions);
    // Clears the progress line before any result or error is printed.
    context.progress("");
    // A failure names the reference that failed when there is one, and otherwise the reading of
    // the model as a whole.
    check(exported.error, exported.failedReference.empty() ? "reading the model" : exported.failedReference);
    // Reading can succeed while writing the file still fails; that failure is reported separately.
    if (!exported.writeError.empty()) throw CliError(exported.writeError);
    context.out << options.file << ": " << exported.logicalDevices << " logical devices of IED " << exported.iedName
                << '\n';
}

struct CheckSclOptions {
    ConnectionOptions connection;
    std::string file;
    std::string iedName;
    std::string apName;
    bool json = false;
};

void runCheckScl(const CliContext& context, const CheckSclOptions& options) {
    const scl::SclModel expected = scl::loadScl(options.file, options.iedName, options.apName);
    // A file that cannot be loaded ends with status 3 before any connection is made.
    if (expected.error) throw CliError(expected.error->text(), kNotChecked);
    scl::CheckOptions check = checkOptions(options.connection.timeoutMs);
    check.mirror.progress = mirrorProgress(context);
    scl::IedCheckResult result = scl::checkIed(*expected.model, iedAddress(options.connection.host), check);
    // The result carries the IED name as the file gives it.
    result.iedName = expected.iedName;
    context.progress("");
    // Unreachable and failed checks end with status 3 and a summary line, with nothing else
    // printed.
    if (result.status == scl::IedCheckStatus::Unreachable || result.status == scl::IedCheckStatus::Failed)
        throw CliError(scl::summaryLine(result), kNotChecked);
    context.out << (options.json ? scl::checkJsonText(result) : printableText(scl::checkText(result), true));
    // Differences are printed in full first; status 1 then carries a count, e.g. "E1Q1 differs
    // from bay.cid (2 differences)".
    if (result.status == scl::IedCheckStatus::Differs) {
        const std::size_t n = result.differences.size();
        throw CliError(result.iedName + " differs from " + options.file + " (" + std::to_string(n) +
                           (n == 1 ? " difference)" : " differences)"),
                       1);
    }
}

struct CheckScdOptions {
    std::string file;
    std::vector<std::string> only;
    std::vector<std::string> addresses;  // IED=HOST[:PORT]
    int port = 102;
    std::uint32_t timeoutMs = 5000;
    bool json = false;
};

void runCheckScd(const CliContext& context, const CheckScdOptions& options) {
    std::map<std::string, scl::IedAddress> addresses;
    for (const std::string& entry : options.addresses) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos || equals == 0)
            throw CliError("--address wants IED=HOST[:PORT], not '" + entry + "'", 2);
        addresses[entry.substr(0, equals)] = iedAddress(entry.substr(equals + 1));
    }
    scl::CheckOptions check = checkOptions(options.timeoutMs);
    // The port applies to the addresses taken from the file.
    check.filePort = options.port;
    const scl::SubstationCheck checked = scl::checkSubstation(options.file, options.only, addresses, check);
    if (checked.error) throw CliError(checked.error->text(), kNotChecked);
    if (options.json) {
        printJson(context.out, scl::substationJson(checked));
    } else {
        for (const auto& ied : checked.ieds) context.out << printableText(scl::summaryLine(ied)) << '\n';
    }
    // Status 3 wins over 1 whatever the order, because differences set 1 only while nothing worse
    // is recorded, while unreachable or failed IEDs always set 3. Example: Ok, Differs and
    // Unreachable give status 3 and "2 of 3 IEDs differ ... or could not be checked".
    int status = 0;
    for (const auto& ied : checked.ieds) {
        if (ied.status == scl::IedCheckStatus::Differs && status == 0) status = 1;
        if (ied.status == scl::IedCheckStatus::Unreachable || ied.status == scl::IedCheckStatus::Failed)
            status = kNotChecked;
    }
    // The per-IED results are already printed; the error adds only the count of IEDs that are not
    // OK.
    if (status != 0) {
        std::size_t same = 0;
        for (const auto& ied : checked.ieds) same += ied.status == scl::IedCheckStatus::Ok ? 1 : 0;
        throw CliError(std::to_string(checked.ieds.size() - same) + " of " + std::to_string(checked.ieds.size()) +
                           " IEDs differ from " + options.file + " or could not be checked",
                       status);
    }
}

}  // namespace

void addSclCommands(CLI::App& app, CliContext& context) {
    auto exportOptions = std::make_shared<ExportOptions>();
    CLI::App* exportCommand = app.add_subcommand("export-scl", "write the IED's online model as an SCL file");
    addConnectionOptions(*exportCommand, exportOptions->connection);
    exportCommand->add_option("FILE", exportOptions->file, "the SCL file to write")->required();
    exportCommand->add_option("--ied", exportOptions->iedName,
                              "the IED name in the file (default: what the device names share)");
    exportCommand->add_option("--ip", exportOptions->ipAddress,
                              "the access point's IP address in the Communication section");
    exportCommand->add_flag("--force", exportOptions->force, "overwrite FILE when it exists (refused otherwise)");
    exportCommand->footer(
        "Types the IED reports become DataTypeTemplates, shared where identical; enumerations are written as\n"
        "integers (their names are not known online).\n"
        "Example: relvaro-cli export-scl 127.0.0.1:10102 bay.cid --ip 127.0.0.1");
    exportCommand->callback([&context, exportOptions] { runExport(context, *exportOptions); });

    auto checkScl = std::make_shared<CheckSclOptions>();
    CLI::App* checkSclCommand = app.add_subcommand("check-scl", "compare the online IED with its SCL file");
    addConnectionOptions(*checkSclCommand, checkScl->connection);
    checkSclCommand->add_option("FILE", checkScl->file, "the SCL file (ICD, CID, IID, SCD, SED)")->required();
    checkSclCommand->add_option("--ied", checkScl->iedName, "the IED of the file (needed when it holds several)");
    checkSclCommand->add_option("--ap", checkScl->apName, "the access point (default: the first that serves)");
    addJsonFlag(*checkSclCommand, checkScl->json);
    checkSclCommand->footer(
        "Logical devices, nodes, data objects and attributes missing or extra, type and FC differences,\n"
        "data sets, report control blocks and configuration values (CF, DC, SP, ...); process values are\n"
        "not compared. Exit status: 0 the same, 1 differences, 3 not checked (file or IED).\n"
        "Example: relvaro-cli check-scl 127.0.0.1:10102 bay.cid --ied E1Q1");
    checkSclCommand->callback([&context, checkScl] { runCheckScl(context, *checkScl); });

    auto checkScd = std::make_shared<CheckScdOptions>();
    // check-scd has no connection options: it connects to the file's addresses, or to those given
    // with --address, using its own --port and --timeout.
    CLI::App* checkScdCommand = app.add_subcommand("check-scd", "check every IED of a substation file at once");
    checkScdCommand->add_option("FILE", checkScd->file, "the substation file (SCD)")->required();
    checkScdCommand->add_option("--only", checkScd->only, "check only these IEDs");
    checkScdCommand->add_option("--address", checkScd->addresses,
                                "IED=HOST[:PORT]: where that IED is, instead of the file's address");
    checkScdCommand->add_option("--port", checkScd->port, "the port of the file's addresses (default 102)")
        ->check(CLI::Range(1, 65535));
    checkScdCommand->add_option("--timeout", checkScd->timeoutMs, "connect and request time-out in ms (default 5000)");
    addJsonFlag(*checkScdCommand, checkScd->json);
    checkScdCommand->footer(
        "One line per IED: OK, the number of differences, or why it could not be checked. The addresses in\n"
        "the file are the station's: this connects to them unless --address says otherwise.\n"
        "Exit status: 0 all the same, 1 differences, 3 an IED not checked.\n"
        "Example: relvaro-cli check-scd station.scd --address IED1=127.0.0.1:10102 --only IED1");
    checkScdCommand->callback([&context, checkScd] { runCheckScd(context, *checkScd); });
}

}  // namespace relvaro::cli
