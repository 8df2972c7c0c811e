// ClientConnection: the C++ client API over the core (IedClient) and the per-family services.
#include "iec61850/client/client_connection.h"

#include <utility>

#include "iec61850/client/data_sets.h"
#include "iec61850/client/ied_client_internal.h"
#include "iec61850/client/object_reference.h"

namespace relvaro::client {

namespace {

// Repacks a core result into the Names returned by the public API.
Names namesOf(NamesResult result) { return Names{result.error, std::move(result.names)}; }

// Linear search by component name; returns the first match, or nullptr if none matches.
const mms::TypeSpecification* component(const mms::TypeSpecification& type, const std::string& name) {
    for (const auto& element : type.elements)
        if (element.name == name) return &element;
    return nullptr;
}

}  // namespace

ClientConnection::ClientConnection() : client_(std::make_unique<IedClient>()) {}

// Closes the core client's connection before it is destroyed with client_.
ClientConnection::~ClientConnection() { client_->close(); }

void ClientConnection::setConnectTimeout(std::chrono::milliseconds timeout) {
    client_->connection().setConnectTimeout(timeout);
}

void ClientConnection::setRequestTimeout(std::chrono::milliseconds timeout) {
    client_->connection().setRequestTimeout(timeout);
}

void ClientConnection::setPassword(std::optional<iso::Secret> password) {
    client_->connection().setPassword(std::move(password));
}

AssociationRefusal ClientConnection::associationRefusal() const { return client_->connection().associationRefusal(); }

IedClientError ClientConnection::connect(const std::string& host, int port) { return client_->connect(host, port); }
void ClientConnection::close() { client_->close(); }
bool ClientConnection::connected() const { return client_->connection().connected(); }
std::int32_t ClientConnection::maxPduSize() const { return client_->connection().maxPduSize(); }
int ClientConnection::maxOutstanding() const { return client_->connection().maxOutstanding(); }
mms::InitiateParams ClientConnection::initiateResponse() const { return client_->connection().initiateResponse(); }
Connection& ClientConnection::connection() { return client_->connection(); }

Names ClientConnection::logicalDevices() { return namesOf(client_->logicalDevices()); }

Names ClientConnection::logicalDeviceDirectory(std::string_view device) {
    return namesOf(client_->logicalDeviceDirectory(device));
}

Names ClientConnection::logicalNodeDirectory(std::string_view nodeReference, ACSIClass acsiClass) {
    return namesOf(client_->logicalNodeDirectory(nodeReference, acsiClass));
}

Names ClientConnection::dataDirectoryFc(std::string_view dataReference) {
    return namesOf(client_->dataDirectory(dataReference));
}

Names ClientConnection::logicalNodeVariables(std::string_view nodeReference) {
    return namesOf(client_->logicalNodeVariables(nodeReference));
}

// Goes through dataSetNames on the connection instead of the core client.
Names ClientConnection::dataSets(const std::string& device) { return namesOf(dataSetNames(connection(), device)); }

Result<mms::TypeSpecification> ClientConnection::variableSpecification(std::string_view reference,
                                                                       FunctionalConstraint fc) {
    TypeResult result = client_->variableSpecification(reference, fc);
    return {result.error, std::move(result.type)};
}

Result<std::vector<NodeType>> ClientConnection::logicalNodeTypes(std::string_view device) {
    Result<std::vector<NodeType>> result;
    // The core fills result.value through its out-parameter and returns the error.
    result.error = client_->logicalNodeTypes(device, result.value);
    return result;
}

Result<std::vector<mms::TypeSpecification>> ClientConnection::variableSpecifications(
    const std::vector<mms::ObjectName>& names) {
    Result<std::vector<mms::TypeSpecification>> result;
    result.error = client_->variableSpecifications(names, result.value);
    return result;
}

Result<std::vector<NodeType>> ClientConnection::logicalNodeTypes() {
    Result<std::vector<NodeType>> result;
    result.error = client_->logicalNodeTypes(result.value);
    return result;
}

// Works in two passes. First every query is turned into an MMS name, and a query whose reference
// fails is answered at once with its index; a false from onAnswer there stops before anything is
// sent. The rest go to pipeline, where n counts only the sent queries and sent[n] maps back to the
// query index. For example, with query 0 failing and queries 1 and 2 valid, onAnswer(0) runs first
// and sent is {1, 2}. Answers therefore need not arrive in index order.
void ClientConnection::ask(const std::vector<ObjectQuery>& queries, const AnswerHandler& onAnswer) {
    // The MMS name of each query; a reference that names nothing is answered without a request.
    std::vector<mms::ObjectName> names(queries.size());
    std::vector<std::size_t> sent;  // the queries that become requests, in order
    sent.reserve(queries.size());
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const ObjectQuery& query = queries[i];
        IedClientError error = IED_ERROR_OK;
        // Value queries use a variable access, while type queries use only the domain and item of
        // the variable name.
        if (query.kind == ObjectQuery::Kind::Value) {
            VariableAccessResult name = toMmsVariableAccess(query.reference, query.fc);
            error = name.error;
            names[i] = std::move(name.name);
        } else {
            const VariableNameResult name = toMmsVariableName(query.reference, query.fc);
            error = name.error;
            names[i] = mms::ObjectName{name.name.domainId, name.name.itemId};
        }
        if (error == IED_ERROR_OK) {
            sent.push_back(i);
        } else if (!onAnswer(i, ObjectAnswer{error, {}, nullptr})) {
            return;
        }
    }
    connection().pipeline(
        sent.size(),
        [&](std::size_t n, std::uint32_t invokeId) {
            const std::size_t i = sent[n];
            if (queries[i].kind == ObjectQuery::Kind::Type)
                return mms::encodeGetVariableAccessAttributesRequest(invokeId, names[i]);
            mms::ReadRequest request;
            request.variables.push_back(names[i]);
            return mms::encodeReadRequest(invokeId, request);
        },
        [&](std::size_t n, const Reply& reply) {
            const std::size_t i = sent[n];
            ObjectAnswer answer;
            if (queries[i].kind == ObjectQuery::Kind::Type) {
                answer.error = typeOfReply(reply, answer.type);
            } else {
                ValueResult value = valueOfReply(reply);
                answer.error = value.error;
                answer.value = std::move(value.value);
            }
            return onAnswer(i, std::move(answer));
        });
}

