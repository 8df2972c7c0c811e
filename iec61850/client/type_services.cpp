// Types of variables (GetVariableAccessAttributes): one at a time, and every logical node of a
// device or of the whole server pipelined.
#include <algorithm>

#include "iec61850/client/ied_client_internal.h"
#include "iec61850/client/object_reference.h"

namespace relvaro::client {

namespace {

Connection::Encoder typeRequestEncoder(const mms::ObjectName& name) {
    return [&name](std::uint32_t invokeId) { return mms::encodeGetVariableAccessAttributesRequest(invokeId, name); };
}

IedClientError takeType(const Reply& reply, mms::TypeSpecification& type) {
    std::optional<mms::Pdu> pdu;
    if (const auto error = expectResponse(reply, mms::Service::GetVariableAccessAttributes, pdu); error != IED_ERROR_OK)
        return error;
    auto attributes = mms::decodeGetVariableAccessAttributesResponse(pdu->serviceElement);
    if (!attributes) return IED_ERROR_MALFORMED_MESSAGE;
    type = std::move(attributes->type);
    return IED_ERROR_OK;
}

}  // namespace

TypeResult IedClient::variableSpecification(std::string_view reference, FunctionalConstraint fc) {
    TypeResult result;
    const VariableNameResult name = toMmsVariableName(reference, fc);
    if (name.error != IED_ERROR_OK) {
        result.error = name.error;
        return result;
    }
    const mms::ObjectName object{name.name.domainId, name.name.itemId};
    result.error = takeType(connection_.request(typeRequestEncoder(object)), result.type);
    return result;
}

IedClientError IedClient::logicalNodeTypes(std::string_view device, std::vector<NodeType>& types) {
    const NamesResult nodes = logicalDeviceDirectory(device);
    if (nodes.error != IED_ERROR_OK) return nodes.error;
    std::vector<NodeType> found;
    found.reserve(nodes.names.size());
    for (const std::string& node : nodes.names) found.push_back(NodeType{std::string(device), node, {}});
    if (const auto error = fetchTypesPipelined(found); error != IED_ERROR_OK) return error;
    types = std::move(found);
    return IED_ERROR_OK;
}

IedClientError IedClient::logicalNodeTypes(std::vector<NodeType>& types) {
    const NamesResult devices = logicalDevices();
    if (devices.error != IED_ERROR_OK) return devices.error;
    std::vector<NodeType> found;
    for (const std::string& device : devices.names) {
        const NamesResult nodes = logicalDeviceDirectory(device);
        if (nodes.error != IED_ERROR_OK) return nodes.error;
        for (const std::string& node : nodes.names) found.push_back(NodeType{device, node, {}});
    }
    if (const auto error = fetchTypesPipelined(found); error != IED_ERROR_OK) return error;
    types = std::move(found);
    return IED_ERROR_OK;
}

IedClientError IedClient::fetchTypesPipelined(std::vector<NodeType>& types) {
    std::vector<mms::ObjectName> names;
    names.reserve(types.size());
    for (const NodeType& wanted : types) names.push_back(mms::ObjectName{wanted.device, wanted.node});
    std::vector<mms::TypeSpecification> fetched;
    if (const auto error = variableSpecifications(names, fetched); error != IED_ERROR_OK) return error;
    for (std::size_t i = 0; i < types.size(); ++i) types[i].type = std::move(fetched[i]);
    return IED_ERROR_OK;
}

IedClientError IedClient::variableSpecifications(const std::vector<mms::ObjectName>& names,
                                                 std::vector<mms::TypeSpecification>& types) {
    types.assign(names.size(), {});
    const std::size_t window = static_cast<std::size_t>(std::max(1, connection_.maxOutstanding()));
    std::vector<Connection::Ticket> inFlight;
    std::vector<std::size_t> nodeOf;  // per ticket in flight: its entry of types (the encoders refer to names)
    std::size_t next = 0;
    IedClientError error = IED_ERROR_OK;
    while (error == IED_ERROR_OK && (next < names.size() || !inFlight.empty())) {
        while (next < names.size() && inFlight.size() < window) {
            Connection::Submitted submitted = connection_.submit(typeRequestEncoder(names[next]));
            if (submitted.error != IED_ERROR_OK) {
                error = submitted.error;
                break;
            }
            inFlight.push_back(std::move(submitted.ticket));
            nodeOf.push_back(next++);
        }
        if (error != IED_ERROR_OK || inFlight.empty()) break;
        const std::size_t done = connection_.awaitAny(inFlight);
        error = takeType(connection_.await(inFlight[done]), types[nodeOf[done]]);
        inFlight.erase(inFlight.begin() + static_cast<std::ptrdiff_t>(done));
        nodeOf.erase(nodeOf.begin() + static_cast<std::ptrdiff_t>(done));
    }
    for (const auto& ticket : inFlight) connection_.abandon(ticket);
    return error;
}

}  // namespace relvaro::client
