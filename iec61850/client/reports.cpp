/*
 * Takes unconfirmed MMS PDUs apart into reports and hands each to the first subscription that
 * wants it, keeping per-subscription Report state across reports. receive decodes the PDU and,
 * when it is an InformationReport, either passes it to the other-reports listener or splits an
 * "RPT" report into a ReportLayout for deliver. deliver holds the dispatcher's recursive mutex
 * while it updates the subscription's Report and calls its handler, so install, uninstall and the
 * listener setter wait for a running handler. ReportSubscription owns one installation by Id and
 * uninstalls it when reset, moved over or destroyed. Every PDU that yields no usable report adds
 * one to dropped_.
 */
#include "iec61850/client/reports.h"

#include <algorithm>
#include <utility>

#include "iec61850/client/report_control_blocks.h"

namespace relvaro::client {

namespace {

// Only InformationReports whose variable list is this VMD-scoped name are treated as reports;
// every other list name goes to the other-reports listener.
const mms::ScopedName kReportVariableList{mms::ScopedName::Scope::Vmd, "", "RPT"};

// Reason code bits 1..5 (dchg, qchg, dupd, integrity, GI) are the flags 1..16.
ReasonForInclusion reasonOf(const MmsValue* reasonCode) {
    // Worked example: a reason code with wire bits 1 (dchg) and 5 (GI) set gives flags 0x01 | 0x10
    // = 0x11; the mask drops any flag above GI.
    const int flags = optionFlags(reasonCode) & 0x1F;
    // An included member whose reason code has none of the five bits set is reported as UNKNOWN,
    // never as an empty reason.
    return static_cast<ReasonForInclusion>(flags != 0 ? flags : IEC61850_REASON_UNKNOWN);
}

}  // namespace

// One installed handler together with its own Report, which outlives each call so that members a
// later report leaves out keep their earlier values.
struct ReportDispatcher::Subscription {
    std::string rcbReference;
    std::optional<std::string> rptId;
    // Parsed once at install; when the reference does not parse this stays empty and, without an
    // RptID, wants never matches.
    std::optional<RcbName> rcb;  // of rcbReference
    Id id = 0;
    Handler handler;
    Report report;

