// read, write and watch: values of single attributes, named as the window names them.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "tools/relvaro-cli/commands.h"
#include "tools/relvaro-cli/value_format.h"

namespace relvaro::cli {

namespace {

// One read; a data-access error from the server fails like a refused request.
OwnedValue readValue(client::ClientConnection& connection, const FcReference& reference) {
    // Three failures, each a CliError: the request's error, a missing value, and a value whose
    // type is a data-access error the server returned in its place.
    auto read = connection.read(reference.reference, reference.fc);
    check(read.error, reference.text());
    // OwnedValue with MmsValue_delete takes ownership, so the value is freed on every exit, throws
    // included.
    OwnedValue value(read.value.release(), &MmsValue_delete);
    if (value == nullptr) throw CliError(reference.text() + ": no value");
    if (MmsValue_getType(value.get()) == MMS_DATA_ACCESS_ERROR)
        throw CliError(reference.text() + ": " + accessErrorText(MmsValue_getDataAccessError(value.get())));
    return value;
}

// A reference with the type the server describes for it (nullopt: none), which names its value.
struct Described {
    FcReference reference;
    std::optional<mms::TypeSpecification> type;
    // Without a type, contextOf gets a null pointer and works from the reference alone.
    ValueContext context() const { return contextOf(reference.reference, type ? &*type : nullptr); }
};

// Starts with the reference and its FC name, then merges describedValue's fields; update
// overwrites keys of the same name.
nlohmann::json valueRecord(const Described& described, const MmsValue* value) {
    nlohmann::json record = {{"reference", described.reference.reference}, {"fc", fcName(described.reference.fc)}};
    record.update(describedValue(value, described.context()));
    return record;
}

struct ReadOptions {
    ConnectionOptions connection;
    std::vector<std::string> references;
    bool json = false;
};

// Every reference is parsed before connecting, so a malformed one fails without any network
// traffic. Each value is read and then its type fetched; the first failure throws with nothing
// printed.
void runRead(const CliContext& context, const ReadOptions& options) {
    std::vector<FcReference> references;
    for (const std::string& text : options.references) references.push_back(parseFcReference(text));
    Connection connection(options.connection);
    // Printed when every read succeeded: a failure prints nothing but its line.
    auto records = nlohmann::json::array();
    std::string text;
    for (const FcReference& reference : references) {
        const OwnedValue value = readValue(connection.get(), reference);
        const Described described{reference, fetchType(connection.get(), reference.reference, reference.fc)};
        records.push_back(valueRecord(described, value.get()));
        // The plain line reuses the record's "text" field, so both outputs show the same formatted
        // value; only the plain line passes through printableText.
        text += reference.text() + " = " + printableText(records.back()["text"].get<std::string>()) + '\n';
    }
    if (options.json)
        printJson(context.out, records);
    else
        context.out << text;
}

struct WriteOptions {
    ConnectionOptions connection;
    std::string reference;
    std::string value;
};

// The attribute read as a template, the text parsed into it by its type; text that is no value
// of the type is refused, never written.
void runWrite(const CliContext& context, const WriteOptions& options) {
    const FcReference reference = parseFcReference(options.reference);
    Connection connection(options.connection);
    // Reading first yields a value of the server's exact type for storeCommandLineText to
    // overwrite; if the read fails, nothing is written.
    OwnedValue value = readValue(connection.get(), reference);
    if (!storeCommandLineText(value.get(), options.value))
        throw CliError(reference.text() + ": a " + typeName(MmsValue_getType(value.get())) +
                       " value cannot be written as text");
    check(connection.get().write(reference.reference, reference.fc, *value), reference.text());
    // Prints the parsed template that was sent, not a value read back from the server.
    context.out << reference.text() << " = " << valueText(value.get(), contextOf(reference.reference)) << '\n';
}

struct WatchOptions {
    ConnectionOptions connection;
    std::vector<std::string> references;
    unsigned interval = 1000;
    unsigned count = 0;
    bool csv = false;
    bool json = false;
};

// Quotes a field only when it holds a comma, quote or newline, doubling each quote: a"b,c becomes
// "a""b,c".
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

// Polls every interval; prints each value when first read and whenever it differs from the
// last one printed.
void runWatch(const CliContext& context, const WatchOptions& options) {
    std::vector<FcReference> references;
    for (const std::string& text : options.references) references.push_back(parseFcReference(text));
    Connection connection(options.connection);
    // Types are fetched once before polling; later polls only read values.
    std::vector<Described> described;
    for (const FcReference& reference : references)
        described.push_back({reference, fetchType(connection.get(), reference.reference, reference.fc)});
    // Installed after connecting and fetching types, so Ctrl+C during that setup keeps the
    // previous handling.
    InterruptScope interrupt;
    // Keyed by the reference with its FC, so one reference watched under two FCs is tracked
    // separately.
    std::map<std::string, OwnedValue> last;
    if (options.csv) context.out << "time,reference,fc,value\n";
    const auto interval = std::chrono::milliseconds(options.interval);
    // Deadlines advance from this start by whole intervals, so time spent reading does not shift
    // later polls; a poll that overran its deadline is followed at once by the next.
    auto next = std::chrono::steady_clock::now();
    // count 0 polls until interrupted; otherwise exactly count polls, so --count 3 reads at 0, one
    // interval and two intervals.
    for (unsigned poll = 0; options.count == 0 || poll < options.count; ++poll) {
        if (poll > 0) {
            next += interval;
            // Sleeps in slices of at most 50 ms so an interrupt ends the wait within about that
            // time.
            while (std::chrono::steady_clock::now() < next && !InterruptScope::interrupted())
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                    next - std::chrono::steady_clock::now(), std::chrono::milliseconds(50)));
        }
        // Checked after the wait so no poll starts once interrupted; reads already begun in a poll
        // still finish.
        if (InterruptScope::interrupted()) break;
        // One time stamp per poll, shared by every value printed in it.
        const std::string time = isoUtc(nowMs());
        for (const Described& watched : described) {
            const FcReference& reference = watched.reference;
            OwnedValue value = readValue(connection.get(), reference);
            // try_emplace adds a null slot on first sight; null means never printed, so the first
            // poll prints every value.
            auto& previous = last.try_emplace(reference.text(), nullptr, &MmsValue_delete).first->second;
            // An unchanged value is skipped and the stored one stays the baseline.
            if (previous != nullptr && MmsValue_equals(previous.get(), value.get())) continue;
            if (options.json) {
                nlohmann::json record = {{"time", time}};
                record.update(valueRecord(watched, value.get()));
                printJsonLine(context.out, record);
            } else if (options.csv) {
                // std::endl flushes each line so a pipe sees changes as they happen.
                context.out << time << ',' << csvField(reference.reference) << ',' << fcName(reference.fc) << ','
                            << csvField(valueText(value.get(), watched.context())) << std::endl;
            } else {
                context.out << time << ' ' << reference.text() << " = "
                            << printableText(valueText(value.get(), watched.context())) << std::endl;
            }
            // Only a printed value replaces the baseline.
            previous = std::move(value);
        }
    }
}

}  // namespace

