/*
 * Builds a regrouped demo name directory, measures the directory a server serves, and turns that
 * measurement into round-trip counts. probeDirectory uses one client connection to page through
 * the domain list and then each domain's variable names with getNameList. It records in a
 * DirectoryShape how many answers each scope took, how many names came back and the largest
 * variable-list answer. sequentialRoundTrips and floorRoundTrips only read a filled shape. Both
 * add the same fixed association cost before the domain-list and per-device pieces.
 */
#include "bench/bench_models.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "iec61850/client/connection.h"
#include "iec61850/mms/mms_pdu.h"

namespace relvaro::bench {

namespace {

constexpr int kAssociationRoundTrips = 2;  // COTP connection, then the association with initiate

std::string prefixed(const std::string& prefix, const std::string& name) { return prefix + name; }

// Pieces of one getNameList scope; 0 on a failure.
int countPieces(client::Connection& connection, int objectClass, const std::optional<std::string>& domain,
                std::size_t& names, std::size_t& largest) {
    mms::GetNameListRequest request;
    request.objectClass = objectClass;
    request.domainId = domain;
    // Each pass sends one request and, while more follows, asks again after the last name
    // received. For a scope of 12 000 names answered 5 000 at a time, the answers hold 5 000, 5
    // 000 and 2 000 names, the third without moreFollows, so this returns 3 and adds 12 000 to
    // names.
    for (int pieces = 1;; ++pieces) {
        const client::Reply reply = connection.request(
            [&](std::uint32_t invokeId) { return mms::encodeGetNameListRequest(invokeId, request); });
        if (reply.error != IED_ERROR_OK) return 0;
        // The size is taken from the raw reply before decoding, so it is the whole encoded PDU.
        largest = std::max(largest, reply.pdu.size());
        const auto pdu = mms::decodePdu(reply.pdu);
        if (!pdu || pdu->type != mms::PduType::ConfirmedResponse) return 0;
        const auto answer = mms::decodeGetNameListResponse(pdu->serviceElement);
        if (!answer) return 0;
        names += answer->identifiers.size();
        // An empty answer ends the scope even when moreFollows is set, since there is no name to
        // continue after.
        if (answer->identifiers.empty() || !answer->moreFollows) return pieces;
        request.continueAfter = answer->identifiers.back();
    }
}

}  // namespace

std::shared_ptr<server::NameListModel> regroupedDemoDirectory(int devices, std::size_t minNames) {
    const auto perBay = demo::makeDemoIed(1)->variableNameCount();
    // Rounds up: with 300 names per bay and minNames 1 000, (1 000 + 299) / 300 gives 4 bays,
    // which is 1 200 names.
    const int bays = static_cast<int>((minNames + perBay - 1) / perBay);
    auto demoIed = demo::makeDemoIed(bays);
    std::vector<std::vector<std::string>> grouped(static_cast<std::size_t>(devices));
    const auto sources = demoIed->domainNames();
    for (std::size_t i = 0; i < sources.size(); ++i) {
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "P%02zu", i + 1);
        // Source domains are dealt in turn: with 5 sources and 2 devices, LD01 gets P01, P03 and
        // P05, and LD02 gets P02 and P04.
        auto& names = grouped[i % grouped.size()];
        for (const auto& name : demoIed->variableNames(sources[i])) names.push_back(prefixed(prefix, name));
    }
    auto model = std::make_shared<server::NameListModel>();
    for (int d = 0; d < devices; ++d) {
        char device[16];
        std::snprintf(device, sizeof device, "LD%02d", d + 1);
        model->addDomain(device, std::move(grouped[static_cast<std::size_t>(d)]));
    }
    return model;
}

bool probeDirectory(std::uint16_t port, DirectoryShape& shape) {
    client::Connection connection;
    if (connection.connect("127.0.0.1", port) != IED_ERROR_OK) return false;
    // The shape is cleared only once connected, so a failed connect leaves the caller's value as
    // it was. A later failure returns false with a partly filled shape.
    shape = DirectoryShape{};
    std::size_t deviceCount = 0;
    // The domain names themselves, again, to walk them.
    std::vector<std::string> devices;
    {
        mms::GetNameListRequest request;
        request.objectClass = mms::kDomain;
        while (true) {
            const client::Reply reply = connection.request(
                [&](std::uint32_t invokeId) { return mms::encodeGetNameListRequest(invokeId, request); });
            if (reply.error != IED_ERROR_OK) return false;
            const auto pdu = mms::decodePdu(reply.pdu);
            const auto answer = pdu ? mms::decodeGetNameListResponse(pdu->serviceElement) : std::nullopt;
            if (!answer) return false;
            ++shape.devicePieces;
            devices.insert(devices.end(), answer->identifiers.begin(), answer->identifiers.end());
            if (answer->identifiers.empty() || !answer->moreFollows) break;
            request.continueAfter = answer->identifiers.back();
        }
    }
    deviceCount = devices.size();
    for (const auto& device : devices) {
        // Only variable-list answers feed largestAnswerBytes; the domain-list answers above are
        // counted but not sized.
        const int pieces = countPieces(connection, mms::kNamedVariable, device, shape.names, shape.largestAnswerBytes);
        if (pieces == 0) return false;
        shape.piecesPerDevice.push_back(pieces);
    }
    shape.devices = deviceCount;
    return true;
}

// Every answer costs one round trip: devicePieces 1 and pieces {3, 2, 4} give 2 + 1 + 9 = 12.
int sequentialRoundTrips(const DirectoryShape& shape) {
    int total = kAssociationRoundTrips + shape.devicePieces;
    for (const int pieces : shape.piecesPerDevice) total += pieces;
    return total;
}

int floorRoundTrips(const DirectoryShape& shape, int outstanding) {
    int total = kAssociationRoundTrips + shape.devicePieces;
    const auto& pieces = shape.piecesPerDevice;
    // A wave lasts as long as its device with the most pieces. With {3, 2, 4} and outstanding 2,
    // the waves cost 3 and 4, for a total of 2 + 1 + 7 = 10.
    for (std::size_t wave = 0; wave < pieces.size(); wave += static_cast<std::size_t>(outstanding)) {
        const auto end = std::min(pieces.size(), wave + static_cast<std::size_t>(outstanding));
        total += *std::max_element(pieces.begin() + static_cast<std::ptrdiff_t>(wave),
                                   pieces.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return total;
}

}  // namespace relvaro::bench
