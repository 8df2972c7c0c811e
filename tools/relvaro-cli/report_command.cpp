// report: enables a report control block, prints every report as it arrives and disables the
// block again on the way out (Ctrl+C, --count reports, or an error).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tools/relvaro-cli/commands.h"
#include "tools/relvaro-cli/report_inbox.h"
#include "tools/relvaro-cli/value_format.h"

namespace relvaro::cli {

namespace {

// A count of 0 means running until interrupted, and an integrityMs of 0 leaves the block's
// integrity period as it is.
struct ReportOptions {
    ConnectionOptions connection;
    std::string rcb;
    bool gi = false;
    unsigned integrityMs = 0;
    std::vector<std::string> triggers;
    unsigned count = 0;
    std::string resume;  // the EntryID (hex) of the last report seen, buffered blocks only
    bool json = false;
};

// "000001a27db1efc8" as the octet string the EntryID is; throws CliError (2) on other text.
mms::MmsValuePtr entryIdOf(const std::string& hex) {
    // Maps one hex digit of either case to its value, or to -1 for any other character.
    const auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<std::uint8_t> octets;
    // Pairs are read only while both characters are hex digits, so the loop stops at the first bad
    // pair or at a lone trailing digit, and the size check below catches both. Example: "0a1B"
    // gives octets 0x0a and 0x1b, while "0a1" gives one octet, 2 != 3, and throws.
    for (std::size_t i = 0; i + 1 < hex.size() && digit(hex[i]) >= 0 && digit(hex[i + 1]) >= 0; i += 2)
        octets.push_back(static_cast<std::uint8_t>(digit(hex[i]) * 16 + digit(hex[i + 1])));
    // Empty text, odd length, a non-hex character and more than 64 octets (128 digits) all end
    // with exit status 2.
    if (hex.empty() || octets.size() * 2 != hex.size() || octets.size() > 64)
        throw CliError("'" + hex + "' is no EntryID (hex octets, as a report's entry= shows it)", 2);
    mms::MmsValuePtr value(MmsValue_newOctetString(0, static_cast<int>(octets.size())));
    MmsValue_setOctetString(value.get(), octets.data(), static_cast<int>(octets.size()));
    return value;
}

// Names accepted by --trgops, each with its trigger bit; the lookup below relies on every bit
// being non-zero.
const struct {
    const char* name;
    int bit;
} kTriggers[] = {
    {"dchg", TRG_OPT_DATA_CHANGED},
    {"qchg", TRG_OPT_QUALITY_CHANGED},
    {"dupd", TRG_OPT_DATA_UPDATE},
    {"period", TRG_OPT_INTEGRITY},
    {"gi", TRG_OPT_GI},
};

// ORs together the bits of the named triggers, so a repeated name changes nothing: dchg,gi,dchg
// gives the data-change and GI bits. An unknown name leaves bit at 0 and throws with status 2.
int parseTriggers(const std::vector<std::string>& names) {
    int triggers = 0;
    for (const std::string& name : names) {
        int bit = 0;
        for (const auto& row : kTriggers)
            if (name == row.name) bit = row.bit;
        if (bit == 0) throw CliError("unknown trigger '" + name + "' (dchg, qchg, dupd, period, gi)", 2);
        triggers |= bit;
    }
    return triggers;
}

void printReport(std::ostream& out, const nlohmann::json& report) {
    // Prints " label=value" for a field the record has: strings as they are, numbers and other
    // JSON as their dump text. Null fields, which are the report's absent optional ones, are
    // skipped.
    const auto field = [&](const char* label, const char* key) {
        if (report[key].is_null()) return;
        out << ' ' << label << '='
            << printableText(report[key].is_string() ? report[key].get<std::string>() : report[key].dump());
    };
    out << report["received"].get<std::string>() << " report " << printableText(report["rcb"].get<std::string>());
    field("id", "rptId");
    field("seq", "seqNum");
    field("sub-seq", "subSeqNum");
    field("time", "timestamp");
    field("dataset", "dataSet");
    field("conf-rev", "confRev");
    field("entry", "entryId");
    out << '\n';
    if (report.contains("note")) out << "  (" << report["note"].get<std::string>() << ")\n";
    // Prints one indented line per member. A member with no known reference prints only " =
    // value", and its reasons are joined with commas, e.g. "(dchg,gi)".
    for (const auto& member : report["members"]) {
        std::string reasons;
        for (const auto& reason : member["reasons"])
            reasons += (reasons.empty() ? "" : ",") + reason.get<std::string>();
        out << "  ";
        if (member["reference"].is_string())
            out << printableText(member["reference"].get<std::string>()) << '[' << member["fc"].get<std::string>()
                << ']';
        out << " = " << printableText(member["text"].get<std::string>());
        if (!reasons.empty()) out << " (" << reasons << ')';
        out << '\n';
    }
    // Flushing after each report makes it appear at once, even when stdout is a pipe.
    out << std::flush;
}

// The block's data set, "LD/LN.name" ("" when it names none).
std::string blockDataSet(const client::ReportControlBlock& rcb) {
    // A block that names no data set passes an empty string on to dataSetReference.
    const char* dataSetName = rcb.dataSetReference();
    return dataSetReference(dataSetName != nullptr ? dataSetName : "");
}

// Reports the printing could not keep up with: one line to stderr (a JSON line with --json).
void noteDropped(const CliContext& context, const ReportOptions& options, std::uint64_t dropped, bool atEnd) {
    // atEnd changes only the wording of the text line; the JSON line carries just the count.
    if (options.json)
        printJsonLine(context.err, {{"rcb", options.rcb}, {"dropped", dropped}});
    else
        context.err << "relvaro-cli: " << options.rcb << ": " << dropped << (dropped == 1 ? " report" : " reports")
                    << " dropped" << (atEnd ? "" : " so far") << " (printing did not keep up; at most "
                    << ReportInbox::kMaxWaiting << " wait)\n";
    context.err.flush();
}

// Enabled for the scope's life: the block's settings written and RptEna set; on the way out
// RptEna cleared (and the reservation of an unbuffered block given back), the handler removed.
class Subscription {
public:
    // The handler is registered before anything is written, so reports sent as soon as RptEna is
    // set already reach the inbox. The handler holds the inbox by reference, so the inbox must
    // outlive this object.
    Subscription(client::ClientConnection& connection, client::ReportControlBlock& rcb, const ReportOptions& options,
                 ReportInbox& inbox)
        : connection_(connection), rcb_(rcb) {
        using E = client::RcbElement;
        const char* rptId = rcb.rptId();
        handler_ =
            connection.subscribe(rcb.reference, rptId != nullptr ? std::optional<std::string>(rptId) : std::nullopt,
                                 [&inbox](const client::Report& report) { inbox.take(report); });
        // Triggers given on the command line replace the block's own; otherwise its current TrgOps
        // are kept. In both cases --integrity adds the period bit and --gi adds the GI bit.
        int triggers = options.triggers.empty() ? rcb.trgOps() : parseTriggers(options.triggers);
        if (options.integrityMs > 0) triggers |= TRG_OPT_INTEGRITY;
        if (options.gi) triggers |= TRG_OPT_GI;
        rcb.setTrgOps(triggers);
        // These are the fields printReport shows; entry ID and buffer overflow are asked for only
        // on buffered blocks.
        rcb.setOptFlds(RPT_OPT_SEQ_NUM | RPT_OPT_TIME_STAMP | RPT_OPT_REASON_FOR_INCLUSION | RPT_OPT_DATA_SET |
                       RPT_OPT_CONF_REV | (rcb.buffered ? RPT_OPT_ENTRY_ID | RPT_OPT_BUFFER_OVERFLOW : 0));
        // The mask names only the elements set here, so the write leaves the others alone.
        // Example: an unbuffered block with --integrity 1000 gets TrgOps, OptFlds, IntgPd and Resv
        // written.
        std::uint32_t mask = client::rcbMask({E::TrgOps, E::OptFlds});
        if (options.integrityMs > 0) {
            rcb.setIntgPd(options.integrityMs);
            mask |= client::rcbMask({E::IntgPd});
        }
        if (!rcb.buffered) {
            rcb.setResv(true);
            mask |= client::rcbMask({E::Resv});
        }
        if (!options.resume.empty()) {  // the buffered reports after that entry come first
            rcb.setEntryId(entryIdOf(options.resume).get());
            mask |= client::rcbMask({E::EntryId});
        }
        // The settings are written in one request and RptEna in a second, so a block whose
        // settings are refused is never enabled.
        IedClientError error = connection.writeRcb(rcb, mask, true);
        if (error == IED_ERROR_OK) {
            rcb.setRptEna(true);
            error = connection.writeRcb(rcb, client::rcbMask({E::RptEna}), true);
        }
        // A constructor that throws gets no destructor call, so the handler is removed here before
        // check throws.
        if (error != IED_ERROR_OK) {
            handler_.reset();
            check(error, "enabling " + rcb.reference);
        }
        // GI is asked for only once the block is enabled; if that is refused, the block is
        // disabled explicitly, again because the destructor will not run.
        if (options.gi) {
            rcb.setGI(true);
            error = connection.writeRcb(rcb, client::rcbMask({E::GI}), true);
            if (error != IED_ERROR_OK) {
                disable();
                check(error, "general interrogation of " + rcb.reference);
            }
        }
    }
    // Runs on every way out of runReport: a normal end, --count reached, Ctrl+C, or an exception
    // after construction.
    ~Subscription() { disable(); }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

private:
    // Write results are ignored here because this runs from the destructor, which must not throw.
    void disable() {
        using E = client::RcbElement;
        // Servers refuse giving up a reservation while the block is enabled: disable first, and
        // release even if disabling was refused.
        rcb_.setRptEna(false);
        (void)connection_.writeRcb(rcb_, client::rcbMask({E::RptEna}), true);
        if (!rcb_.buffered) {
            rcb_.setResv(false);
            (void)connection_.writeRcb(rcb_, client::rcbMask({E::Resv}), true);
        }
        handler_.reset();
    }

