// A server whose name directory never ends, for the client's directory bounds: it associates,
// then answers every getNameList of its endless scope (the domain list, or the variable list
// of its one device "LD") with new names and "more follows", each piece `delay` after its
// request. A fetch starts with a domain-list request without continueAfter; from fetch
// endlessFetches + 1 on it serves the small directory {LD: LLN0}. After maxPieces endless
// pieces the list ends, so that a client without bounds would finish and succeed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "tests/support/hostile_peer.h"

namespace relvaro::test {

class EndlessDirectoryPeer {
public:
    enum class Scope { Domains, Variables };
    struct Options {
        Scope scope = Scope::Variables;
        std::size_t namesPerPiece = 100;
        std::size_t nameLength = 8;  // at least the digits of the name's number
        std::chrono::milliseconds delay{0};
        int endlessFetches = 1;
        std::size_t maxPieces = std::numeric_limits<std::size_t>::max();
    };

    explicit EndlessDirectoryPeer(const Options& options);

    std::uint16_t port() const { return peer_.port(); }
    // Endless pieces sent so far.
    std::size_t endlessPieces() const { return pieces_; }
    bool waitDone(std::chrono::milliseconds timeout = std::chrono::seconds(5)) { return peer_.waitDone(timeout); }

private:
    void serve(PeerConnection& connection);

    const Options options_;
    std::atomic<std::size_t> pieces_{0};
    HostilePeer peer_;  // last: its thread uses the members above
};

}  // namespace relvaro::test
