// The model an online IED serves, mirrored into an IedModel through the client: its
// logical devices and nodes, each node's type (data objects, attributes, FCs, MMS types), the
// values of its configuration (CF, DC, SP, SG, SE, EX) and control blocks (RP, BR), and its data
// sets with their members. Process values (ST, MX, ...) are left at zero.
//
// Requests run several at a time on the one connection: one type per node, the configuration
// FCs of many nodes in one read (as many as the answer's PDU size holds), one directory per
// data set. A slow link costs the round trips divided by the number in flight. An FC whose read
// the IED refuses (a service error, or a data-access error for its value) is read by its data
// objects, and those refused by their attributes; an attribute refused keeps a zero value.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "iec61850/client/client_connection.h"
#include "iec61850/model/ied_model.h"
#include "iec61850_client.h"

namespace relvaro::scl {

struct MirrorOptions {
    // Requests in flight at once (the connection also keeps to what the server allows).
    std::size_t concurrentRequests = 8;
    // Called after each request from the thread that made it, with what is done of the whole
    // (the whole grows once the types tell how many reads follow).
    std::function<void(std::size_t done, std::size_t total)> progress;
    // Asked before each request, from the thread about to make it: true stops the mirror.
    std::function<bool()> cancelled;
};

struct MirrorResult {
    IedClientError error = IED_ERROR_OK;
    std::string failedReference;             // what the failed request asked for
    std::string failureReason;               // when the error alone does not tell it
    std::shared_ptr<model::IedModel> model;  // set on IED_ERROR_OK unless cancelled
    bool cancelled = false;                  // stopped by options.cancelled: no model
};

// connection must be connected; it is only used, never closed.
MirrorResult mirrorOnlineModel(client::ClientConnection& connection, const MirrorOptions& options = {});
// The same through the connection behind a handle of the C API.
MirrorResult mirrorOnlineModel(IedConnection connection, const MirrorOptions& options = {});

}  // namespace relvaro::scl
