// An MMS server on the project's own stack: accepts several associations at once and serves
// a model (a crafted name directory or an IED model). Used by the tests and the demo IED.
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
    bool start(const std::string& host = "127.0.0.1", std::uint16_t port = 0);
    std::uint16_t port() const;
    // Closes the listener and every association; joins the thread.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace relvaro::server
