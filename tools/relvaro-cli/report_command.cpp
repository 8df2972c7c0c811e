// report: enables a report control block, prints every report as it arrives and disables the
// block again on the way out (Ctrl+C, --count reports, or an error).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "tools/relvaro-cli/commands.h"
#include "tools/relvaro-cli/value_format.h"

namespace relvaro::cli {

namespace {

struct ReportOptions {
    ConnectionOptions connection;
    std::string rcb;
    bool gi = false;
    unsigned integrityMs = 0;
    std::vector<std::string> triggers;
    unsigned count = 0;
    bool json = false;
};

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

std::vector<std::string> reasonNames(int reasons) {
    std::vector<std::string> names;
    for (const auto& row : kTriggers)
        if ((reasons & row.bit) != 0) names.emplace_back(row.name);
    return names;
}

// Every report as its text and its JSON line, made on the receive thread and printed on the
// command's own.
class Inbox {
public:
    Inbox(std::string rcb, std::vector<FcReference> members) : rcb_(std::move(rcb)), members_(std::move(members)) {}

    static void handler(void* parameter, ClientReport report) {
        auto* inbox = static_cast<Inbox*>(parameter);
        auto record = inbox->record(report);
        std::lock_guard lock(inbox->mutex_);
        inbox->reports_.push_back(std::move(record));
        inbox->arrived_.notify_one();
    }

    // The next report, or nothing after a short wait (to look at Ctrl+C again).
    std::optional<nlohmann::json> next() {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, std::chrono::milliseconds(100), [this] { return !reports_.empty(); }))
            return std::nullopt;
        nlohmann::json record = std::move(reports_.front());
        reports_.pop_front();
        return record;
    }

private:
    nlohmann::json record(ClientReport report) const {
        const auto optional = [](bool present, auto value) {
            return present ? nlohmann::json(value) : nlohmann::json();
        };
        const char* dataSet = ClientReport_hasDataSetName(report) ? ClientReport_getDataSetName(report) : nullptr;
        nlohmann::json record = {
            {"rcb", rcb_},
            {"rptId", ClientReport_getRptId(report)},
            {"received", isoUtc(nowMs())},
            {"seqNum", optional(ClientReport_hasSeqNum(report), ClientReport_getSeqNum(report))},
            {"subSeqNum", optional(ClientReport_hasSubSeqNum(report), ClientReport_getSubSeqNum(report))},
            {"moreSegmentsFollow", ClientReport_getMoreSeqmentsFollow(report)},
            {"timestamp", optional(ClientReport_hasTimestamp(report), isoUtc(ClientReport_getTimestamp(report)))},
            {"dataSet", optional(dataSet != nullptr, dataSetReference(dataSet != nullptr ? dataSet : ""))},
            {"confRev", optional(ClientReport_hasConfRev(report), ClientReport_getConfRev(report))},
            {"bufOvfl", optional(ClientReport_hasBufOvfl(report), ClientReport_getBufOvfl(report))},
            {"entryId",
             ClientReport_hasEntryId(report) ? valueJson(ClientReport_getEntryId(report)) : nlohmann::json()},
        };
        auto members = nlohmann::json::array();
        const MmsValue* values = ClientReport_getDataSetValues(report);
        for (int i = 0; values != nullptr && i < MmsValue_getArraySize(values); ++i) {
            const MmsValue* value = MmsValue_getElement(values, i);
            const int reason = ClientReport_hasReasonForInclusion(report)
                                   ? ClientReport_getReasonForInclusion(report, i)
                                   : IEC61850_REASON_UNKNOWN;
            if (value == nullptr || reason == IEC61850_REASON_NOT_INCLUDED) continue;
            nlohmann::json member = {{"reference", nullptr}, {"fc", nullptr}};
            if (static_cast<std::size_t>(i) < members_.size())
                member = {{"reference", members_[i].reference}, {"fc", fcName(members_[i].fc)}};
            member["reasons"] = reasonNames(reason);
            member.update(describedValue(value));
            members.push_back(std::move(member));
        }
        record["members"] = std::move(members);
        return record;
    }

    const std::string rcb_;
    const std::vector<FcReference> members_;  // in data set order
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<nlohmann::json> reports_;
};

void printReport(std::ostream& out, const nlohmann::json& report) {
    const auto field = [&](const char* label, const char* key) {
        if (report[key].is_null()) return;
        out << ' ' << label << '=' << (report[key].is_string() ? report[key].get<std::string>() : report[key].dump());
    };
    out << report["received"].get<std::string>() << " report " << report["rcb"].get<std::string>();
    field("id", "rptId");
    field("seq", "seqNum");
    field("sub-seq", "subSeqNum");
    field("time", "timestamp");
    field("dataset", "dataSet");
    field("conf-rev", "confRev");
    field("entry", "entryId");
    out << '\n';
    for (const auto& member : report["members"]) {
        std::string reasons;
        for (const auto& reason : member["reasons"])
            reasons += (reasons.empty() ? "" : ",") + reason.get<std::string>();
        out << "  ";
        if (member["reference"].is_string())
            out << member["reference"].get<std::string>() << '[' << member["fc"].get<std::string>() << ']';
        out << " = " << member["text"].get<std::string>();
        if (!reasons.empty()) out << " (" << reasons << ')';
        out << '\n';
    }
    out << std::flush;
}