    // With an explicit RptID the match is exact text; otherwise the received RptID is parsed as a
    // block reference and device, node and name must agree, and the FC only when the subscription
    // named one. Example: "LD/LN.name" matches both "LD/LN$RP$name" and "LD/LN$BR$name", while
    // "LD/LN.RP.name" matches only the first.
    bool wants(const std::string& received) const {
        if (rptId) return *rptId == received;
        const auto name = parseRcbReference(received);
        return name && rcb && name->device == rcb->device && name->node == rcb->node && name->name == rcb->name &&
               (!rcb->fc || rcb->fc == name->fc);
    }
};

// Everything that allocates is built before the lock is taken, so the mutex is held only for the
// replace-and-append step.
ReportDispatcher::Id ReportDispatcher::install(const std::string& rcbReference, std::optional<std::string> rptId,
                                               Handler handler) {
    auto subscription = std::make_shared<Subscription>();
    subscription->rcbReference = rcbReference;
    // An empty RptID counts as none, so matching falls back to the block's own reference.
    if (rptId && !rptId->empty()) subscription->rptId = std::move(rptId);
    subscription->rcb = parseRcbReference(rcbReference);
    subscription->handler = std::move(handler);
    subscription->report = Report(rcbReference);
    std::lock_guard lock(mutex_);
    // Re-enters the recursive mutex; every earlier installation for this reference is removed, so
    // its Id no longer matches anything and uninstall(Id) on it does nothing.
    uninstall(rcbReference);
    // Ids are handed out under the lock, so two installs on different threads never share one.
    subscription->id = nextId_++;
    const Id id = subscription->id;
    subscriptions_.push_back(std::move(subscription));
    return id;
}

void ReportDispatcher::uninstall(Id id) {
    std::lock_guard lock(mutex_);
    // Removes at most the one installation with this Id.
    std::erase_if(subscriptions_, [&](const auto& s) { return s->id == id; });
}

// The source loses its dispatcher, so its destructor uninstalls nothing; this object now owns the
// installation.
ReportSubscription::ReportSubscription(ReportSubscription&& other) noexcept
    : dispatcher_(std::exchange(other.dispatcher_, nullptr)), id_(other.id_) {}

ReportSubscription& ReportSubscription::operator=(ReportSubscription&& other) noexcept {
    if (this != &other) {
        // This object's own installation is removed before it takes over the other's; otherwise
        // that handler would stay installed with nothing left to uninstall it.
        reset();
        dispatcher_ = std::exchange(other.dispatcher_, nullptr);
        id_ = other.id_;
    }
    return *this;
}

void ReportSubscription::reset() {
    if (dispatcher_ == nullptr) return;
    // reset runs from the destructor and the noexcept move assignment, so no exception may leave
    // it; the pointer is cleared in either case, making a second reset do nothing.
    try {
        dispatcher_->uninstall(id_);
    } catch (...) {}  // a lock that failed: nothing more to do
    dispatcher_ = nullptr;
}

void ReportDispatcher::uninstall(std::string_view rcbReference) {
    std::lock_guard lock(mutex_);
    std::erase_if(subscriptions_, [&](const auto& s) { return s->rcbReference == rcbReference; });
}

void ReportDispatcher::setInformationReportListener(InformationReportListener listener) {
    std::lock_guard lock(mutex_);
    otherReports_ = std::move(listener);
}

// Runs on the receive thread and is noexcept, so every failure below ends as one count in
// dropped_.
void ReportDispatcher::receive(ber::ByteView mmsPdu) noexcept {
    try {
        const auto pdu = mms::decodePdu(mmsPdu);
        std::optional<mms::InformationReport> report;
        // A confirmed PDU, or one that does not decode, leaves report empty and is counted as
        // dropped.
        if (pdu && pdu->type == mms::PduType::Unconfirmed) report = mms::decodeInformationReport(pdu->serviceElement);
        if (!report) {
            ++dropped_;
            return;
        }
        // Called under the mutex so that replacing the listener waits for one that runs; with no
        // listener set the report is discarded without being counted.
        if (report->variableList != kReportVariableList) {
            std::lock_guard lock(mutex_);
            if (otherReports_) otherReports_(*report);
            return;
        }
        // A results list that does not split into a report layout is counted as dropped.
        auto layout = mms::splitReport(std::move(report->results));
        if (!layout) {
            ++dropped_;
            return;
        }
        deliver(std::move(*layout));
    } catch (...) {
        ++dropped_;  // out of memory, or a listener that threw
    }
}

void ReportDispatcher::deliver(mms::ReportLayout report) {
    const std::string rptId = MmsValue_toString(report.rptId.get());
    std::lock_guard lock(mutex_);
    // Only the first match in install order receives the report, even when several subscriptions
    // would accept the same RptID.
    const auto found =
        std::find_if(subscriptions_.begin(), subscriptions_.end(), [&](const auto& s) { return s->wants(rptId); });
    // A report nobody subscribed to is discarded and not counted in dropped_.
    if (found == subscriptions_.end()) return;
    // If the handler uninstalls itself, erase_if releases the vector's pointer; this copy keeps
    // the handler and Report alive until the call returns.
    const std::shared_ptr<Subscription> subscription = *found;  // kept while a handler uninstalls it
    subscription->report.update(std::move(report));
    subscription->handler(subscription->report);
}

}  // namespace relvaro::client