    client::ClientConnection& connection_;
    client::ReportControlBlock& rcb_;
    client::ReportSubscription handler_;
};

void runReport(const CliContext& context, const ReportOptions& options) {
    if (!options.triggers.empty()) parseTriggers(options.triggers);  // a typo fails before connecting
    // The EntryID is validated the same way, before connecting.
    if (!options.resume.empty()) entryIdOf(options.resume);
    Connection connection(options.connection);
    auto rcb = connection.get().readRcb(options.rcb);
    check(rcb.error, options.rcb);
    // This can only be known once the block has been read, since only then is it known whether it
    // is buffered.
    if (!options.resume.empty() && !rcb.value.buffered)
        throw CliError(options.rcb + ": --resume is for a buffered block (BR)", 2);
    // The block's own data set labels the reports that name no data set.
    ReportLabels labels(connection.get(), blockDataSet(rcb.value));
    // The block's own members first: a data set that does not exist fails here; one whose
    // directory is too large to fetch leaves its reports unlabelled, with a note.
    const auto own = labels.of(std::nullopt);
    // A directory refused as too large is tolerated, and its reports print unlabelled with a note;
    // any other error ends the command before the block is touched.
    if (!own.tooLarge) check(own.error, "data set " + blockDataSet(rcb.value));
    // Declared before the subscription, the inbox is destroyed after it, so the handler that
    // writes into the inbox is gone first.
    ReportInbox inbox(options.rcb);
    InterruptScope interrupt;
    Subscription subscription(connection.get(), rcb.value, options, inbox);
    constexpr auto kDropNotePeriod = std::chrono::seconds(10);
    std::uint64_t noted = 0;
    auto lastNote = std::chrono::steady_clock::now();
    // A count of 0 runs until Ctrl+C. Because next() gives up after a short wait, the interrupt is
    // checked again at that rate even when no reports arrive.
    for (unsigned received = 0; (options.count == 0 || received < options.count) && !InterruptScope::interrupted();) {
        const std::uint64_t dropped = inbox.dropped();
        // Drops are noted at most once every 10 seconds, and only when their number grew. Example:
        // 5 dropped by 12 s are noted at 12 s, and nothing more is noted before 22 s, and then
        // only if more were dropped.
        if (dropped > noted && std::chrono::steady_clock::now() - lastNote >= kDropNotePeriod) {
            noteDropped(context, options, dropped, false);
            noted = dropped;
            lastNote = std::chrono::steady_clock::now();
        }
        const auto report = inbox.next();
        // A wait that ended empty counts nothing and goes back to the checks.
        if (!report) continue;
        ++received;
        // Labelling may fetch a directory, which happens here on the command's thread and not in
        // the receive handler.
        const nlohmann::json record = reportRecord(*report, labels);
        if (options.json)
            printJsonLine(context.out, record);
        else
            printReport(context.out, record);
    }
    // The final total is reported once, even if it was already noted during the run.
    if (const std::uint64_t dropped = inbox.dropped(); dropped > 0) noteDropped(context, options, dropped, true);
}

}  // namespace

void addReportCommand(CLI::App& app, CliContext& context) {
    // The options are shared with the callback, so they live past this function.
    auto options = std::make_shared<ReportOptions>();
    CLI::App* command =
        app.add_subcommand("report", "enable a report control block and print every report as it arrives");
    addConnectionOptions(*command, options->connection);
    command->add_option("RCB-REF", options->rcb, "the block: LD/LN.RP.name, LD/LN.BR.name")->required();
    command->add_flag("--gi", options->gi, "ask for a general interrogation once enabled");
    command->add_option("--integrity", options->integrityMs, "integrity period in ms (adds the period trigger)");
    command->add_option("--trgops", options->triggers, "triggers instead of the block's: dchg,qchg,dupd,period,gi")
        ->delimiter(',');
    command->add_option("--count", options->count, "stop after this many reports (0: until Ctrl+C)");
    command->add_option("--resume", options->resume,
                        "buffered block: the EntryID (hex) of the last report seen; the reports buffered after it "
                        "come first");
    command->add_flag("--json", options->json, "print one JSON object per report and line");
    command->footer(
        "An unbuffered block is reserved first. On Ctrl+C or after --count reports the block is\n"
        "disabled (and its reservation given back). A buffered block keeps its reports while\n"
        "disabled: --resume with the last entry= seen has those after it sent first.\n"
        "Example: relvaro-cli report 127.0.0.1:10102 E1Q1CTRL/LLN0.RP.urcbEvents01 --gi --trgops dchg,gi\n"
        "         relvaro-cli report 127.0.0.1:10102 E1Q1CTRL/LLN0.BR.brcbEvents01 --resume 000001a27db1efc8");
    command->callback([&context, options] { runReport(context, *options); });
}

}  // namespace relvaro::cli
