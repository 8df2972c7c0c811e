#include "iec61850/client/directory_fetch_internal.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "iec61850/client/variable_access.h"
#include "iec61850/mms/mms_pdu.h"
#include "iec61850/mms/name_list.h"

namespace relvaro::client {

namespace {

using Clock = Connection::Clock;

Connection::Encoder nameListEncoder(const mms::GetNameListRequest& request) {
    return [&request](std::uint32_t invokeId) { return mms::encodeGetNameListRequest(invokeId, request); };
}

// One fetch: its requests, what it has taken in so far and its bounds.
class DirectoryFetcher {
public:
    DirectoryFetcher(Connection& connection, const DirectoryLimits& limits)
        : connection_(connection), limits_(limits), deadline_(deadlineAfter(limits.maxTime)) {}

    // All names of one getNameList scope, one request at a time.
    IedClientError nameList(int objectClass, const std::optional<std::string>& domain, mms::NameList& names);
    // Every device's variable names: up to maxOutstanding devices' lists asked for together,
    // each device's continuations chained behind its last answer.
    IedClientError variablesPipelined(NameDirectory& directory);

private:
    // Sends a request whose answer is due by the fetch's deadline at the latest; none once
    // that has passed.
    Connection::Submitted submit(const mms::GetNameListRequest& request);
    // Takes one getNameList answer: its names go to the end of names; more tells whether
    // another piece follows, request.continueAfter is set for it. An empty piece cannot
    // advance continueAfter: it ends the list.
    IedClientError takePiece(const Reply& reply, mms::GetNameListRequest& request, mms::NameList& names, bool& more);

    Connection& connection_;
    const DirectoryLimits limits_;
    const Clock::time_point deadline_;
    std::size_t names_ = 0;
    std::size_t nameBytes_ = 0;
};

Connection::Submitted DirectoryFetcher::submit(const mms::GetNameListRequest& request) {
    if (Clock::now() >= deadline_) return Connection::Submitted{IED_ERROR_TIMEOUT, {}};
    return connection_.submit(nameListEncoder(request), deadline_);
}

IedClientError DirectoryFetcher::takePiece(const Reply& reply, mms::GetNameListRequest& request, mms::NameList& names,
                                           bool& more) {
    more = false;
    std::optional<mms::Pdu> pdu;
    if (const auto error = expectResponse(reply, mms::Service::GetNameList, pdu); error != IED_ERROR_OK) return error;
    const std::size_t namesBefore = names.size();
    const std::size_t bytesBefore = names.textSize();
    bool moreFollows = true;
    if (!mms::appendGetNameListResponse(pdu->serviceElement, names, moreFollows)) return IED_ERROR_MALFORMED_MESSAGE;
    names_ += names.size() - namesBefore;
    nameBytes_ += names.textSize() - bytesBefore;
    if (names_ > limits_.maxNames || nameBytes_ > limits_.maxNameBytes) return IED_ERROR_UNEXPECTED_VALUE_RECEIVED;
    if (names.size() == namesBefore) return IED_ERROR_OK;
    request.continueAfter = std::string(names.back());
    more = moreFollows;
    return IED_ERROR_OK;
}

IedClientError DirectoryFetcher::nameList(int objectClass, const std::optional<std::string>& domain,
                                          mms::NameList& names) {
    mms::GetNameListRequest request;
    request.objectClass = objectClass;
    request.domainId = domain;
    bool more = true;
    while (more) {
        const Connection::Submitted submitted = submit(request);
        if (submitted.error != IED_ERROR_OK) return submitted.error;
        const Reply reply = connection_.await(submitted.ticket);
        if (const auto error = takePiece(reply, request, names, more); error != IED_ERROR_OK) return error;
    }
    return IED_ERROR_OK;
}

IedClientError DirectoryFetcher::variablesPipelined(NameDirectory& directory) {
    struct Chain {
        std::size_t device = 0;
        mms::GetNameListRequest request;
        Connection::Ticket ticket;
    };
    // Chains live in a fixed array: each one's encoder refers to its request.
    const std::size_t window = static_cast<std::size_t>(std::max(1, connection_.maxOutstanding()));
    std::vector<Chain> chains(std::min(window, directory.size()));
    std::vector<std::size_t> active;  // indexes into chains, in flight
    std::vector<Connection::Ticket> tickets;
    std::size_t nextDevice = 0;

    const auto abandonAll = [&] {
        for (const std::size_t c : active) connection_.abandon(chains[c].ticket);
    };
    const auto send = [&](Chain& chain) {
        Connection::Submitted submitted = submit(chain.request);
        chain.ticket = std::move(submitted.ticket);
        // The domain list came over this connection just before: if it is gone now, it was lost
        // during the fetch, whichever request noticed first.
        return submitted.error == IED_ERROR_NOT_CONNECTED ? IED_ERROR_CONNECTION_LOST : submitted.error;
    };
    const auto startDevice = [&](std::size_t c) {
        Chain& chain = chains[c];
        chain.device = nextDevice++;
        chain.request = mms::GetNameListRequest{};
        chain.request.objectClass = mms::kNamedVariable;
        chain.request.domainId = directory[chain.device].name;
        return send(chain);
    };

    for (std::size_t c = 0; c < chains.size(); ++c) {
        if (const auto error = startDevice(c); error != IED_ERROR_OK) {
            abandonAll();
            return error;
        }
        active.push_back(c);
    }
    while (!active.empty()) {
        tickets.clear();
        for (const std::size_t c : active) tickets.push_back(chains[c].ticket);
        const std::size_t done = connection_.awaitAny(tickets);
        const std::size_t c = active[done];
        active.erase(active.begin() + static_cast<std::ptrdiff_t>(done));
        Chain& chain = chains[c];
        const Reply reply = connection_.await(chain.ticket);
        bool more = false;
        IedClientError error = takePiece(reply, chain.request, directory[chain.device].variables, more);
        if (error == IED_ERROR_OK) {
            if (more) {
                error = send(chain);
            } else if (nextDevice < directory.size()) {
                error = startDevice(c);
            } else {
                continue;
            }
        }
        if (error != IED_ERROR_OK) {
            abandonAll();
            return error;
        }
        active.push_back(c);
    }
    return IED_ERROR_OK;
}

}  // namespace

IedClientError fetchDirectory(Connection& connection, DirectoryFetch order, const DirectoryLimits& limits,
                              NameDirectory& directory) {
    DirectoryFetcher fetch(connection, limits);
    mms::NameList domains;
    if (const auto error = fetch.nameList(mms::kDomain, std::nullopt, domains); error != IED_ERROR_OK) return error;
    NameDirectory fetched;
    fetched.reserve(domains.size());
    for (const std::string_view domain : domains) fetched.push_back(DomainNames{std::string(domain), {}});
    if (order == DirectoryFetch::Sequential) {
        for (auto& entry : fetched) {
            if (const auto error = fetch.nameList(mms::kNamedVariable, entry.name, entry.variables);
                error != IED_ERROR_OK) {
                return error;
            }
        }
    } else if (const auto error = fetch.variablesPipelined(fetched); error != IED_ERROR_OK) {
        return error;
    }
    directory = std::move(fetched);
    return IED_ERROR_OK;
}

}  // namespace relvaro::client
