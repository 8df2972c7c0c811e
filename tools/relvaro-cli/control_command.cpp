// control: operates a controllable object by its control model (select first with --sbo), and
// reports the outcome, a refusal's AddCause, and the CommandTermination of enhanced security.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "iec61850/common/control_vocabulary.h"
#include "tools/relvaro-cli/commands.h"
#include "tools/relvaro-cli/value_format.h"

namespace relvaro::cli {

namespace {

// Filled by CLI11 while parsing and read by runControl in the callback; the three check flags are
// set on the object before any select or operate.
struct ControlOptions {
    ConnectionOptions connection;
    std::string reference;
    std::string value;
    bool sbo = false;
    bool test = false;
    bool interlockCheck = false;
    bool synchroCheck = false;
    bool json = false;
};

// An AddCause without a name in the common table still shows its code.
std::string addCauseText(ControlAddCause cause) {
    const std::string_view name = common::addCauseName(cause);
    return name.empty() ? "add-cause " + std::to_string(static_cast<int>(cause)) : std::string(name);
}

// The same fallback for a control model: an unnamed one prints "ctlModel" and its number.
std::string controlModelText(ControlModel model) {
    const std::string_view name = common::controlModelName(model);
    return name.empty() ? "ctlModel " + std::to_string(static_cast<int>(model)) : std::string(name);
}

// ctlVal of the object's type, parsed as every value on the command line.
OwnedValue controlValue(MmsType type, const std::string& text) {
    // Makes a zero value of the object's ctlVal type purely as a template that
    // storeCommandLineText parses the text into. Only these six types can be built; any other
    // fails with status 1.
    OwnedValue value(nullptr, &MmsValue_delete);
    switch (type) {
        case MMS_BOOLEAN: value.reset(MmsValue_newBoolean(false)); break;
        case MMS_INTEGER: value.reset(MmsValue_newIntegerFromInt64(0)); break;
        case MMS_UNSIGNED: value.reset(MmsValue_newUnsignedFromUint32(0)); break;
        case MMS_FLOAT: value.reset(MmsValue_newFloat(0)); break;
        case MMS_VISIBLE_STRING: value.reset(MmsValue_newVisibleString("")); break;
        case MMS_STRING: value.reset(MmsValue_newMmsString("")); break;
        default: throw CliError("a " + typeName(type) + " ctlVal cannot be given as text");
    }
    storeCommandLineText(value.get(), text);
    return value;
}

// The CommandTermination of an operation with enhanced security.
class Termination {
public:
    // On the receive thread.
    void take(const client::ControlObject& control) {
        // The receive thread and the main thread in wait share these fields, so they change only
        // under the lock; notify_all wakes the waiter.
        std::lock_guard lock(mutex_);
        lastApplError_ = control.lastApplError();
        arrived_ = true;
        changed_.notify_all();
    }

