// Types of variables (GetVariableAccessAttributes): one at a time, and every logical node of a
// device or of the whole server pipelined.
#include <algorithm>

#include "iec61850/client/ied_client_internal.h"
#include "iec61850/client/object_reference.h"

namespace relvaro::client {

namespace {

// The returned encoder holds `name` by reference, so the caller must keep that ObjectName alive
// until the encoder has run; variableSpecification passes a local that lives through the whole
// request call.
Connection::Encoder typeRequestEncoder(const mms::ObjectName& name) {
    return [&name](std::uint32_t invokeId) { return mms::encodeGetVariableAccessAttributesRequest(invokeId, name); };
}

}  // namespace

// Any error from expectResponse (a confirmed error, a reject or another service's response) is
// passed on unchanged. A confirmed response whose service element fails to decode gives
// IED_ERROR_MALFORMED_MESSAGE. `type` is written only on success, so it keeps its old content on
// any error.
IedClientError typeOfReply(const Reply& reply, mms::TypeSpecification& type) {
    std::optional<mms::Pdu> pdu;
    if (const auto error = expectResponse(reply, mms::Service::GetVariableAccessAttributes, pdu); error != IED_ERROR_OK)
        return error;
    auto attributes = mms::decodeGetVariableAccessAttributesResponse(pdu->serviceElement);
    if (!attributes) return IED_ERROR_MALFORMED_MESSAGE;
    type = std::move(attributes->type);
    return IED_ERROR_OK;
}

// A reference that cannot be mapped to a domain/item name returns that error before anything is
// sent. Otherwise exactly one request goes out and the call waits for its reply.
TypeResult IedClient::variableSpecification(std::string_view reference, FunctionalConstraint fc) {
    TypeResult result;
    const VariableNameResult name = toMmsVariableName(reference, fc);
    if (name.error != IED_ERROR_OK) {
        result.error = name.error;
        return result;
    }
    const mms::ObjectName object{name.name.domainId, name.name.itemId};
    result.error = typeOfReply(connection_.request(typeRequestEncoder(object)), result.type);
    return result;
}

// The logical node name itself becomes the MMS item, so each fetched type covers a whole node.
// `types` is replaced only when the directory and every type request succeed; on any error it
// keeps its previous contents.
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

// Directories are read one device after another, and the first failing directory returns before
// any type request is sent. All nodes of all devices then go out in one pipelined batch, ordered
// by device and then by directory.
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

// Each entry becomes an ObjectName with the device as domain and the node as item. Types are
// copied back by position, which relies on the results keeping the request order.
IedClientError IedClient::fetchTypesPipelined(std::vector<NodeType>& types) {
    std::vector<mms::ObjectName> names;
    names.reserve(types.size());
    for (const NodeType& wanted : types) names.push_back(mms::ObjectName{wanted.device, wanted.node});
    std::vector<mms::TypeSpecification> fetched;
    if (const auto error = variableSpecifications(names, fetched); error != IED_ERROR_OK) return error;
    // `fetched` has exactly types.size() entries, because variableSpecifications sizes it to
    // names.size() before pipelining.
    for (std::size_t i = 0; i < types.size(); ++i) types[i].type = std::move(fetched[i]);
    return IED_ERROR_OK;
}

// Each reply is matched to its slot by the pipeline index. `error` holds the outcome of the last
// reply handled, and a failure makes the reply callback return false.
IedClientError IedClient::variableSpecifications(const std::vector<mms::ObjectName>& names,
                                                 std::vector<mms::TypeSpecification>& types) {
    // Pre-sizing lets the callback write types[index] directly; slots with no reply stay
    // default-constructed.
    types.assign(names.size(), {});
    IedClientError error = IED_ERROR_OK;
    connection_.pipeline(
        names.size(),
        [&](std::size_t index, std::uint32_t invokeId) {
            return mms::encodeGetVariableAccessAttributesRequest(invokeId, names[index]);
        },
        [&](std::size_t index, const Reply& reply) {
            error = typeOfReply(reply, types[index]);
            return error == IED_ERROR_OK;
        });
    return error;
}

}  // namespace relvaro::client