std::vector<ObjectAnswer> ClientConnection::ask(const std::vector<ObjectQuery>& queries) {
    // Slots are filled by query index. A query that pipeline never answers keeps a default
    // ObjectAnswer.
    std::vector<ObjectAnswer> answers(queries.size());
    ask(queries, [&](std::size_t index, ObjectAnswer answer) {
        answers[index] = std::move(answer);
        return true;
    });
    return answers;
}

Result<mms::MmsValuePtr> ClientConnection::read(std::string_view reference, FunctionalConstraint fc) {
    ValueResult result = client_->read(reference, fc);
    return {result.error, std::move(result.value)};
}

IedClientError ClientConnection::write(std::string_view reference, FunctionalConstraint fc, const MmsValue& value) {
    return client_->write(reference, fc, value);
}

Result<std::vector<mms::MmsValuePtr>> ClientConnection::readVariables(const std::vector<mms::ObjectName>& names) {
    Result<std::vector<mms::MmsValuePtr>> result;
    result.error = client::readVariables(connection(), names, result.value);
    return result;
}

Result<DataSetMembers> ClientConnection::dataSetDirectory(std::string_view reference) {
    DataSetDirectory directory = client::dataSetDirectory(connection(), reference);
    return {directory.error, DataSetMembers{std::move(directory.members), directory.deletable, directory.tooLarge}};
}

Result<std::vector<mms::MmsValuePtr>> ClientConnection::readDataSet(std::string_view reference) {
    DataSetValues values = client::readDataSet(connection(), reference);
    return {values.error, std::move(values.values)};
}

IedClientError ClientConnection::defineDataSet(std::string_view reference, const std::vector<std::string>& members) {
    return client::defineDataSet(connection(), reference, members);
}

Result<bool> ClientConnection::deleteDataSet(std::string_view reference) {
    Result<bool> result;
    result.error = client::deleteDataSet(connection(), reference, result.value);
    return result;
}

Result<std::vector<mms::WriteResult>> ClientConnection::writeDataSet(std::string_view reference,
                                                                     const std::vector<const MmsValue*>& values) {
    Result<std::vector<mms::WriteResult>> result;
    result.error = client::writeDataSet(connection(), reference, values, result.value);
    return result;
}

Result<ReportControlBlock> ClientConnection::readRcb(const std::string& rcbReference) {
    Result<ReportControlBlock> result;
    // readRcb is given the block with its reference already filled in.
    result.value.reference = rcbReference;
    result.error = client::readRcb(connection(), result.value);
    return result;
}