    // The LastApplError in place when it came; nothing when none came in time.
    std::optional<LastApplError> wait(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wake-ups and a termination that arrived before wait began;
        // false after the timeout means none came.
        if (!changed_.wait_for(lock, timeout, [this] { return arrived_; })) return std::nullopt;
        return lastApplError_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool arrived_ = false;
    LastApplError lastApplError_{};
};

// Two errors count as the same only when ctlNum, error and addCause all match; used to tell
// whether a termination changed the LastApplError.
bool sameError(const LastApplError& a, const LastApplError& b) {
    return a.ctlNum == b.ctlNum && a.error == b.error && a.addCause == b.addCause;
}

// Throws the refusal of the last request with the server's AddCause.
[[noreturn]] void refused(const client::ControlObject& control, const std::string& what) {
    // Builds a line like "LD/CSWI1.Pos: select refused: access denied, AddCause <name> (N)" from
    // the connection's last error and the object's LastApplError.
    const LastApplError error = control.lastApplError();
    throw CliError(control.reference() + ": " + what + " refused: " + errorText(control.lastError()) + ", AddCause " +
                   addCauseText(error.addCause) + " (" + std::to_string(static_cast<int>(error.addCause)) + ")");
}

// The order is fixed: the model chooses the path, then the flags and the termination handler are
// set, then select (normal SBO) or select-with-value (enhanced SBO), then operate. Any model other
// than status-only and the two SBO ones operates without a select.
void runControl(const CliContext& context, const ControlOptions& options) {
    Connection connection(options.connection);
    Termination termination;  // outlives the object whose handler it is
    auto made = connection.get().control(options.reference);
    if (!made) throw CliError(options.reference + ": no controllable object (LD/LN.DO with ctlModel)");
    client::ControlObject& control = *made.value;
    const ControlModel model = control.model();
    const std::string modelText = controlModelText(model);
    if (model == CONTROL_MODEL_STATUS_ONLY) throw CliError(options.reference + " is status-only");
    const bool sboModel = model == CONTROL_MODEL_SBO_NORMAL || model == CONTROL_MODEL_SBO_ENHANCED;
    const bool enhanced = model == CONTROL_MODEL_DIRECT_ENHANCED || model == CONTROL_MODEL_SBO_ENHANCED;
    // An SBO model without --sbo is a usage error (status 2); --sbo on a direct model is accepted
    // and has no effect.
    if (sboModel && !options.sbo) throw CliError(options.reference + " is " + modelText + ": add --sbo", 2);
    // The value is parsed before any request goes out, so bad text fails without selecting.
    const OwnedValue value = controlValue(control.ctlValType(), options.value);

    control.setTestMode(options.test);
    control.setInterlockCheck(options.interlockCheck);
    control.setSynchroCheck(options.synchroCheck);
    // Only enhanced models get a handler, and it is set before operate, so a termination that
    // follows operate at once is not missed.
    if (enhanced)
        control.setTerminationHandler([&termination](client::ControlObject& object) { termination.take(object); });

    if (model == CONTROL_MODEL_SBO_NORMAL && control.select() != IED_ERROR_OK) refused(control, "select");
    if (model == CONTROL_MODEL_SBO_ENHANCED && control.selectWithValue(*value) != IED_ERROR_OK)
        refused(control, "select");
    // The snapshot is taken after select, so a LastApplError left by select is not mistaken for a
    // negative termination.
    const LastApplError beforeOperate = control.lastApplError();
    if (control.operate(*value, 0) != IED_ERROR_OK) refused(control, "operate");

    nlohmann::json outcome = {
        {"reference", options.reference},  {"controlModel", modelText}, {"ctlModel", static_cast<int>(model)},
        {"value", valueJson(value.get())}, {"selected", sboModel},      {"test", options.test},
        {"termination", nullptr}};
    std::string text = options.reference + ": operated (" + modelText + (options.test ? ", test" : "") + ")";
    if (enhanced) {
        // Waits at most --timeout; the handler is removed afterwards so the receive thread no
        // longer calls into termination.
        const auto ended = termination.wait(std::chrono::milliseconds(options.connection.timeoutMs));
        control.setTerminationHandler(nullptr);
        // Exit status 1, even though the operate itself was accepted.
        if (!ended) throw CliError(options.reference + ": operated, but no CommandTermination came in time");
        // A negative termination brings a LastApplError with it; a positive one leaves it as it was.
        if (!sameError(*ended, beforeOperate))
            throw CliError(options.reference + ": CommandTermination-, AddCause " + addCauseText(ended->addCause) +
                           " (" + std::to_string(static_cast<int>(ended->addCause)) + ")");
        outcome["termination"] = "positive";
        text += ", CommandTermination+";
    }
    // With a non-enhanced model the JSON keeps "termination" as null.
    if (options.json)
        printJson(context.out, outcome);
    else
        context.out << text << '\n';
}

}  // namespace

// The options live in a shared_ptr held by the callback, so they outlive this function until the
// App runs the callback after parsing; context is captured by reference and must outlive the App.
void addControlCommand(CLI::App& app, CliContext& context) {
    auto options = std::make_shared<ControlOptions>();
    CLI::App* command = app.add_subcommand("control", "operate a controllable object (LD/LN.DO) by its control model");
    addConnectionOptions(*command, options->connection);
    command->add_option("REF", options->reference, "the object, e.g. LD/CSWI1.Pos")->required();
    command->add_option("VALUE", options->value, "ctlVal: true/false (on/off, 1/0) or a number")->required();
    command->add_flag("--sbo", options->sbo, "select before operate (required by the SBO control models)");
    command->add_flag("--test", options->test, "operate in test mode");
    command->add_flag("--interlock-check", options->interlockCheck, "ask the IED to check interlocking");
    command->add_flag("--synchro-check", options->synchroCheck, "ask the IED to check synchronism");
    addJsonFlag(*command, options->json);
    command->footer(
        "A refusal ends with the server's AddCause; with enhanced security the command waits for\n"
        "CommandTermination (up to --timeout).\n"
        "Example: relvaro-cli control 127.0.0.1:10102 E1Q1CTRL/CSWI2.Pos false --sbo --interlock-check");
    command->callback([&context, options] { runControl(context, *options); });
}

}  // namespace relvaro::cli
