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

// What a handler is handed (ClientReport of the C surface): the last report received for its
// control block, the data set's values laid out one per member. A member the report leaves
// out keeps the value an earlier report gave it.
struct sClientReport {
    std::string rcbReference;                 // as installed
    std::string rptId;                        // of the last report
    relvaro::mms::ReportLayout fields;        // the last report; its values are moved into values
    relvaro::mms::MmsValuePtr values;         // MMS_ARRAY, one element per member (NULL until first sent)
    std::vector<ReasonForInclusion> reasons;  // per member
    std::vector<std::string> dataReferences;  // per member, empty when left out or not sent

    // The member count is the size of the report's Inclusion bit string.
    void update(relvaro::mms::ReportLayout report);
};

namespace relvaro::client {

class ReportDispatcher {
public:
    using Handler = std::function<void(sClientReport& report)>;
    using InformationReportListener = std::function<void(const mms::InformationReport& report)>;

    // Reports whose RptID is rptId reach handler; without one (or with an empty one), those
    // whose RptID is the block's own reference (as "LD/LN$RP$name"). Replaces the handler of
    // the same rcbReference.
    void install(const std::string& rcbReference, std::optional<std::string> rptId, Handler handler);
    // Once it returns, the handler is not called again (it may be called from the handler).
    void uninstall(std::string_view rcbReference);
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
};

// The dispatcher behind a connection handle (tests; control services use it for their reports).
ReportDispatcher& reportDispatcher(IedConnection connection);

}  // namespace relvaro::client