// Each subcommand's options sit in a shared_ptr owned by its callback; CLI11 runs only the
// callback of the subcommand given.
void addDataCommands(CLI::App& app, CliContext& context) {
    auto read = std::make_shared<ReadOptions>();
    CLI::App* readCommand = app.add_subcommand("read", "read attributes (LD/LN.DO.DA[FC]) and print their values");
    addConnectionOptions(*readCommand, read->connection);
    readCommand->add_option("REF", read->references, "references with their FC, e.g. LD/LN.DO.DA[MX]")->required();
    addJsonFlag(*readCommand, read->json);
    readCommand->footer(
        "Example: relvaro-cli read 127.0.0.1:10102 'E1Q1MEAS/MMXU1.TotW.mag.f[MX]' "
        "'E1Q1CTRL/CSWI1.Pos[ST]'");
    readCommand->callback([&context, read] { runRead(context, *read); });

    auto write = std::make_shared<WriteOptions>();
    CLI::App* writeCommand = app.add_subcommand("write", "write one attribute, parsed as the window parses it");
    addConnectionOptions(*writeCommand, write->connection);
    writeCommand->add_option("REF", write->reference, "the attribute with its FC, e.g. LD/LN.DO.DA[SP]")->required();
    writeCommand->add_option("VALUE", write->value, "the value as text")->required();
    writeCommand->footer(
        "The value is parsed by the attribute's type as the window does: booleans are numbers\n"
        "(non-zero is true), integers and floats are decimal (an integer is truncated), strings\n"
        "are taken as they are. Prints the value written.\n"
        "Example: relvaro-cli write 127.0.0.1:10102 'E1Q1PROT/PTOC1.StrVal.setMag.f[SP]' 250.5");
    writeCommand->callback([&context, write] { runWrite(context, *write); });

    auto watch = std::make_shared<WatchOptions>();
    CLI::App* watchCommand =
        app.add_subcommand("watch", "poll attributes and print each change with its time (until Ctrl+C or --count)");
    addConnectionOptions(*watchCommand, watch->connection);
    watchCommand->add_option("REF", watch->references, "references with their FC")->required();
    watchCommand->add_option("--interval", watch->interval, "milliseconds between polls")
        ->default_val(watch->interval)
        ->check(CLI::Range(1u, 86400000u));
    watchCommand->add_option("--count", watch->count, "stop after this many polls (0: until Ctrl+C)");
    auto* csv = watchCommand->add_flag("--csv", watch->csv, "print CSV: time,reference,fc,value");
    auto* json = watchCommand->add_flag("--json", watch->json, "print one JSON object per line");
    // --csv and --json cannot be combined; without either, the plain line form is printed.
    csv->excludes(json);
    watchCommand->footer(
        "The first poll prints every value; later polls print the values that changed. Times are\n"
        "ISO 8601 UTC with milliseconds.\n"
        "Example: relvaro-cli watch 127.0.0.1:10102 'E1Q1MEAS/MMXU1.TotW.mag.f[MX]' --interval 500 --csv");
    watchCommand->callback([&context, watch] { runWatch(context, *watch); });
}

}  // namespace relvaro::cli