// The members of the block's data set.
std::vector<FcReference> dataSetMembers(IedConnection connection, ClientReportControlBlock rcb) {
    const char* dataSetName = ClientReportControlBlock_getDataSetReference(rcb);
    const std::string dataSet = dataSetReference(dataSetName != nullptr ? dataSetName : "");
    if (dataSet.empty()) return {};
    IedClientError error = IED_ERROR_OK;
    std::vector<FcReference> members;
    for (const std::string& member :
         takeNames(IedConnection_getDataSetDirectory(connection, &error, dataSet.c_str(), nullptr)))
        members.push_back(parseFcReference(member));
    check(error, "data set " + dataSet);
    return members;
}

// Enabled for the scope's life: the block's settings written and RptEna set; on the way out
// RptEna cleared (and the reservation of an unbuffered block given back), the handler removed.
class Subscription {
public:
    Subscription(IedConnection connection, const std::string& reference, ClientReportControlBlock rcb,
                 const ReportOptions& options, Inbox& inbox)
        : connection_(connection),
          reference_(reference),
          rcb_(rcb),
          buffered_(ClientReportControlBlock_isBuffered(rcb)) {
        const char* rptId = ClientReportControlBlock_getRptId(rcb);
        IedConnection_installReportHandler(connection, reference.c_str(), rptId, &Inbox::handler, &inbox);
        int triggers =
            options.triggers.empty() ? ClientReportControlBlock_getTrgOps(rcb) : parseTriggers(options.triggers);
        if (options.integrityMs > 0) triggers |= TRG_OPT_INTEGRITY;
        if (options.gi) triggers |= TRG_OPT_GI;
        ClientReportControlBlock_setTrgOps(rcb, triggers);
        ClientReportControlBlock_setOptFlds(rcb, RPT_OPT_SEQ_NUM | RPT_OPT_TIME_STAMP | RPT_OPT_REASON_FOR_INCLUSION |
                                                     RPT_OPT_DATA_SET | RPT_OPT_CONF_REV |
                                                     (buffered_ ? RPT_OPT_ENTRY_ID | RPT_OPT_BUFFER_OVERFLOW : 0));
        std::uint32_t mask = RCB_ELEMENT_TRG_OPS | RCB_ELEMENT_OPT_FLDS;
        if (options.integrityMs > 0) {
            ClientReportControlBlock_setIntgPd(rcb, options.integrityMs);
            mask |= RCB_ELEMENT_INTG_PD;
        }
        if (!buffered_) {
            ClientReportControlBlock_setResv(rcb, true);
            mask |= RCB_ELEMENT_RESV;
        }
        IedClientError error = IED_ERROR_OK;
        IedConnection_setRCBValues(connection, &error, rcb, mask, true);
        if (error == IED_ERROR_OK) {
            ClientReportControlBlock_setRptEna(rcb, true);
            IedConnection_setRCBValues(connection, &error, rcb, RCB_ELEMENT_RPT_ENA, true);
        }
        if (error != IED_ERROR_OK) {
            IedConnection_uninstallReportHandler(connection, reference.c_str());
            check(error, "enabling " + reference);
        }
        if (options.gi) {
            ClientReportControlBlock_setGI(rcb, true);
            IedConnection_setRCBValues(connection, &error, rcb, RCB_ELEMENT_GI, true);
            if (error != IED_ERROR_OK) {
                disable();
                check(error, "general interrogation of " + reference);
            }
        }
    }
    ~Subscription() { disable(); }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

private:
    void disable() {
        IedClientError error = IED_ERROR_OK;
        ClientReportControlBlock_setRptEna(rcb_, false);
        std::uint32_t mask = RCB_ELEMENT_RPT_ENA;
        if (!buffered_) {
            ClientReportControlBlock_setResv(rcb_, false);
            mask |= RCB_ELEMENT_RESV;
        }
        IedConnection_setRCBValues(connection_, &error, rcb_, mask, false);
        IedConnection_uninstallReportHandler(connection_, reference_.c_str());
    }

    IedConnection connection_;
    std::string reference_;
    ClientReportControlBlock rcb_;
    bool buffered_;
};

void runReport(const CliContext& context, const ReportOptions& options) {
    if (!options.triggers.empty()) parseTriggers(options.triggers);  // a typo fails before connecting
    Connection connection(options.connection);
    IedClientError error = IED_ERROR_OK;
    std::unique_ptr<std::remove_pointer_t<ClientReportControlBlock>, decltype(&ClientReportControlBlock_destroy)> rcb(
        IedConnection_getRCBValues(connection.get(), &error, options.rcb.c_str(), nullptr),
        &ClientReportControlBlock_destroy);
    check(error, options.rcb);
    Inbox inbox(options.rcb, dataSetMembers(connection.get(), rcb.get()));
    InterruptScope interrupt;
    Subscription subscription(connection.get(), options.rcb, rcb.get(), options, inbox);
    for (unsigned received = 0; (options.count == 0 || received < options.count) && !InterruptScope::interrupted();) {
        const auto report = inbox.next();
        if (!report) continue;
        ++received;
        if (options.json)
            printJsonLine(context.out, *report);
        else
            printReport(context.out, *report);
    }
}

}  // namespace

void addReportCommand(CLI::App& app, CliContext& context) {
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
    command->add_flag("--json", options->json, "print one JSON object per report and line");
    command->footer(
        "An unbuffered block is reserved first. On Ctrl+C or after --count reports the block is\n"
        "disabled (and its reservation given back).\n"
        "Example: relvaro-cli report 127.0.0.1:10102 E1Q1CTRL/LLN0.RP.urcbEvents01 --gi --trgops dchg,gi");
    command->callback([&context, options] { runReport(context, *options); });
}

}  // namespace relvaro::cli
