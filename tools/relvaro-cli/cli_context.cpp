/*
 * Implements the shared pieces of every subcommand: address parsing, opening one association,
 * error wording, FC references, time stamps, signal handling and JSON printing. A subcommand
 * builds a Connection from its ConnectionOptions. The Connection parses HOST[:PORT] with
 * splitHostPort, sets both time-outs, loads a password from the terminal or a file, and connects.
 * Every failure becomes a CliError: status 2 for bad input, 1 for an unreachable IED.
 * InterruptScope and onInterrupt share the file-wide g_interrupted flag, which each new scope
 * clears so an earlier Ctrl+C cannot end the next wait.
 */
#include "tools/relvaro-cli/cli_context.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "iec61850/client/data_sets.h"
#include "iec61850/common/control_vocabulary.h"
#include "iec61850/common/functional_constraints.h"
#include "iec61850/iso/authentication.h"

#ifdef _WIN32
#define NOMINMAX
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace relvaro::cli {

namespace {

// Used by splitHostPort whenever the text carries no port.
constexpr int kDefaultPort = 102;

// Atomic because the signal handler writes it while a polling loop on the main thread reads it;
// only onInterrupt sets it and only an InterruptScope clears it.
std::atomic<bool> g_interrupted{false};

// C linkage lets it be passed to std::signal; it does nothing but set the flag, leaving the
// waiting loop to notice and stop.
extern "C" void onInterrupt(int) { g_interrupted = true; }

// Echo off on the terminal while it lives.
class HiddenInput {
public:
#ifdef _WIN32
    // Fails with status 2 when stdin is no console (GetConsoleMode returns 0, as with piped
    // input); otherwise saves the mode and clears only the echo bit.
    HiddenInput() : input_(GetStdHandle(STD_INPUT_HANDLE)) {
        if (GetConsoleMode(input_, &mode_) == 0) throw CliError("--ask-password needs a terminal", 2);
        SetConsoleMode(input_, mode_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    }
    // Puts the saved mode back, also when askPassword leaves by a throw while this object is
    // alive.
    ~HiddenInput() { SetConsoleMode(input_, mode_); }

private:
    HANDLE input_;
    DWORD mode_ = 0;
#else
    // Needs stdin to be a terminal whose settings can be read; the saved copy is what the
    // destructor restores.
    HiddenInput() {
        if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &saved_) != 0)
            throw CliError("--ask-password needs a terminal", 2);
        termios hidden = saved_;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH drops input typed ahead before echo goes off, so earlier keystrokes do not
        // become part of the password.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
    }
    ~HiddenInput() { tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_); }

private:
    termios saved_{};
#endif
public:
    // Not copyable, since each copy would restore the terminal on its own destruction.
    HiddenInput(const HiddenInput&) = delete;
    HiddenInput& operator=(const HiddenInput&) = delete;
};

// Prompts on stderr so stdout stays free for the command's output. Reserving first means a line up
// to that length is read into the one buffer that is zeroed afterwards. A trailing CR from a CRLF
// line end is stripped, and an empty answer fails with status 2.
iso::Secret askPassword() {
    HiddenInput hidden;
    std::fputs("Password: ", stderr);
    std::fflush(stderr);
    std::string line;
    line.reserve(4096);
    std::getline(std::cin, line);
    // With echo off, the user's Enter printed no newline; this ends the prompt line.
    std::fputs("\n", stderr);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    iso::Secret secret(std::string_view{line});
    std::fill(line.begin(), line.end(), '\0');
    if (secret.empty()) throw CliError("no password given", 2);
    return secret;
}

}  // namespace

std::pair<std::string, int> splitHostPort(const std::string& text) {
    std::string host = text;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos) throw CliError("bad address '" + text + "'", 2);
        host = text.substr(1, close - 1);
        // Anything after ']' other than ":PORT" is ignored, so "[::1]" alone keeps the default
        // port.
        if (close + 1 < text.size() && text[close + 1] == ':') port = text.substr(close + 2);
    } else if (const auto colon = text.rfind(':'); colon != std::string::npos && text.find(':') == colon) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (host.empty()) throw CliError("bad address '" + text + "'", 2);
    if (port.empty()) return {host, kDefaultPort};
    char* end = nullptr;
    const long number = std::strtol(port.c_str(), &end, 10);
    // strtol stops at the first non-digit; requiring the end to be the terminator rejects "10x",
    // and the range test rejects 0 and 70000.
    if (*end != '\0' || number < 1 || number > 65535) throw CliError("bad port in '" + text + "'", 2);
    return {host, static_cast<int>(number)};
}