namespace relvaro::client {

namespace {

// A missing or non-boolean value reads as false.
bool booleanOf(const MmsValue* value) {
    return value != nullptr && MmsValue_getType(value) == MMS_BOOLEAN && MmsValue_getBoolean(value);
}

// Absent answers nullopt; present values are narrowed to T, so 70000 read as uint16_t gives 4464.
template <typename T>
std::optional<T> unsignedOf(const mms::MmsValuePtr& value) {
    if (!value) return std::nullopt;
    return static_cast<T>(MmsValue_toUint32(value.get()));
}

// Gives dataReference a lasting empty string to return a reference to for members it has no entry
// for.
const std::string kNoReference;

}  // namespace

// nullopt both when the field was left out and when it yields no text.
std::optional<std::string> Report::dataSetName() const {
    if (!fields_.dataSet) return std::nullopt;
    const char* text = MmsValue_toString(fields_.dataSet.get());
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

std::optional<std::uint16_t> Report::seqNum() const { return unsignedOf<std::uint16_t>(fields_.seqNum); }
std::optional<std::uint16_t> Report::subSeqNum() const { return unsignedOf<std::uint16_t>(fields_.subSeqNum); }
bool Report::moreSegmentsFollow() const { return booleanOf(fields_.moreSegmentsFollow.get()); }

// Distinguishes a field left out (nullopt) from one that is present but not a true boolean
// (false).
std::optional<bool> Report::bufferOverflow() const {
    if (!fields_.bufferOverflow) return std::nullopt;
    return booleanOf(fields_.bufferOverflow.get());
}

std::optional<std::uint32_t> Report::confRev() const { return unsignedOf<std::uint32_t>(fields_.confRev); }

std::optional<std::uint64_t> Report::timestampMs() const {
    if (!fields_.timeOfEntry) return std::nullopt;
    return MmsValue_getBinaryTimeAsUtcMs(fields_.timeOfEntry.get());
}

// Answers from the OptFlds bits the last report carried, not from whether any per-member entries
// were found.
bool Report::hasReasonForInclusion() const { return fields_.has(mms::kOptReasonForInclusion); }
bool Report::hasDataReference() const { return fields_.has(mms::kOptDataReference); }

ReasonForInclusion Report::reason(std::size_t member) const {
    // An index past the member count reads the same as a member the report left out.
    return member < reasons_.size() ? reasons_[member] : IEC61850_REASON_NOT_INCLUDED;
}

const std::string& Report::dataReference(std::size_t member) const {
    return member < dataReferences_.size() ? dataReferences_[member] : kNoReference;
}

// values_ is rebuilt only when there is none yet or the member count changes, so with an unchanged
// count the members a report leaves out keep earlier values; a new count discards them all.
// Example: four members with Inclusion bits 1 and 3 set put report.values[0] into member 1 and
// values[1] into member 3, while members 0 and 2 keep their values and read NOT_INCLUDED.
void Report::update(mms::ReportLayout report) {
    const MmsValue* inclusion = report.inclusion.get();
    const int members = MmsValue_getBitStringSize(inclusion);
    // If the array cannot be created values_ is null and the loop below places nothing.
    if (!values_ || MmsValue_getArraySize(values_.get()) != members) values_.reset(MmsValue_createEmptyArray(members));
    reasons_.assign(static_cast<std::size_t>(members), IEC61850_REASON_NOT_INCLUDED);
    dataReferences_.assign(static_cast<std::size_t>(members), std::string());
    // Reports list values, reasons and references only for included members, so this counter, not
    // member, indexes them.
    std::size_t included = 0;  // index into the report's per-member lists
    for (int member = 0; member < members && values_; ++member) {
        if (!MmsValue_getBitStringBit(inclusion, member)) continue;
        const auto i = static_cast<std::size_t>(member);
        // Ownership of the value moves into the array; the entry left in report is empty.
        MmsValue_setElement(values_.get(), member, report.values[included].release());
        reasons_[i] =
            included < report.reasons.size() ? reasonOf(report.reasons[included].get()) : IEC61850_REASON_UNKNOWN;
        // Without a reference entry the member's data reference stays empty.
        if (included < report.dataReferences.size())
            dataReferences_[i] = MmsValue_toString(report.dataReferences[included].get());
        ++included;
    }
    // Must come before the move below, which empties report.
    rptId_ = MmsValue_toString(report.rptId.get());
    fields_ = std::move(report);
}

}  // namespace relvaro::client
