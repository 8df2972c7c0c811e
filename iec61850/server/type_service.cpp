// GetVariableAccessAttributes on the server: the type of a named variable, from the model.
#include "iec61850/server/server_association.h"

namespace relvaro::server {

ber::Bytes ServerAssociation::variableAccessAttributes(std::uint32_t invokeId,
                                                       const mms::VariableAccessAttributesRequest& request) {
    // Only a domain-specific name is looked up in the model. Any other kind of name, or one the
    // model cannot type, gets the object-non-existent error.
    auto type = request.domainSpecific ? model_.typeOf(request.name.domainId, request.name.itemId) : std::nullopt;
    if (!type) return mms::encodeConfirmedError(invokeId, common::AccessCode::ObjectNonExistent);
    mms::VariableAccessAttributes attributes;
    attributes.type = std::move(*type);
    ber::Bytes answer = mms::encodeGetVariableAccessAttributesResponse(invokeId, attributes);
    // The response is encoded first so that its real size can be measured. One larger than
    // maxPduSize_ is replaced by a confirmed error with service code Other, so an oversized PDU is
    // never returned.
    if (answer.size() > static_cast<std::size_t>(maxPduSize_))
        return mms::encodeConfirmedError(invokeId, common::ServiceCode::Other);
    return answer;
}

}  // namespace relvaro::server