Connection::Connection(const ConnectionOptions& options) {
    const auto [host, port] = splitHostPort(options.host);
    // Both time-outs take the same --timeout value.
    connection_.setConnectTimeout(std::chrono::milliseconds(options.timeoutMs));
    connection_.setRequestTimeout(std::chrono::milliseconds(options.timeoutMs));
    if (options.askPassword || !options.passwordFile.empty()) {
        // Runs only when a password is to be loaded, and before it is read.
        iso::keepOutOfCoreDumps();
        try {
            connection_.setPassword(options.askPassword ? askPassword() : iso::readSecretFile(options.passwordFile));
        } catch (const std::runtime_error& e) {
            throw CliError(e.what(), 2);
        }
    }
    const IedClientError error = connection_.connect(host, port);
    if (error != IED_ERROR_OK) {
        // A refusal of the association itself is the more specific reason, so it replaces the
        // generic error text whenever one was recorded.
        const auto refusal = connection_.associationRefusal();
        throw CliError("cannot connect to " + host + ":" + std::to_string(port) + ": " +
                       (refusal != client::AssociationRefusal::None ? client::describe(refusal) : errorText(error)));
    }
}

// Closing in the destructor ends the association on every exit from a subcommand, throws included.
Connection::~Connection() { connection_.close(); }

// "\r" returns to column 0 and ESC[K erases to the line end, so each call replaces the previous
// text; an empty text leaves the line blank.
void CliContext::progress(const std::string& text) const {
    if (!errIsTerminal) return;
    err << "\r\033[K" << text << std::flush;
}

// CLI11 writes into the options' members while parsing, so the object must outlive parsing;
// --ask-password excludes --password-file, so giving both is rejected.
void addConnectionOptions(CLI::App& command, ConnectionOptions& options) {
    command.add_option("HOST", options.host, "the IED: HOST or HOST:PORT (port 102 when none)")->required();
    command.add_option("--timeout", options.timeoutMs, "connect and request time-out in ms")
        ->default_val(options.timeoutMs)
        ->check(CLI::Range(1u, 3600000u));
    auto* file = command.add_option("--password-file", options.passwordFile,
                                    "the association's password, on the first line of FILE");
    command.add_flag("--ask-password", options.askPassword, "ask for the password on the terminal (no echo)")
        ->excludes(file);
}

void addJsonFlag(CLI::App& command, bool& json) {
    command.add_flag("--json", json, "print JSON (shapes in docs/CLI.md)");
}

std::string FcReference::text() const { return reference + "[" + fcName(fc) + "]"; }

// An empty text fails at the rfind test before back() is reached. The split is at the last '[':
// "LD/LN.DO.stVal[ST]" gives reference "LD/LN.DO.stVal" and FC ST. A text starting with '[' or
// holding no '/' is refused.
FcReference parseFcReference(const std::string& text) {
    const auto open = text.rfind('[');
    if (open == std::string::npos || text.back() != ']' || open == 0)
        throw CliError("'" + text + "' needs its functional constraint, e.g. LD/LN.DO.DA[ST]", 2);
    // The FC is the length size-open-2 after '[': for "X[ST]" that is 5-1-2 = 2 characters from
    // index 2, "ST".
    const FunctionalConstraint fc = fcFromName(text.substr(open + 1, text.size() - open - 2));
    if (fc == IEC61850_FC_NONE) throw CliError("'" + text + "': unknown functional constraint", 2);
    if (text.find('/') == std::string::npos) throw CliError("'" + text + "' names no logical device (LD/LN...)", 2);
    return {text.substr(0, open), fc};
}

std::string fcName(FunctionalConstraint fc) { return std::string(common::fcName(fc)); }

FunctionalConstraint fcFromName(const std::string& name) { return common::fcFromName(name).value_or(IEC61850_FC_NONE); }

// Only the first '$' is replaced: "LD/LLN0$DS1" becomes "LD/LLN0.DS1".
std::string dataSetReference(std::string name) {
    if (const auto dollar = name.find('$'); dollar != std::string::npos) name[dollar] = '.';
    return name;
}

