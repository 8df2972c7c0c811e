/*
 * Turns reports that arrive on the receive thread into owned records in a bounded queue, which the
 * command's thread drains in arrival order, and labels each report's values with the members of
 * its data set. take() copies a report into an ArrivedReport, or only counts it as dropped when
 * the queue is full. next() hands the records out one at a time, waiting only briefly each time.
 * ReportLabels fetches a data set's directory and member types the first time that set is needed
 * and keeps the result, failures included. reportRecord joins a report's fields with its labelled
 * values into one JSON record.
 */
#include "tools/relvaro-cli/report_inbox.h"

#include <chrono>

#include "iec61850/client/data_sets.h"
#include "tools/relvaro-cli/value_format.h"

namespace relvaro::cli {

namespace {

const struct {
    const char* name;
    int bit;
} kReasons[] = {
    {"dchg", TRG_OPT_DATA_CHANGED},
    {"qchg", TRG_OPT_QUALITY_CHANGED},
    {"dupd", TRG_OPT_DATA_UPDATE},
    {"period", TRG_OPT_INTEGRITY},
    {"gi", TRG_OPT_GI},
};

// Names come out in table order, e.g. the data-change and GI bits give ["dchg","gi"]; 0 gives an
// empty array.
nlohmann::json reasonNames(int reasons) {
    auto names = nlohmann::json::array();
    for (const auto& row : kReasons)
        if ((reasons & row.bit) != 0) names.push_back(row.name);
    return names;
}

ArrivedReport arrived(const std::string& rcb, const client::Report& report) {
    // An absent optional field becomes JSON null, which printReport skips.
    const auto optional = [](const auto& field) { return field ? nlohmann::json(*field) : nlohmann::json(); };
    const auto timestamp = report.timestampMs();
    const auto dataSet = report.dataSetName();
    ArrivedReport out;
    if (dataSet) out.dataSet = dataSetReference(*dataSet);
    out.fields = {
        {"rcb", rcb},
        {"rptId", report.rptId()},
        {"received", isoUtc(nowMs())},
        {"seqNum", optional(report.seqNum())},
        {"subSeqNum", optional(report.subSeqNum())},
        {"moreSegmentsFollow", report.moreSegmentsFollow()},
        {"timestamp", timestamp ? nlohmann::json(isoUtc(*timestamp)) : nlohmann::json()},
        {"dataSet", out.dataSet ? nlohmann::json(*out.dataSet) : nlohmann::json()},
        {"confRev", optional(report.confRev())},
        {"bufOvfl", optional(report.bufferOverflow())},
        {"entryId", report.entryId() != nullptr ? valueJson(report.entryId()) : nlohmann::json()},
    };
    // The values are cloned so the record owns them independently of the Report passed to the
    // callback.
    if (report.values() != nullptr) out.values.reset(MmsValue_clone(report.values()));
    const int count = out.values ? MmsValue_getArraySize(out.values.get()) : 0;
    // There is one reason per array element; a report without reasons gets IEC61850_REASON_UNKNOWN
    // for each one.
    for (int i = 0; i < count; ++i)
        out.reasons.push_back(report.hasReasonForInclusion() ? report.reason(static_cast<std::size_t>(i))
                                                             : IEC61850_REASON_UNKNOWN);
    return out;
}

}  // namespace

void ReportInbox::take(const client::Report& report) {
    {
        std::lock_guard lock(mutex_);
        // The fullness check is made under the lock, but the copy is built outside it, so next()
        // is not held up while a report is converted.
        if (reports_.size() >= maxWaiting_) {
            ++dropped_;
            return;
        }
    }
    ArrivedReport made = arrived(rcb_, report);
    std::lock_guard lock(mutex_);
    reports_.push_back(std::move(made));
    arrived_.notify_one();
}

std::optional<ArrivedReport> ReportInbox::next() {
    std::unique_lock lock(mutex_);
    // Waits at most 100 ms; the predicate ignores spurious wake-ups, and a report already waiting
    // is returned without any wait.
    if (!arrived_.wait_for(lock, std::chrono::milliseconds(100), [this] { return !reports_.empty(); }))
        return std::nullopt;
    ArrivedReport report = std::move(reports_.front());
    reports_.pop_front();
    return report;
}

std::uint64_t ReportInbox::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

std::size_t ReportInbox::waiting() const {
    std::lock_guard lock(mutex_);
    return reports_.size();
}

ReportLabels::Labels ReportLabels::of(const std::optional<std::string>& dataSet) {
    const std::string name = dataSet ? *dataSet : blockDataSet_;
    // With no name there is no request, only a note.
    if (name.empty()) return {nullptr, "the report names no data set"};
    auto found = known_.find(name);
    if (found == known_.end()) {
        Known known;
        const auto directory = connection_.dataSetDirectory(name);
        // A failed fetch is stored like a successful one, so each data set's directory is asked
        // for once, however many reports name it.
        if (directory.error != IED_ERROR_OK) {
            known.error = directory.error;
            known.tooLarge = directory.value.tooLarge;
            known.unknown = "members of " + name + " unknown (" +
                            (directory.value.tooLarge ? client::tooLargeDirectoryText(connection_.maxPduSize())
                                                      : errorText(directory.error)) +
                            ")";
        } else {
            for (const std::string& text : directory.value.members) {
                const FcReference member = parseFcReference(text);
                known.members.push_back({member, fetchType(connection_, member.reference, member.fc)});
            }
        }
        // The member pointers handed out stay valid, because std::map does not move its elements
        // when others are inserted.
        found = known_.emplace(name, std::move(known)).first;
    }
    const Known& known = found->second;
    if (known.unknown) return {nullptr, *known.unknown, known.error, known.tooLarge};
    return {&known.members, {}, IED_ERROR_OK, false};
}

nlohmann::json reportRecord(const ArrivedReport& report, ReportLabels& labels) {
    nlohmann::json record = report.fields;
    const ReportLabels::Labels known = labels.of(report.dataSet);
    auto members = nlohmann::json::array();
    const MmsValue* values = report.values.get();
    // i is the member's position in the data set; skipped members still use up their index, so
    // later labels stay aligned.
    for (int i = 0; values != nullptr && i < MmsValue_getArraySize(values); ++i) {
        const MmsValue* value = MmsValue_getElement(values, i);
        const auto index = static_cast<std::size_t>(i);
        const int reason = index < report.reasons.size() ? report.reasons[index] : IEC61850_REASON_UNKNOWN;
        // Members the report does not carry, and null elements, are left out of the record.
        if (value == nullptr || reason == IEC61850_REASON_NOT_INCLUDED) continue;
        nlohmann::json member = {{"reference", nullptr}, {"fc", nullptr}};
        ValueContext named;
        // Labels apply only when the member list is known and long enough; otherwise reference and
        // fc stay null.
        if (known.members != nullptr && index < known.members->size()) {
            const ReportMember& label = (*known.members)[index];
            member = {{"reference", label.reference.reference}, {"fc", fcName(label.reference.fc)}};
            named = contextOf(label.reference.reference, label.type ? &*label.type : nullptr);
        }
        member["reasons"] = reasonNames(reason);
        member.update(describedValue(value, named));
        members.push_back(std::move(member));
    }
    record["members"] = std::move(members);
    if (!known.note.empty()) record["note"] = known.note;
    return record;
}

}  // namespace relvaro::cli