IedClientError ClientConnection::writeRcb(const ReportControlBlock& rcb, std::uint32_t mask, bool singleRequest) {
    return client::writeRcb(connection(), rcb, mask, singleRequest);
}

ReportSubscription ClientConnection::subscribe(const std::string& rcbReference, std::optional<std::string> rptId,
                                               ReportDispatcher::Handler handler) {
    ReportDispatcher& dispatcher = client_->reports();
    return ReportSubscription(dispatcher, dispatcher.install(rcbReference, std::move(rptId), std::move(handler)));
}

ReportDispatcher& ClientConnection::reports() { return client_->reports(); }

// Accepts an object only if three checks pass. First, ctlModel under CF must be an integer between
// CONTROL_MODEL_DIRECT_NORMAL and CONTROL_MODEL_SBO_ENHANCED. Second, its CO type must be a
// structure whose Oper component has a ctlVal. Third, its reference must map to an MMS name. The
// type is kept in the target.
Result<std::unique_ptr<ControlObject>> ClientConnection::control(const std::string& objectReference) {
    Result<std::unique_ptr<ControlObject>> result;
    const Result<mms::MmsValuePtr> ctlModel = read(objectReference + ".ctlModel", IEC61850_FC_CF);
    result.error = ctlModel.error;
    // A failed read returns the read's own error.
    if (!ctlModel) return result;
    result.error = IED_ERROR_OBJECT_DOES_NOT_EXIST;  // not a controllable object
    if (MmsValue_getType(ctlModel.value.get()) != MMS_INTEGER) return result;
    const int model = MmsValue_toInt32(ctlModel.value.get());
    if (model < CONTROL_MODEL_DIRECT_NORMAL || model > CONTROL_MODEL_SBO_ENHANCED) return result;
    Result<mms::TypeSpecification> type = variableSpecification(objectReference, IEC61850_FC_CO);
    if (!type) {
        result.error = type.error;
        return result;
    }
    // After the error is preset, every early return from here reports
    // IED_ERROR_OBJECT_DOES_NOT_EXIST unless a step overwrites it.
    if (type.value.type != MMS_STRUCTURE) return result;
    const mms::TypeSpecification* oper = component(type.value, "Oper");
    if (oper == nullptr || component(*oper, "ctlVal") == nullptr) return result;
    const VariableNameResult name = toMmsVariableName(objectReference, IEC61850_FC_CO);
    if (name.error != IED_ERROR_OK) {
        result.error = name.error;
        return result;
    }
    ControlObject::Target target{objectReference, name.name.domainId, name.name.itemId,
                                 static_cast<ControlModel>(model), std::move(type.value)};
    // The object shares this connection, its report dispatcher and controls_ with other controls
    // made here.
    result.value = std::make_unique<ControlObject>(connection(), client_->reports(), controls_, std::move(target));
    result.error = IED_ERROR_OK;
    return result;
}

Result<mms::ServerIdentity> ClientConnection::identity() {
    IdentityResult result = serverIdentity(connection());
    return {result.error, std::move(result.identity)};
}

Result<std::vector<mms::DirectoryEntry>> ClientConnection::fileDirectory(const std::optional<std::string>& directory) {
    // fileLimits() takes a locked copy, so a concurrent setFileLimits cannot change the limits
    // mid-request.
    FileDirectoryResult result = client::fileDirectory(connection(), directory, fileLimits());
    return {result.error, std::move(result.entries)};
}

Result<std::uint64_t> ClientConnection::getFile(const std::string& name, const FilePieceHandler& onPiece) {
    Result<std::uint64_t> result;
    result.error = client::getFile(connection(), name, fileLimits(), onPiece, result.value);
    return result;
}

IedClientError ClientConnection::deleteFile(const std::string& name) { return client::deleteFile(connection(), name); }

void ClientConnection::setDirectoryFetch(DirectoryFetch order) { client_->setDirectoryFetch(order); }
void ClientConnection::setDirectoryLimits(const DirectoryLimits& limits) { client_->setDirectoryLimits(limits); }

void ClientConnection::setFileLimits(const FileLimits& limits) {
    // limitsMutex_ guards fileLimits_, so limits can be set and read from different threads.
    std::lock_guard lock(limitsMutex_);
    fileLimits_ = limits;
}

FileLimits ClientConnection::fileLimits() const {
    std::lock_guard lock(limitsMutex_);
    return fileLimits_;
}

}  // namespace relvaro::client
