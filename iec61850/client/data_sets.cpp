/*
 * Carries out the data set services over MMS named variable lists. Each service turns its
 * reference into an MMS name with dataSetName or memberName, sends one request through
 * Connection::request, checks the reply with expectResponse and decodes the service element. A
 * decode that fails becomes IED_ERROR_MALFORMED_MESSAGE, and an error drops any partial names or
 * values. readDataSet alone goes further: when the whole list is refused for size, it fetches the
 * list's attributes and reads the members in pieces through readMembers. deviceObjectNames pages
 * GetNameList answers until the server has no more, within a fixed bound.
 */
#include "iec61850/client/data_sets.h"

#include <algorithm>
#include <iterator>

#include "iec61850/client/object_reference.h"
#include "iec61850/client/variable_access.h"
#include "iec61850/common/functional_constraints.h"
#include "iec61850/mms/variable_list.h"

namespace relvaro::client {

namespace {

// Bound of one device's names of a class, whatever a server answers.
constexpr std::size_t kMaxDeviceObjectNames = 100000;

// The answer of servers whose answer would exceed the PDU size.
bool refusedForSize(const std::optional<mms::Pdu>& pdu) {
    // True only when a PDU came back as a confirmed error of class service / other. A missing PDU,
    // as with no reply at all, never counts as a size refusal.
    return pdu && pdu->type == mms::PduType::ConfirmedError &&
           pdu->error == common::ServiceError(common::ServiceCode::Other);
}

// Outcome of one attributes request: attributes is set only when error is IED_ERROR_OK, and
// tooLarge can be true only beside an error.
struct ListAttributes {
    IedClientError error = IED_ERROR_OK;
    bool tooLarge = false;
    std::optional<mms::VariableListAttributes> attributes;
};

ListAttributes listAttributes(Connection& connection, const mms::ScopedName& name) {
    ListAttributes result;
    const Reply reply =
        connection.request([&](std::uint32_t id) { return mms::encodeGetVariableListAttributesRequest(id, name); });
    std::optional<mms::Pdu> pdu;
    if ((result.error = expectResponse(reply, mms::Service::GetNamedVariableListAttributes, pdu)) != IED_ERROR_OK) {
        // refusedForSize looks at whatever PDU expectResponse left, so an error answer is told
        // apart from other failures here.
        result.tooLarge = refusedForSize(pdu);
        return result;
    }
    result.attributes = mms::decodeGetVariableListAttributesResponse(pdu->serviceElement);
    if (!result.attributes) result.error = IED_ERROR_MALFORMED_MESSAGE;
    return result;
}

// Room a member takes in a read request beyond its two names (tags, lengths), and what the
// request takes around its members.
constexpr std::size_t kMemberOverhead = 16;
constexpr std::size_t kReadRequestOverhead = 32;

// The members' values, as many to a request as the request's size allows; a piece whose answer
// is refused for size is halved, down to one member.
DataSetValues readMembers(Connection& connection, const std::vector<mms::ObjectName>& members) {
    DataSetValues result;
    // The size limit is never below 64 octets, even when the negotiated size is smaller or not
    // positive.
    const std::size_t limit = static_cast<std::size_t>(std::max(connection.maxPduSize(), 64));
    std::size_t next = 0;
    while (next < members.size()) {
        std::size_t end = next;
        // The piece grows from next while the running size stays within the limit, and it always
        // takes at least one member. With a limit of 100 and members whose two names total 20
        // octets, the first member brings 32 to 68, the second brings 104, so the piece is only
        // the first member. A single member over the limit is still sent alone.
        for (std::size_t size = kReadRequestOverhead; end < members.size(); ++end) {
            size += members[end].domainId.size() + members[end].itemId.size() + kMemberOverhead;
            if (size > limit && end > next) break;
        }
        for (;;) {
            mms::ReadRequest request{{members.begin() + static_cast<std::ptrdiff_t>(next),
                                      members.begin() + static_cast<std::ptrdiff_t>(end)},
                                     false};
            const Reply reply =
                connection.request([&](std::uint32_t id) { return mms::encodeReadRequest(id, request); });
            std::optional<mms::Pdu> pdu;
            result.error = expectResponse(reply, mms::Service::Read, pdu);
            // A size refusal of a piece of several members retries its first half, for example 5
            // members become 2. The outer loop later takes up the members after the new end,
            // because next moves to end.
            if (result.error != IED_ERROR_OK && refusedForSize(pdu) && end - next > 1) {
                end = next + (end - next) / 2;
                continue;
            }
            // Any other error, or a size refusal of a single member, drops every value read so far
            // and returns only the error.
            if (result.error != IED_ERROR_OK) {
                result.values.clear();
                return result;
            }
            auto values = mms::decodeReadResponse(pdu->serviceElement);
            // The values must be one per member of the piece, so a short or long answer is treated
            // as malformed.
            if (!values || values->size() != end - next) {
                result.error = IED_ERROR_MALFORMED_MESSAGE;
                result.values.clear();
                return result;
            }
            for (auto& value : *values) result.values.push_back(std::move(value));
            break;
        }
        next = end;
    }
    return result;
}

}  // namespace

std::optional<mms::ScopedName> dataSetName(std::string_view reference) {
    // "@name" is a list of the association; a lone "@" is not taken here and falls to the device
    // path.
    if (reference.size() > 1 && reference.front() == '@')
        return mms::ScopedName{mms::ScopedName::Scope::Association, {}, std::string(reference.substr(1))};
    const auto split = splitAtSlash(reference);
    if (!split || split->device.empty()) return std::nullopt;
    std::string item(split->rest);
    const auto dot = item.find_first_of(".$");
    // The first '.' or '$' of the rest separates node and name, and it may be neither the first
    // nor the last character. "LD0/LLN0.Events" gives domain LD0 and item "LLN0$Events";
    // "LD0/LLN0" and "LD0/.x" are refused. Later full stops stay as they are.
    if (dot == std::string::npos || dot == 0 || dot + 1 == item.size()) return std::nullopt;
    item[dot] = '$';
    return mms::ScopedName{mms::ScopedName::Scope::Domain, std::string(split->device), std::move(item)};
}

std::optional<mms::ObjectName> memberName(std::string_view reference) {
    const auto open = reference.rfind('[');
    if (open == std::string_view::npos || reference.back() != ']') return std::nullopt;
    // The FC is the text inside the last bracket pair, which must end the reference; an unknown
    // FC, or a variable name that cannot be formed from the part before '[', refuses the member.
    const auto fc = common::fcFromName(reference.substr(open + 1, reference.size() - open - 2));
    if (!fc) return std::nullopt;
    const VariableNameResult name = toMmsVariableName(reference.substr(0, open), *fc);
    if (name.error != IED_ERROR_OK) return std::nullopt;
    return mms::ObjectName{name.name.domainId, name.name.itemId};
}

std::string memberReference(const mms::ObjectName& name) {
    // "LN$FC$DO$DA" -> "LN.DO.DA[FC]"; a name without an FC part stays as it is.
    const std::string& item = name.itemId;
    const auto first = item.find('$');
    const auto second = first == std::string::npos ? std::string::npos : item.find('$', first + 1);
    const std::string fc =
        first == std::string::npos
            ? ""
            : item.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    // Only a two-character part between the first two '$' counts as an FC. "LLN0$Mod" stays
    // "LD/LLN0$Mod", while "LLN0$ST$Mod$stVal" becomes "LD/LLN0.Mod.stVal[ST]".
    if (fc.size() != 2) return name.domainId + '/' + item;
    std::string rest = item.substr(0, first);
    if (second != std::string::npos) rest += '.' + item.substr(second + 1);
    for (char& c : rest)
        if (c == '$') c = '.';
    return name.domainId + '/' + rest + '[' + fc + ']';
}

NamesResult dataSetNames(Connection& connection, const std::string& device) {
    return deviceObjectNames(connection, mms::kNamedVariableList, device);
}

NamesResult deviceObjectNames(Connection& connection, int objectClass, const std::string& device) {
    NamesResult result;
    mms::GetNameListRequest request{objectClass, device, std::nullopt};
    for (;;) {
        const Reply reply =
            connection.request([&](std::uint32_t id) { return mms::encodeGetNameListRequest(id, request); });
        std::optional<mms::Pdu> pdu;
        if ((result.error = expectResponse(reply, mms::Service::GetNameList, pdu)) != IED_ERROR_OK) break;
        auto piece = mms::decodeGetNameListResponse(pdu->serviceElement);
        if (!piece) {
            result.error = IED_ERROR_MALFORMED_MESSAGE;
            break;
        }
        // The bound is checked before the piece is added, so the names collected never pass
        // kMaxDeviceObjectNames.
        if (result.names.size() + piece->identifiers.size() > kMaxDeviceObjectNames) {
            result.error = IED_ERROR_UNEXPECTED_VALUE_RECEIVED;
            break;
        }
        result.names.insert(result.names.end(), std::make_move_iterator(piece->identifiers.begin()),
                            std::make_move_iterator(piece->identifiers.end()));
        // An empty piece also ends the loop, because continuing after the same last name would
        // send the same request again.
        if (!piece->moreFollows || piece->identifiers.empty()) return result;
        request.continueAfter = result.names.back();
    }
    // Every error path reaches here and drops the names of earlier pieces.
    result.names.clear();
    return result;
}

DataSetDirectory dataSetDirectory(Connection& connection, std::string_view reference) {
    DataSetDirectory result;
    const auto name = dataSetName(reference);
    if (!name) {
        result.error = IED_ERROR_OBJECT_REFERENCE_INVALID;
        return result;
    }
    ListAttributes list = listAttributes(connection, *name);
    result.error = list.error;
    // tooLarge is copied whatever the outcome; it is meaningful only beside an error.
    result.tooLarge = list.tooLarge;
    if (result.error != IED_ERROR_OK) return result;
    result.deletable = list.attributes->deletable;
    for (const auto& member : list.attributes->members) result.members.push_back(memberReference(member));
    return result;
}

std::string tooLargeDirectoryText(std::int32_t maxPduSize) {
    return "the server refuses its directory as larger than the negotiated PDU size of " + std::to_string(maxPduSize) +
           " octets, and MMS cannot fetch a directory in pieces";
}

DataSetValues readDataSet(Connection& connection, std::string_view reference) {
    DataSetValues result;
    const auto name = dataSetName(reference);
    if (!name) {
        result.error = IED_ERROR_OBJECT_REFERENCE_INVALID;
        return result;
    }
    mms::ReadRequest request;
    request.specificationWithResult = true;  // as the reference client asks
    request.variableList = *name;
    const Reply reply = connection.request([&](std::uint32_t id) { return mms::encodeReadRequest(id, request); });
    std::optional<mms::Pdu> pdu;
    if ((result.error = expectResponse(reply, mms::Service::Read, pdu)) != IED_ERROR_OK) {
        // Only a size refusal leads on; any other error of the whole read is returned as it is.
        if (!refusedForSize(pdu)) return result;
        const ListAttributes list = listAttributes(connection, *name);
        if (list.error != IED_ERROR_OK) {
            result.tooLarge = list.tooLarge;
            // result still holds the read's error, with tooLarge taken from the attributes
            // request.
            return result;  // the error of the read
        }
        // The piecewise result replaces everything, its error included.
        return readMembers(connection, list.attributes->members);
    }
    auto values = mms::decodeReadResponse(pdu->serviceElement);
    if (!values) {
        result.error = IED_ERROR_MALFORMED_MESSAGE;
        return result;
    }
    result.values = std::move(*values);
    return result;
}

IedClientError defineDataSet(Connection& connection, std::string_view reference,
                             const std::vector<std::string>& members) {
    const auto name = dataSetName(reference);
    // An empty member list is refused before any request is sent.
    if (!name || members.empty()) return IED_ERROR_OBJECT_REFERENCE_INVALID;
    mms::DefineVariableListRequest request{*name, {}};
    for (const auto& member : members) {
        auto variable = memberName(member);
        // One member that cannot be converted refuses the whole definition, and nothing is sent.
        if (!variable) return IED_ERROR_OBJECT_REFERENCE_INVALID;
        request.members.push_back(std::move(*variable));
    }
    const Reply reply =
        connection.request([&](std::uint32_t id) { return mms::encodeDefineVariableListRequest(id, request); });
    std::optional<mms::Pdu> pdu;
    return expectResponse(reply, mms::Service::DefineNamedVariableList, pdu);
}

IedClientError deleteDataSet(Connection& connection, std::string_view reference, bool& deleted) {
    // deleted is cleared first, so it is false on every error path.
    deleted = false;
    const auto name = dataSetName(reference);
    if (!name) return IED_ERROR_OBJECT_REFERENCE_INVALID;
    mms::DeleteVariableListRequest request;
    request.names.push_back(*name);
    const Reply reply =
        connection.request([&](std::uint32_t id) { return mms::encodeDeleteVariableListRequest(id, request); });
    std::optional<mms::Pdu> pdu;
    if (const auto error = expectResponse(reply, mms::Service::DeleteNamedVariableList, pdu); error != IED_ERROR_OK)
        return error;
    const auto counts = mms::decodeDeleteVariableListResponse(pdu->serviceElement);
    if (!counts) return IED_ERROR_MALFORMED_MESSAGE;
    // Only a count of exactly one deleted list counts as deleted.
    deleted = counts->deleted == 1;
    return IED_ERROR_OK;
}

IedClientError writeDataSet(Connection& connection, std::string_view reference,
                            const std::vector<const MmsValue*>& values, std::vector<mms::WriteResult>& results) {
    // results is cleared first, so it stays empty on every error path.
    results.clear();
    const auto name = dataSetName(reference);
    if (!name) return IED_ERROR_OBJECT_REFERENCE_INVALID;
    const Reply reply =
        connection.request([&](std::uint32_t id) { return mms::encodeWriteRequest(id, *name, values); });
    std::optional<mms::Pdu> pdu;
    if (const auto error = expectResponse(reply, mms::Service::Write, pdu); error != IED_ERROR_OK) return error;
    auto decoded = mms::decodeWriteResponse(pdu->serviceElement);
    // The answer must hold one result per value written, or it is treated as malformed.
    if (!decoded || decoded->size() != values.size()) return IED_ERROR_MALFORMED_MESSAGE;
    results = std::move(*decoded);
    return IED_ERROR_OK;
}

}  // namespace relvaro::client
