// Reports from the client's side. Every unconfirmed PDU the connection receives comes here on
// its receive thread: an InformationReport named "RPT" is taken apart and handed to the
// handler installed for its report control block; any other InformationReport (LastApplError,
// a command termination) goes to a listener of its own; anything else is dropped and counted.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "iec61850/ber/ber.h"
#include "iec61850/mms/information_report.h"
#include "iec61850/mms/report_layout.h"
#include "iec61850_client.h"

namespace relvaro::client {

// What a handler is handed: the last report received for its control block, the data set's
// values laid out one per member. A member the report leaves out keeps the value an earlier
// report gave it. Valid while its subscription lasts; read it only in the handler.
class Report {
public:
    const std::string& rcbReference() const { return rcbReference_; }  // as subscribed
    const std::string& rptId() const { return rptId_; }                // of the last report
    // The optional fields of the last report, as sent (null when left out).
    const mms::ReportLayout& fields() const { return fields_; }
    std::optional<std::string> dataSetName() const;
    std::optional<std::uint16_t> seqNum() const;
    std::optional<std::uint16_t> subSeqNum() const;
    bool moreSegmentsFollow() const;
    std::optional<bool> bufferOverflow() const;
    std::optional<std::uint32_t> confRev() const;
    std::optional<std::uint64_t> timestampMs() const;  // TimeOfEntry
    const MmsValue* entryId() const { return fields_.entryId.get(); }
    bool hasReasonForInclusion() const;
    bool hasDataReference() const;

    // MMS_ARRAY, one element per member; null until a report came.
    const MmsValue* values() const { return values_.get(); }
    std::size_t memberCount() const { return reasons_.size(); }
    // IEC61850_REASON_NOT_INCLUDED for a member the last report left out or beyond the count.
    ReasonForInclusion reason(std::size_t member) const;
    // Empty when left out, not sent, or beyond the count.
    const std::string& dataReference(std::size_t member) const;

    explicit Report(std::string rcbReference = {}) : rcbReference_(std::move(rcbReference)) {}
    // The member count is the size of the report's Inclusion bit string.
    void update(mms::ReportLayout report);

private:
    std::string rcbReference_;
    std::string rptId_;
    mms::ReportLayout fields_;  // the last report; its values are moved into values_
    mms::MmsValuePtr values_;
    std::vector<ReasonForInclusion> reasons_;  // per member
    std::vector<std::string> dataReferences_;  // per member
};

class ReportDispatcher {
public:
    using Handler = std::function<void(const Report& report)>;
    using Id = std::uint64_t;
    using InformationReportListener = std::function<void(const mms::InformationReport& report)>;

    // Reports whose RptID is rptId reach handler; without one (or with an empty one), those
    // whose RptID is the block's own reference (as "LD/LN$RP$name"). Replaces the handler of
    // the same rcbReference.
    Id install(const std::string& rcbReference, std::optional<std::string> rptId, Handler handler);
    // Once it returns, the handler is not called again (it may be called from the handler).
    void uninstall(std::string_view rcbReference);
    // The same for one installation only (nothing when another replaced it).
    void uninstall(Id id);
    // Information reports that are no "RPT" report.
    void setInformationReportListener(InformationReportListener listener);

    // One unconfirmed MMS PDU, on the receive thread.
    void receive(ber::ByteView mmsPdu) noexcept;
    // Unconfirmed PDUs that held no usable report.
    std::uint64_t dropped() const { return dropped_; }

private:
    struct Subscription;
    void deliver(mms::ReportLayout report);

    // Held while a handler runs, so that uninstall waits for it; recursive, so that a
    // handler may uninstall.
    std::recursive_mutex mutex_;
    std::vector<std::shared_ptr<Subscription>> subscriptions_;
    InformationReportListener otherReports_;
    std::atomic<std::uint64_t> dropped_{0};
    Id nextId_ = 1;
};

// A handler installed for as long as the object lives: its destruction uninstalls it, waiting
// for a handler that runs (so do not destroy it from its own handler's thread while holding a
// lock that handler takes). It must not outlive its connection.
class ReportSubscription {
public:
    ReportSubscription() = default;
    ReportSubscription(ReportDispatcher& dispatcher, ReportDispatcher::Id id) : dispatcher_(&dispatcher), id_(id) {}
    ReportSubscription(ReportSubscription&& other) noexcept;
    ReportSubscription& operator=(ReportSubscription&& other) noexcept;
    ~ReportSubscription() { reset(); }

    bool active() const { return dispatcher_ != nullptr; }
    // Uninstalls now.
    void reset();

private:
    ReportDispatcher* dispatcher_ = nullptr;
    ReportDispatcher::Id id_ = 0;
};

// The dispatcher behind a connection handle (tests; control services use it for their reports).
ReportDispatcher& reportDispatcher(IedConnection connection);

}  // namespace relvaro::client