// IED_ERROR_UNKNOWN and any value not listed fall through to "error N" with the numeric code.
std::string errorText(IedClientError error) {
    switch (error) {
        case IED_ERROR_OK: return "ok";
        case IED_ERROR_NOT_CONNECTED: return "not connected (connection refused or unreachable)";
        case IED_ERROR_ALREADY_CONNECTED: return "already connected";
        case IED_ERROR_CONNECTION_LOST: return "connection lost";
        case IED_ERROR_SERVICE_NOT_SUPPORTED: return "service not supported by the server";
        case IED_ERROR_CONNECTION_REJECTED: return "connection refused or association rejected";
        case IED_ERROR_OUTSTANDING_CALL_LIMIT_REACHED: return "too many outstanding requests";
        case IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT: return "invalid argument";
        case IED_ERROR_ENABLE_REPORT_FAILED_DATASET_MISMATCH: return "report enable failed: data set mismatch";
        case IED_ERROR_OBJECT_REFERENCE_INVALID: return "object reference invalid";
        case IED_ERROR_UNEXPECTED_VALUE_RECEIVED: return "unexpected value received";
        case IED_ERROR_TIMEOUT: return "timeout";
        case IED_ERROR_ACCESS_DENIED: return "access denied";
        case IED_ERROR_OBJECT_DOES_NOT_EXIST: return "object-non-existent";
        case IED_ERROR_OBJECT_EXISTS: return "object exists";
        case IED_ERROR_OBJECT_ACCESS_UNSUPPORTED: return "object access unsupported";
        case IED_ERROR_TYPE_INCONSISTENT: return "type inconsistent";
        case IED_ERROR_TEMPORARILY_UNAVAILABLE: return "temporarily unavailable";
        case IED_ERROR_OBJECT_UNDEFINED: return "object undefined";
        case IED_ERROR_INVALID_ADDRESS: return "invalid address";
        case IED_ERROR_HARDWARE_FAULT: return "hardware fault";
        case IED_ERROR_TYPE_UNSUPPORTED: return "type unsupported";
        case IED_ERROR_OBJECT_ATTRIBUTE_INCONSISTENT: return "object attribute inconsistent";
        case IED_ERROR_OBJECT_VALUE_INVALID: return "object value invalid";
        case IED_ERROR_OBJECT_INVALIDATED: return "object invalidated";
        case IED_ERROR_MALFORMED_MESSAGE: return "malformed message";
        case IED_ERROR_SERVICE_NOT_IMPLEMENTED: return "service not implemented";
        case IED_ERROR_UNKNOWN: break;
    }
    return "error " + std::to_string(static_cast<int>(error));
}

std::string accessErrorText(MmsDataAccessError error) {
    const std::string_view name = common::dataAccessErrorName(error);
    // A data-access error with no name in the common table reads "unknown".
    return name.empty() ? "unknown" : std::string(name);
}

void check(IedClientError error, const std::string& what) {
    if (error != IED_ERROR_OK) throw CliError(what + ": " + errorText(error));
}

// The PDU-size message is given only when the request failed and the directory was flagged too
// large; every other outcome goes through check.
void checkDirectory(client::ClientConnection& connection, const client::Result<client::DataSetMembers>& directory,
                    const std::string& what) {
    if (directory.error != IED_ERROR_OK && directory.value.tooLarge)
        throw CliError(what + ": " + client::tooLargeDirectoryText(connection.maxPduSize()));
    check(directory.error, what);
}

// Whole seconds go to gmtime and the remainder becomes the fraction: 1700000000123 ms gives
// 1700000000 s and ".123".
std::string isoUtc(std::uint64_t msSince1970) {
    const auto seconds = static_cast<std::time_t>(msSince1970 / 1000);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    // 64 bytes leave room beyond the 24 characters the format yields for a four-digit year.
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(msSince1970 % 1000));
    return text;
}

std::uint64_t nowMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Installs onInterrupt for both signals and keeps the returned handlers; the flag is cleared after
// installing.
InterruptScope::InterruptScope()
    : previous_(std::signal(SIGINT, onInterrupt)), previousTerminate_(std::signal(SIGTERM, onInterrupt)) {
    g_interrupted = false;
}

InterruptScope::~InterruptScope() {
    // SIG_ERR means installing failed and no previous handler is known, so the default action is
    // restored instead.
    std::signal(SIGINT, previous_ == SIG_ERR ? SIG_DFL : previous_);
    std::signal(SIGTERM, previousTerminate_ == SIG_ERR ? SIG_DFL : previousTerminate_);
}

bool InterruptScope::interrupted() { return g_interrupted; }

// Takes the result by value so its names can be moved out after the error check.
std::vector<std::string> namesOf(client::Names result, const std::string& what) {
    check(result.error, what);
    return std::move(result.value);
}

void printJson(std::ostream& out, const nlohmann::json& document) {
    // error_handler_t::replace writes invalid UTF-8 from the server as U+FFFD instead of letting
    // dump throw.
    out << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

void printJsonLine(std::ostream& out, const nlohmann::json& document) {
    // Indent -1 gives the compact one-line form; std::endl flushes so a reader of a pipe sees each
    // record as it is printed.
    out << document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

}  // namespace relvaro::cli
