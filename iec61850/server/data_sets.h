// Data sets (MMS named variable lists) on the server side: the store of a model's persistent
// lists, and the services one association answers with them and with its own lists.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "iec61850/mms/mms_pdu.h"
#include "iec61850/mms/variable_list.h"

namespace relvaro::server {

class ServedModel;

struct DataSet {
    std::vector<mms::ObjectName> members;
    bool deletable = false;  // defined by a client, not by the model
};

// The persistent (domain-specific) data sets of a model: those it brings and those clients
// define. Any thread; names keep the order they came in.
class DataSetStore {
public:
    static constexpr std::size_t kMaxDefined = 1000;  // client-defined ones, all domains together

    // A data set of the model itself (not deletable); replaces one of the same name.
    void add(const std::string& domain, const std::string& name, std::vector<mms::ObjectName> members);

    std::vector<std::string> names(const std::string& domain) const;
    std::optional<DataSet> find(const std::string& domain, const std::string& name) const;
    // Every data set, for scans (e.g. of the deletable ones).
    std::vector<std::pair<std::string, std::string>> all() const;

    enum class Result { Done, Exists, Full, Missing, NotDeletable };
    Result define(const std::string& domain, const std::string& name, std::vector<mms::ObjectName> members);
    Result remove(const std::string& domain, const std::string& name);

private:
    struct Entry {
        std::string domain;
        std::string name;
        DataSet set;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::size_t defined_ = 0;
};

// The data set services of one association: the model's persistent lists and the
// association's own (association-specific) ones, which end with it.
class DataSetService {
public:
    static constexpr std::size_t kMaxOwn = 64;

    explicit DataSetService(ServedModel& model) : model_(model) {}

    std::vector<std::string> ownNames() const;
    // The members of a list; nullopt when there is none of that name.
    std::optional<std::vector<mms::ObjectName>> members(const mms::ScopedName& name) const;

    // Refused with the error a read too large gets (service / other) when the answer would
    // exceed maxPduSize: a list's attributes cannot be sent in pieces.
    ber::Bytes attributes(std::uint32_t invokeId, const mms::ScopedName& name, std::size_t maxPduSize) const;
    ber::Bytes define(std::uint32_t invokeId, const mms::DefineVariableListRequest& request);
    ber::Bytes remove(std::uint32_t invokeId, const mms::DeleteVariableListRequest& request);

private:
    // Whether every member names a variable the model serves.
    bool membersExist(const std::vector<mms::ObjectName>& members) const;
    // Deletes one persistent list if it may go; counts what matched and what went.
    void removePersistent(const std::string& domain, const std::string& name, mms::DeleteVariableListResponse& counts);

    ServedModel& model_;
    std::vector<std::pair<std::string, std::vector<mms::ObjectName>>> own_;
};

}  // namespace relvaro::server
