// What every relvaro-cli subcommand shares: the output streams, the connection to the IED named
// by HOST[:PORT], references with their functional constraint, errors as one line, time stamps,
// Ctrl+C and the progress line.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "iec61850/client/client_connection.h"
#include "iec61850_client.h"

namespace relvaro::cli {

// Ends a subcommand: runCli prints "relvaro-cli: <what>" and returns status.
class CliError : public std::runtime_error {
public:
    explicit CliError(const std::string& what, int status = 1) : std::runtime_error(what), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// The options every subcommand that talks to an IED has.
struct ConnectionOptions {
    std::string host;  // HOST or HOST:PORT
    std::uint32_t timeoutMs = 5000;
    std::string passwordFile;  // the association's password on its first line
    bool askPassword = false;  // or asked on the terminal
};

// "host", "host:port" or "[v6]:port" (port 102 when none is given); throws CliError on a port
// that is not a number from 1 to 65535.
std::pair<std::string, int> splitHostPort(const std::string& text);

// One association, closed and destroyed when it goes.
class Connection {
public:
    // Throws CliError naming the address and the reason when the IED cannot be reached.
    explicit Connection(const ConnectionOptions& options);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    client::ClientConnection& get() { return connection_; }

private:
    client::ClientConnection connection_;
};

struct CliContext {
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false;  // progress lines only then

    // Overwrites the progress line on a terminal; nothing otherwise. An empty text clears it.
    void progress(const std::string& text) const;
};

// HOST positional, --timeout, --password-file and --ask-password on a subcommand.
void addConnectionOptions(CLI::App& command, ConnectionOptions& options);
void addJsonFlag(CLI::App& command, bool& json);

// "LD/LN.DO.DA[FC]" split into the reference and its functional constraint.
struct FcReference {
    std::string reference;
    FunctionalConstraint fc = IEC61850_FC_NONE;
    std::string text() const;  // as written: "LD/LN.DO.DA[FC]"
};
// Throws CliError when the text lacks a known [FC] at its end.
FcReference parseFcReference(const std::string& text);
std::string fcName(FunctionalConstraint fc);
// The FC of a name such as "ST"; IEC61850_FC_NONE when there is none of that name.
FunctionalConstraint fcFromName(const std::string& name);

// "LD/LN$name", as the server names a data set, -> "LD/LN.name".
std::string dataSetReference(std::string name);

// The client library's error and a data-access error as short readable text.
std::string errorText(IedClientError error);
std::string accessErrorText(MmsDataAccessError error);
// Throws CliError "<what>: <errorText>" unless error is IED_ERROR_OK.
void check(IedClientError error, const std::string& what);
// The same for a data set's directory; one refused as too large says so, naming the PDU size.
void checkDirectory(client::ClientConnection& connection, const client::Result<client::DataSetMembers>& directory,
                    const std::string& what);

// ISO 8601 UTC with milliseconds: "2026-12-16T14:02:10.123Z".
std::string isoUtc(std::uint64_t msSince1970);
std::uint64_t nowMs();

// Ctrl+C (or SIGTERM) while a subcommand waits: the scope turns SIGINT and SIGTERM into
// interrupted() and restores the previous handlers when it ends.
class InterruptScope {
public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
    static bool interrupted();

private:
    void (*previous_)(int);
    void (*previousTerminate_)(int);
};

// The names of a directory answer; throws CliError "<what>: <errorText>" on an error.
std::vector<std::string> namesOf(client::Names result, const std::string& what);

// A whole answer as indented JSON; one of a stream (watch, report) as one line of its own.
void printJson(std::ostream& out, const nlohmann::json& document);
void printJsonLine(std::ostream& out, const nlohmann::json& document);

}  // namespace relvaro::cli
