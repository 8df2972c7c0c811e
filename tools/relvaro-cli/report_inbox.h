// What `report` keeps between the receive thread and its own: the reports waiting to be printed
// (a bounded number; beyond it they are dropped and counted), and the members that label a
// report's values, by the data set the report names.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "iec61850/client/client_connection.h"
#include "iec61850/client/reports.h"
#include "tools/relvaro-cli/cli_context.h"

namespace relvaro::cli {

// A report as it came: its fields as JSON (without members), its values copied.
struct ArrivedReport {
    nlohmann::json fields;
    std::optional<std::string> dataSet;  // as the report names it, "LD/LN.name"
    mms::MmsValuePtr values;             // MMS_ARRAY, one element per member (null: none)
    std::vector<int> reasons;            // per member
};

class ReportInbox {
public:
    // A consumer that does not keep up (stdout into a pipe nobody reads) costs at most this many.
    static constexpr std::size_t kMaxWaiting = 1000;

    explicit ReportInbox(std::string rcb, std::size_t maxWaiting = kMaxWaiting)
        : rcb_(std::move(rcb)), maxWaiting_(maxWaiting) {}

    // On the receive thread: copies the report, or counts it as dropped when too many wait.
    void take(const client::Report& report);
    // The next report, or nothing after a short wait (to look at Ctrl+C again).
    std::optional<ArrivedReport> next();
    std::uint64_t dropped() const;
    std::size_t waiting() const;

private:
    const std::string rcb_;
    const std::size_t maxWaiting_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<ArrivedReport> reports_;
    std::uint64_t dropped_ = 0;
};

// A data set member with the type the server describes for it (nullopt when it describes none).
struct ReportMember {
    FcReference reference;
    std::optional<mms::TypeSpecification> type;
};

// The members of the data sets reports name, each directory fetched once (on the command's
// thread: never on the receive thread, which must not wait for answers).
class ReportLabels {
public:
    ReportLabels(client::ClientConnection& connection, std::string blockDataSet)
        : connection_(connection), blockDataSet_(std::move(blockDataSet)) {}

    struct Labels {
        const std::vector<ReportMember>* members = nullptr;  // null: unknown
        std::string note;                                    // why they are unknown
        IedClientError error = IED_ERROR_OK;                 // of the directory's fetch
        bool tooLarge = false;                               // refused as larger than the PDU size
    };
    // Those of the data set the report names, or of the block's when it names none.
    Labels of(const std::optional<std::string>& dataSet);

private:
    struct Known {
        std::vector<ReportMember> members;
        std::optional<std::string> unknown;  // the reason, when the directory could not be had
        IedClientError error = IED_ERROR_OK;
        bool tooLarge = false;
    };
    client::ClientConnection& connection_;
    const std::string blockDataSet_;
    std::map<std::string, Known> known_;
};

// The report as one JSON record: its fields, then its members labelled where known ("note" says
// why they are not).
nlohmann::json reportRecord(const ArrivedReport& report, ReportLabels& labels);

}  // namespace relvaro::cli
