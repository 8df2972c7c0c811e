// An MMS server on the project's own stack: accepts several associations at once and serves
// a model (a crafted name directory or an IED model). Used by the tests and the demo IED.
//
// Per association: COTP CR -> CC (TSAPs echoed, TPDU size as asked, at most 8192), association
// -> initiate-Response with localDetail = min(client's, maxPduSize) and maxServOutstanding =
// min(client's, option), then getNameList (domains; named variables of a domain, in pieces
// that fit the PDU size, continueAfter honoured), read, write and conclude. Other services get
// a reject, a name list of an unknown domain a confirmed-error; malformed input closes that
// association only. Answers are segmented at the TPDU size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "served_model.h"

namespace relvaro::server {

struct ServerOptions {
    std::int32_t maxPduSize = 65000;       // offered in the initiate-Response (min with the client's)
    std::int32_t maxServOutstanding = 5;   // offered in the initiate-Response
    bool refuseAssociation = false;        // answer every association with a refusal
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
    // Closes the listener and every association; joins the thread. Idempotent; not to be
    // called from inside a model's read / write (that runs on the server's thread).
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace relvaro::server
