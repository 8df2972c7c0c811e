// The Identify service of MMS (ISO 9506-2): who made the server, which model and revision.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "iec61850/mms/mms_pdu.h"

namespace relvaro::mms {

struct ServerIdentity {
    std::string vendorName;
    std::string modelName;
    std::string revision;
    bool operator==(const ServerIdentity&) const = default;
};

Bytes encodeIdentifyRequest(std::uint32_t invokeId);
// True for a well-formed request element (a NULL).
bool decodeIdentifyRequest(const ber::Tlv& serviceElement);
Bytes encodeIdentifyResponse(std::uint32_t invokeId, const ServerIdentity& identity);
// The list of abstract syntaxes a server may add is passed over.
std::optional<ServerIdentity> decodeIdentifyResponse(const ber::Tlv& serviceElement);

}  // namespace relvaro::mms
