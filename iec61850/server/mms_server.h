// An MMS server on the project's own stack: accepts several associations at once and serves
// a model (a crafted name directory or an IED model). Used by the tests and the demo IED.
//
// Per association: COTP CR -> CC (TSAPs echoed, TPDU size as asked, at most 8192), association
// -> initiate-Response with localDetail = min(client's, maxPduSize) and maxServOutstanding =
// min(client's, option), then identify, getNameList (domains; named variables of a domain, in
// pieces that fit the PDU size, continueAfter honoured), read, write, the file services of one
// served folder (when given) and conclude. Other services get a reject, a name list of an
// unknown domain a confirmed-error; malformed input closes that association only. Answers are
// segmented at the TPDU size; none exceeds the negotiated PDU size (a larger one is answered
// with a confirmed-error), and a larger request is rejected.
//
// Guards against idle and greedy peers: a connection must finish its association within
// associateTimeout, associations may be closed after idleTimeout of silence, at most
// maxAssociations connections are served at once, TCP keep-alive is on, and a failing accept
// (out of file descriptors, ...) is retried after a growing pause instead of at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "iec61850/iso/authentication.h"
#include "iec61850/mms/identify.h"
#include "iec61850/server/served_model.h"

namespace relvaro::server {

// Who the server says it is (Identify) unless told otherwise: Relvaro's own stack and version.
mms::ServerIdentity defaultServerIdentity();

struct ServerOptions {
    std::int32_t maxPduSize = 65000;      // offered in the initiate-Response (min with the client's)
    std::int32_t maxServOutstanding = 5;  // offered in the initiate-Response
    bool refuseAssociation = false;       // answer every association with a refusal
    // A connection that has not finished its association by then is closed.
    std::chrono::milliseconds associateTimeout{10000};
    // An association that receives nothing for this long is closed; zero keeps it however
    // quiet it is, as IEDs keep their associations.
    std::chrono::milliseconds idleTimeout{0};
    // Connections served at once. A new one beyond it takes the place of the oldest connection
    // still not associated; when every one is associated, it is closed at once.
    std::size_t maxAssociations = 100;
    // Answered to Identify.
    mms::ServerIdentity identity = defaultServerIdentity();
    // The folder (UTF-8) whose files and sub-folders the file services serve; empty: no file
    // services, and none are claimed. Names from peers never reach outside it.
    std::string fileFolder;
    // Files one association may hold open at once.
    std::size_t maxOpenFiles = 8;
    // A Read naming a whole logical node or one of its FCs ("LN", "LN$FC") is refused with a
    // service error, as IEDs that read only data objects and attributes refuse it.
    bool refuseNodeReads = false;
    // When set, an association must give this password (the ACSE password mechanism): one
    // that gives none, another mechanism or a wrong password is refused with an AARE saying
    // which, and closed.
    std::optional<iso::Secret> password;
    // Reads, directories, data sets and reports are served; writes (but those of report control
    // blocks), controls, file deletion and data set definition and deletion are refused with
    // object-access-denied.
    bool readOnly = false;
};

// What the server has seen, for tests and benchmarks.
struct ServerStats {
    std::size_t connections = 0;               // open now
    std::uint64_t acceptFailures = 0;          // accepts that failed (e.g. out of file descriptors)
    std::uint64_t refusedConnections = 0;      // closed at once: every place held by an association
    std::uint64_t evictedConnections = 0;      // not yet associated, closed to make room
    std::uint64_t timedOutConnections = 0;     // association not finished in time, or idle too long
    std::uint64_t refusedAuthentications = 0;  // associations refused for their authentication
};

class MmsServer {
public:
    explicit MmsServer(std::shared_ptr<ServedModel> model, ServerOptions options = {});
    ~MmsServer();  // stops

    MmsServer(const MmsServer&) = delete;
    MmsServer& operator=(const MmsServer&) = delete;

    // Listens on host:port (port 0: the system picks one) and serves on a thread of its own.
    // False when the address cannot be bound or the server already runs. May be called again
    // after stop().
    bool start(const std::string& host = "127.0.0.1", std::uint16_t port = 0);
    // The port listened on; 0 when not running.
    std::uint16_t port() const;
    ServerStats stats() const;
    // Closes the listener and every association; joins the thread. Idempotent; not to be
    // called from inside a model's read / write (that runs on the server's thread).
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace relvaro::server
