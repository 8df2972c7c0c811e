// A client side that drives one ServerAssociation without sockets, and what the server sent,
// taken apart.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "iec61850/iso/iso_stack.h"
#include "iec61850/mms/mms_pdu.h"
#include "iec61850/server/server_association.h"

namespace relvaro::test {

using ber::Bytes;
using server::ServedModel;
using server::ServerAssociation;
using server::ServerOptions;

// What the server sent, cut into TPKTs and reassembled into TSDUs.
struct Sent {
    std::vector<iso::CotpTpdu> connects;
    std::vector<std::size_t> tpktSizes;
    std::vector<Bytes> tsdus;
};

inline Sent cut(const Bytes& bytes) {
    Sent sent;
    iso::TpktFramer framer;
    framer.feed(bytes);
    iso::CotpReassembler reassembler(1 << 20);
    Bytes tpdu;
    while (framer.next(tpdu) == iso::TpktFramer::Result::Frame) {
        sent.tpktSizes.push_back(tpdu.size() + iso::kTpktHeaderSize);
        auto cotp = iso::decodeCotp(tpdu);
        if (!cotp) {
            ADD_FAILURE() << "undecodable TPDU";
            break;
        }
        if (cotp->type != iso::CotpType::Data) {
            sent.connects.push_back(*cotp);
            continue;
        }
        EXPECT_TRUE(reassembler.add(*cotp));
        if (reassembler.complete()) sent.tsdus.push_back(reassembler.take());
    }
    return sent;
}

inline Bytes mmsOf(const Bytes& tsdu) {
    auto data = iso::decodeUserData(tsdu);
    EXPECT_TRUE(data && data->kind == iso::SpduKind::Data);
    return data ? data->mmsPdu : Bytes{};
}

inline std::vector<Bytes> pdusOf(const Bytes& bytes) {
    std::vector<Bytes> pdus;
    for (const Bytes& tsdu : cut(bytes).tsdus) pdus.push_back(mmsOf(tsdu));
    return pdus;
}

inline Bytes concat(const std::vector<Bytes>& frames) {
    Bytes out;
    for (const auto& f : frames) out.insert(out.end(), f.begin(), f.end());
    return out;
}

// A client side that drives one ServerAssociation.
class Peer {
public:
    explicit Peer(ServedModel& model, ServerOptions options = {}) : association(model, options) {}

    iso::CotpTpdu connect(std::uint8_t tpduSizeCode = 0x0D) {
        iso::CotpConnectParams params;
        params.tpduSizeCode = tpduSizeCode;
        const Sent sent = cut(association.receive(iso::encodeConnectRequest(params)));
        EXPECT_EQ(sent.connects.size(), 1u);
        return sent.connects.empty() ? iso::CotpTpdu{} : sent.connects[0];
    }

    iso::AssociateResponse associate(const mms::InitiateParams& initiate) {
        const Bytes tsdu = iso::encodeAssociateRequest(mms::encodeInitiateRequest(initiate));
        const Sent sent = cut(association.receive(concat(iso::encodeDataTpkts(tsdu, 8192))));
        EXPECT_EQ(sent.tsdus.size(), 1u);
        return sent.tsdus.empty() ? iso::AssociateResponse{} : iso::decodeAssociateResponse(sent.tsdus[0]);
    }

    void open(std::int32_t localDetail = 65000) {
        connect();
        mms::InitiateParams initiate;
        initiate.localDetail = localDetail;
        ASSERT_EQ(associate(initiate).outcome, iso::AssociateOutcome::Accepted);
    }

    // One MMS request; the one MMS answer (empty when there is none).
    Bytes call(const Bytes& request, Sent* sentOut = nullptr) {
        const Sent sent = cut(association.receive(concat(iso::encodeDataTpkts(iso::encodeUserData(request), 8192))));
        if (sentOut) *sentOut = sent;
        if (sent.tsdus.size() != 1) return {};
        return mmsOf(sent.tsdus[0]);
    }

    // One MMS request; every MMS PDU that came back (the answer, then reports it made).
    std::vector<Bytes> exchange(const Bytes& request) {
        return pdusOf(association.receive(concat(iso::encodeDataTpkts(iso::encodeUserData(request), 8192))));
    }

    // The reports that came up meanwhile, as MMS PDUs.
    std::vector<Bytes> reports() { return pdusOf(association.takeReports()); }

    ServerAssociation association;
};

}  // namespace relvaro::test
