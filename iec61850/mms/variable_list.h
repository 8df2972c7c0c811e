// The named variable list services of MMS (ISO 9506-2), on which IEC 61850 data sets travel:
// define, get attributes (the members) and delete. Reads and writes of a whole list are those
// of mms_pdu.h with a variableListName.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "iec61850/mms/mms_pdu.h"

namespace relvaro::mms {

struct VariableListAttributes {
    bool deletable = false;
    std::vector<ObjectName> members;
};

struct DefineVariableListRequest {
    ScopedName name;
    std::vector<ObjectName> members;
};

struct DeleteVariableListRequest {
    enum Scope { kSpecific = 0, kAssociationSpecific = 1, kDomain = 2, kVmd = 3 };
    int scope = kSpecific;
    std::vector<ScopedName> names;        // kSpecific
    std::optional<std::string> domainId;  // kDomain
};

struct DeleteVariableListResponse {
    std::uint32_t matched = 0;
    std::uint32_t deleted = 0;
};

Bytes encodeGetVariableListAttributesRequest(std::uint32_t invokeId, const ScopedName& name);
std::optional<ScopedName> decodeGetVariableListAttributesRequest(const ber::Tlv& serviceElement);
Bytes encodeGetVariableListAttributesResponse(std::uint32_t invokeId, const VariableListAttributes& attributes);
std::optional<VariableListAttributes> decodeGetVariableListAttributesResponse(const ber::Tlv& serviceElement);

Bytes encodeDefineVariableListRequest(std::uint32_t invokeId, const DefineVariableListRequest& request);
std::optional<DefineVariableListRequest> decodeDefineVariableListRequest(const ber::Tlv& serviceElement);
Bytes encodeDefineVariableListResponse(std::uint32_t invokeId);

Bytes encodeDeleteVariableListRequest(std::uint32_t invokeId, const DeleteVariableListRequest& request);
std::optional<DeleteVariableListRequest> decodeDeleteVariableListRequest(const ber::Tlv& serviceElement);
Bytes encodeDeleteVariableListResponse(std::uint32_t invokeId, const DeleteVariableListResponse& response);
std::optional<DeleteVariableListResponse> decodeDeleteVariableListResponse(const ber::Tlv& serviceElement);

}  // namespace relvaro::mms
