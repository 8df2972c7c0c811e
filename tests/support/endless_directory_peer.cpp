/*
 * Serves one client connection through a HostilePeer: after association, each getNameList request
 * is decoded and answered either with a fresh piece of numbered names or with the small final
 * list. The fetch count, the running name number and the atomic piece count last across requests,
 * so each answer depends on the order of the client's earlier requests.
 */
#include "tests/support/endless_directory_peer.h"

#include <string>
#include <thread>

#include "iec61850/iso/iso_stack.h"
#include "iec61850/mms/mms_pdu.h"

namespace relvaro::test {

namespace {

constexpr std::size_t kTpduSize = 8192;  // what the recorded connect confirm grants

// Name number n, padded in front to length.
std::string nameNumber(std::size_t n, std::size_t length) {
    std::string digits = std::to_string(n);
    // For example, n = 42 with length 8 gives "NNNNNN42"; a number with more digits than length is
    // left as it is.
    if (digits.size() < length) digits.insert(0, length - digits.size(), 'N');
    return digits;
}

}  // namespace

EndlessDirectoryPeer::EndlessDirectoryPeer(const Options& options)
    : options_(options), peer_([this](PeerConnection& c) { serve(c); }) {}

void EndlessDirectoryPeer::serve(PeerConnection& c) {
    if (!c.associate()) return;
    int fetches = 0;
    std::size_t next = 0;  // the number of the next new name
    while (const auto request = c.readPdu(std::chrono::seconds(30))) {
        const auto pdu = mms::decodePdu(*request);
        const auto asked = pdu && pdu->invokeId ? mms::decodeGetNameListRequest(pdu->serviceElement) : std::nullopt;
        if (!asked) return;
        const bool domains = !asked->domainId;
        // Continuations of the domain list and all variable-list requests count toward the current
        // fetch rather than starting a new one.
        if (domains && !asked->continueAfter) ++fetches;
        const bool endless = fetches <= options_.endlessFetches && domains == (options_.scope == Scope::Domains) &&
                             pieces_ < options_.maxPieces;
        mms::GetNameListResponse piece;
        if (endless) {
            std::this_thread::sleep_for(options_.delay);
            for (std::size_t i = 0; i < options_.namesPerPiece; ++i) {
                piece.identifiers.push_back(nameNumber(next++, options_.nameLength));
            }
            ++pieces_;
        } else {
            // The final answer sets moreFollows to false, so the client's listing ends here.
            piece.identifiers = {domains ? "LD" : "LLN0"};
            piece.moreFollows = false;
        }
        Bytes frames;
        const Bytes tsdu = iso::encodeUserData(mms::encodeGetNameListResponse(*pdu->invokeId, piece));
        // The response is cut into DT TPKTs of at most kTpduSize bytes and sent in a single write.
        for (const Bytes& tpkt : iso::encodeDataTpkts(tsdu, kTpduSize))
            frames.insert(frames.end(), tpkt.begin(), tpkt.end());
        if (!c.send(frames)) return;
    }
}

}  // namespace relvaro::test
