// The client's type and logical-node services against the project's server on 127.0.0.1:
// the types of a whole node, an FC level, a data object and a leaf, unknown names,
// the node's variables, every ACSI class of the node directory, and the pipelined typed
// discovery. Data sets and logs come from a scripted peer that lists them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "iec61850/client/client_connection.h"
#include "iec61850/mms/type_specification.h"
#include "iec61850/server/mms_server.h"
#include "iec61850/server/served_model.h"
#include "iec61850_client.h"
#include "tests/support/hostile_peer.h"
#include "tests/support/linked_list_names.h"
#include "tests/support/recorded_types_model.h"

namespace {

namespace mms = relvaro::mms;
using relvaro::server::MmsServer;
using relvaro::server::NameListModel;
using relvaro::server::ServerOptions;
using relvaro::test::namesOf;
using Names = std::vector<std::string>;

struct Client {
    IedConnection connection = IedConnection_create();
    ~Client() { IedConnection_destroy(connection); }
    // Returns whatever error the connect call wrote; it starts as IED_ERROR_UNKNOWN, so a call
    // that never writes the error still cannot pass as IED_ERROR_OK.
    IedClientError connect(std::uint16_t port) {
        IedClientError error = IED_ERROR_UNKNOWN;
        IedConnection_connect(connection, &error, "127.0.0.1", port);
        return error;
    }
};

// A variable's type as the client returned it, freed with it.
struct Described {
    // Null whenever the request failed, so tests check error and then type before they read
    // through it.
    MmsVariableSpecification* type = nullptr;
    IedClientError error = IED_ERROR_UNKNOWN;
    // The returned specification is freed together with its holder, which lets a test leave early
    // through ASSERT_* without freeing anything by hand.
    ~Described() { MmsVariableSpecification_destroy(type); }
};

// Returned through a unique_ptr, so the Described that frees its type on destruction is never
// copied, and each result keeps a fixed address while a test holds child pointers into it, such as
// f below.
std::unique_ptr<Described> typeOf(Client& client, const char* reference, FunctionalConstraint fc) {
    auto result = std::make_unique<Described>();
    result->type = IedConnection_getVariableSpecification(client.connection, &result->error, reference, fc);
    return result;
}

struct RecordedServer {
    // Declared before server: members are built in declaration order, and the server's initializer
    // takes this model.
    std::shared_ptr<relvaro::server::IedModel> model = relvaro::test::recordedTypesModel();
    MmsServer server;
    explicit RecordedServer(ServerOptions options = {}) : server(model, options) {
        // Port 0 lets the system choose a free port, which the tests read back through
        // server.port().
        EXPECT_TRUE(server.start("127.0.0.1", 0));
    }
};

// Names of the direct components only, in the order the type lists them; nested names are not
// included.
Names childNames(MmsVariableSpecification* type) {
    return namesOf(MmsVariableSpecification_getStructureElements(type));
}

}  // namespace

TEST(ClientTypes, TypesOfEveryLevel) {
    RecordedServer served;
    Client client;
    ASSERT_EQ(client.connect(served.server.port()), IED_ERROR_OK);

    // A whole node: one component per FC.
    auto node = typeOf(client, "simpleIOGenericIO/GGIO1", IEC61850_FC_NONE);
    ASSERT_EQ(node->error, IED_ERROR_OK);
    ASSERT_NE(node->type, nullptr);
    EXPECT_EQ(MmsVariableSpecification_getType(node->type), MMS_STRUCTURE);
    EXPECT_EQ(MmsVariableSpecification_getName(node->type), nullptr);
    EXPECT_EQ(childNames(node->type), (Names{"CF", "CO", "DC", "MX", "ST"}));
    // The path runs FC, data object, attribute, leaf, joined by '$'; the lookup descends one
    // component per part.
    MmsVariableSpecification* f = MmsVariableSpecification_getNamedVariableRecursive(node->type, "MX$AnIn1$mag$f");
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(MmsVariableSpecification_getName(f), "f");
    EXPECT_EQ(MmsVariableSpecification_getType(f), MMS_FLOAT);
    // A width of 32 with an exponent width of 8 is the single-precision layout.
    EXPECT_EQ(MmsVariableSpecification_getSize(f), 32);
    EXPECT_EQ(MmsVariableSpecification_getExponentWidth(f), 8);
    // A missing last part gives null, and so does a path that goes on past a leaf.
    EXPECT_EQ(MmsVariableSpecification_getNamedVariableRecursive(node->type, "MX$AnIn1$mag$g"), nullptr);
    EXPECT_EQ(MmsVariableSpecification_getNamedVariableRecursive(node->type, "MX$AnIn1$mag$f$x"), nullptr);

    // An FC level and a data object.
    auto status = typeOf(client, "simpleIOGenericIO/GGIO1", IEC61850_FC_ST);
    ASSERT_EQ(status->error, IED_ERROR_OK);
    // At the FC level the result is expected to report 11 as its size.
    EXPECT_EQ(MmsVariableSpecification_getSize(status->type), 11);
    auto analogue = typeOf(client, "simpleIOGenericIO/GGIO1.AnIn1", IEC61850_FC_MX);
    ASSERT_EQ(analogue->error, IED_ERROR_OK);
    EXPECT_EQ(childNames(analogue->type), (Names{"mag", "q", "t"}));
    int index = -1;
    // The lookup also writes the child's position: q is the second of mag, q, t, so index becomes
    // 1, and fetching by index 1 gives the same pointer.
    MmsVariableSpecification* q = MmsVariableSpecification_getChildSpecificationByName(analogue->type, "q", &index);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(q, MmsVariableSpecification_getChildSpecificationByIndex(analogue->type, 1));
    EXPECT_EQ(MmsVariableSpecification_getType(q), MMS_BIT_STRING);
    // A negative size marks a variable-length bit string; -13 allows up to 13 bits.
    EXPECT_EQ(MmsVariableSpecification_getSize(q), -13);
    // Index 3 is one past the last of the three children, so the result is null; a structure has
    // no array element type either.
    EXPECT_EQ(MmsVariableSpecification_getChildSpecificationByIndex(analogue->type, 3), nullptr);
    EXPECT_EQ(MmsVariableSpecification_getArrayElementSpecification(analogue->type), nullptr);

    // A value read of the same object, walked with its type.
    IedClientError error = IED_ERROR_UNKNOWN;
    MmsValue* value =
        IedConnection_readObject(client.connection, &error, "simpleIOGenericIO/GGIO1.AnIn1", IEC61850_FC_MX);
    ASSERT_NE(value, nullptr);
    EXPECT_TRUE(MmsVariableSpecification_isValueOfType(analogue->type, value));
    // The child is found by walking the value alongside its type with a '$' path; a path the type
    // lacks ("mag$x") gives null.
    MmsValue* magnitude = MmsVariableSpecification_getChildValue(analogue->type, value, "mag$f");
    ASSERT_NE(magnitude, nullptr);
    EXPECT_TRUE(MmsVariableSpecification_isValueOfType(f, magnitude));
    EXPECT_EQ(MmsVariableSpecification_getChildValue(analogue->type, value, "mag$x"), nullptr);
    // The read value is owned by the test and is freed here, after the last use of magnitude,
    // which points into it.
    MmsValue_delete(value);

    // Leaves, with the recorded widths and bounds.
    const struct {
        const char* reference;
        FunctionalConstraint fc;
        MmsType type;
        // Expected size as the recorded model gives it; -255 is the visible string's bound, and
        // positive values are fixed widths.
        int size;
    } leaves[] = {
        {"simpleIOGenericIO/GGIO1.SPCSO1.ctlModel", IEC61850_FC_CF, MMS_INTEGER, 8},
        {"simpleIOGenericIO/GGIO1.SPCSO1.Oper.ctlNum", IEC61850_FC_CO, MMS_UNSIGNED, 8},
        {"simpleIOGenericIO/LLN0.NamPlt.vendor", IEC61850_FC_DC, MMS_VISIBLE_STRING, -255},
        {"simpleIOGenericIO/GGIO1.AnIn1.t", IEC61850_FC_MX, MMS_UTC_TIME, 8},
        {"simpleIOGenericIO/LLN0.EventsBRCB01.TimeofEntry", IEC61850_FC_BR, MMS_BINARY_TIME, 6},
        {"simpleIOGenericIO/LLN0.EventsBRCB01.EntryID", IEC61850_FC_BR, MMS_OCTET_STRING, 8},
    };
    for (const auto& leaf : leaves) {
        auto described = typeOf(client, leaf.reference, leaf.fc);
        ASSERT_EQ(described->error, IED_ERROR_OK) << leaf.reference;
        EXPECT_EQ(MmsVariableSpecification_getType(described->type), leaf.type) << leaf.reference;
        EXPECT_EQ(MmsVariableSpecification_getSize(described->type), leaf.size) << leaf.reference;
        // A leaf has no structure elements, so every entry in the table is a primitive type.
        EXPECT_EQ(MmsVariableSpecification_getStructureElements(described->type), nullptr) << leaf.reference;
    }
}

// Each case asks for a type the server cannot give: an unknown data object, an unknown domain, a
// data object under an FC it does not have (AnIn1 has no ST part), and a reference with no '/',
// which is reported as invalid rather than as not found.
TEST(ClientTypes, UnknownNamesAndBadReferences) {
    RecordedServer served;
    Client client;
    ASSERT_EQ(client.connect(served.server.port()), IED_ERROR_OK);
    const struct {
        const char* reference;
        FunctionalConstraint fc;
        IedClientError error;
    } cases[] = {
        {"simpleIOGenericIO/GGIO1.NoSuchDO", IEC61850_FC_MX, IED_ERROR_OBJECT_DOES_NOT_EXIST},
        {"NoSuchLD/GGIO1", IEC61850_FC_NONE, IED_ERROR_OBJECT_DOES_NOT_EXIST},
        {"simpleIOGenericIO/GGIO1.AnIn1", IEC61850_FC_ST, IED_ERROR_OBJECT_DOES_NOT_EXIST},
        {"no slash", IEC61850_FC_MX, IED_ERROR_OBJECT_REFERENCE_INVALID},
    };
    for (const auto& c : cases) {
        auto described = typeOf(client, c.reference, c.fc);
        EXPECT_EQ(described->error, c.error) << c.reference;
        EXPECT_EQ(described->type, nullptr) << c.reference;
    }
    // Starts as IED_ERROR_OK, so the check below shows the call wrote the error for a null
    // reference.
    IedClientError error = IED_ERROR_OK;
    EXPECT_EQ(IedConnection_getVariableSpecification(client.connection, &error, nullptr, IEC61850_FC_MX), nullptr);
    EXPECT_EQ(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
}

TEST(ClientTypes, AnswerBeyondTheNegotiatedSizeIsRefused) {
    ServerOptions options;
    // A PDU limit of 1000 bytes is below the size of the whole node's type answer and above that
    // of its MX part.
    options.maxPduSize = 1000;
    RecordedServer served(options);
    Client client;
    ASSERT_EQ(client.connect(served.server.port()), IED_ERROR_OK);
    // The answer is larger than the negotiated size, so the client reports an error and returns no
    // type.
    auto whole = typeOf(client, "simpleIOGenericIO/GGIO1", IEC61850_FC_NONE);  // 1725 bytes recorded
    EXPECT_NE(whole->error, IED_ERROR_OK);
    EXPECT_EQ(whole->type, nullptr);
    // The connection is still usable after the refusal: a smaller answer on it succeeds.
    auto part = typeOf(client, "simpleIOGenericIO/GGIO1", IEC61850_FC_MX);
    EXPECT_EQ(part->error, IED_ERROR_OK);
}

TEST(ClientTypes, LogicalNodeVariablesAndEveryDirectoryClass) {
    // Names of every kind of control block, as the reference servers list them.
    auto model = std::make_shared<NameListModel>();
    // LLN01 shares LLN0 as a prefix, and names one level below a control block, such as
    // brcb01$RptID and SGCB$NumOfSG, must not show up as control blocks themselves.
    model->addDomain("LD", {"LLN0",
                            "LLN0$BR",
                            "LLN0$BR$brcb01",
                            "LLN0$BR$brcb01$RptID",
                            "LLN0$GO",
                            "LLN0$GO$gocb1",
                            "LLN0$LG",
                            "LLN0$LG$log1",
                            "LLN0$MS",
                            "LLN0$MS$msv1",
                            "LLN0$RP",
                            "LLN0$RP$urcb01",
                            "LLN0$SP",
                            "LLN0$SP$SGCB",
                            "LLN0$SP$SGCB$NumOfSG",
                            "LLN0$SP$Other",
                            "LLN0$ST",
                            "LLN0$ST$Mod",
                            "LLN0$ST$Mod$stVal",
                            "LLN0$US",
                            "LLN0$US$usv1",
                            "LLN01",
                            "LLN01$ST",
                            "LLN01$ST$Beh"});
    MmsServer server(model);
    ASSERT_TRUE(server.start("127.0.0.1", 0));
    Client client;
    ASSERT_EQ(client.connect(server.port()), IED_ERROR_OK);

    const struct {
        ACSIClass acsiClass;
        Names names;
    } cases[] = {
        {ACSI_CLASS_DATA_OBJECT, {"log1", "msv1", "SGCB", "Other", "Mod", "usv1"}},
        {ACSI_CLASS_BRCB, {"brcb01"}},
        {ACSI_CLASS_URCB, {"urcb01"}},
        {ACSI_CLASS_LCB, {"log1"}},
        {ACSI_CLASS_GoCB, {"gocb1"}},
        {ACSI_CLASS_SGCB, {"SGCB"}},
        {ACSI_CLASS_MSVCB, {"msv1"}},
        {ACSI_CLASS_USVCB, {"usv1"}},
        {ACSI_CLASS_DATA_SET, {}},  // this server has no named variable lists
        {ACSI_CLASS_LOG, {}},       // nor journals
    };
    for (const auto& c : cases) {
        IedClientError error = IED_ERROR_UNKNOWN;
        EXPECT_EQ(namesOf(IedConnection_getLogicalNodeDirectory(client.connection, &error, "LD/LLN0", c.acsiClass)),
                  c.names)
            << c.acsiClass;
        EXPECT_EQ(error, IED_ERROR_OK) << c.acsiClass;
        // For an unknown domain, every class gives null and IED_ERROR_OBJECT_REFERENCE_INVALID.
        EXPECT_EQ(IedConnection_getLogicalNodeDirectory(client.connection, &error, "XX/LLN0", c.acsiClass), nullptr);
        EXPECT_EQ(error, IED_ERROR_OBJECT_REFERENCE_INVALID) << c.acsiClass;
    }

    IedClientError error = IED_ERROR_UNKNOWN;
    // Names come back with the node prefix removed, and LLN01's names stay apart from LLN0's.
    EXPECT_EQ(namesOf(IedConnection_getLogicalNodeVariables(client.connection, &error, "LD/LLN01")),
              (Names{"ST", "ST$Beh"}));
    EXPECT_EQ(error, IED_ERROR_OK);
    const Names lln0 = namesOf(IedConnection_getLogicalNodeVariables(client.connection, &error, "LD/LLN0"));
    // Twenty names sit below LLN0 (BR through US$usv1); the bare node name and every LLN01 entry
    // are left out.
    EXPECT_EQ(lln0.size(), 20u);
    EXPECT_EQ(lln0.front(), "BR");
    EXPECT_EQ(lln0.back(), "US$usv1");
    EXPECT_EQ(IedConnection_getLogicalNodeVariables(client.connection, &error, "XX/LLN0"), nullptr);
    EXPECT_EQ(error, IED_ERROR_OBJECT_REFERENCE_INVALID);
}

// A peer that lists named variable lists and journals, as a server with data sets and logs does.
TEST(ClientTypes, DataSetsAndLogsComeFromTheServersLists) {
    using relvaro::test::PeerConnection;
    // The object class of each GetNameList request, in arrival order; it is filled by the peer
    // thread and read only after waitDone.
    std::vector<int> classesAsked;
    relvaro::test::HostilePeer peer([&](PeerConnection& c) {
        // The client must be associated before the peer reads requests; if association fails, the
        // script ends.
        if (!c.associate()) return;
        while (const auto request = c.readPdu()) {
            const auto pdu = mms::decodePdu(*request);
            const auto list = pdu ? mms::decodeGetNameListRequest(pdu->serviceElement) : std::nullopt;
            // A request that is not a GetNameList ends the script, which also ends this peer's
            // side of the exchange.
            if (!list) return;
            classesAsked.push_back(list->objectClass);
            Names names;
            switch (list->objectClass) {
                case mms::kDomain: names = {"LD"}; break;
                case mms::kNamedVariable: names = {"LLN0", "LLN0$ST", "GGIO1", "GGIO1$ST"}; break;
                // Requests for object class 2 are answered with names of the form node$list.
                case 2: names = {"GGIO1$Local", "LLN0$Events", "LLN0$Measurements"}; break;
                case mms::kJournal: names = {"LLN0$EventLog"}; break;
                default: break;
            }
            // The answer carries the request's invoke id so the client can match it to its
            // request.
            c.sendPdu(mms::encodeGetNameListResponse(*pdu->invokeId, {names, false}));
        }
    });
    Client client;
    ASSERT_EQ(client.connect(peer.port()), IED_ERROR_OK);
    IedClientError error = IED_ERROR_UNKNOWN;
    // The client keeps only the names under the asked node, with the node prefix removed:
    // LLN0$Events and LLN0$Measurements become Events and Measurements, and GGIO1$Local is left
    // out.
    EXPECT_EQ(namesOf(IedConnection_getLogicalNodeDirectory(client.connection, &error, "LD/LLN0", ACSI_CLASS_DATA_SET)),
              (Names{"Events", "Measurements"}));
    EXPECT_EQ(error, IED_ERROR_OK);
    EXPECT_EQ(
        namesOf(IedConnection_getLogicalNodeDirectory(client.connection, &error, "LD/GGIO1", ACSI_CLASS_DATA_SET)),
        (Names{"Local"}));
    EXPECT_EQ(namesOf(IedConnection_getLogicalNodeDirectory(client.connection, &error, "LD/LLN0", ACSI_CLASS_LOG)),
              (Names{"EventLog"}));
    // A node with no journal entries gets an empty list together with IED_ERROR_OK, not an error.
    EXPECT_EQ(namesOf(IedConnection_getLogicalNodeDirectory(client.connection, &error, "LD/GGIO1", ACSI_CLASS_LOG)),
              Names{});
    EXPECT_EQ(error, IED_ERROR_OK);
    // The connection is closed first, so the peer's readPdu loop ends and waitDone can return.
    IedConnection_close(client.connection);
    ASSERT_TRUE(peer.waitDone());
    // Domains and variables once (the copy), the lists at every request.
    EXPECT_EQ(classesAsked, (std::vector<int>{mms::kDomain, mms::kNamedVariable, 2, 2, mms::kJournal, mms::kJournal}));
}

// logicalNodeTypes fetches the type of each node of a device; with no argument it covers every
// device.
TEST(ClientTypes, TypedDiscoveryOfEveryNode) {
    RecordedServer served;
    relvaro::client::ClientConnection client;
    ASSERT_EQ(client.connect("127.0.0.1", served.server.port()), IED_ERROR_OK);
    auto typed = client.logicalNodeTypes(relvaro::test::kRecordedDomain);
    ASSERT_EQ(typed.error, IED_ERROR_OK);
    const std::vector<relvaro::client::NodeType>& types = typed.value;
    ASSERT_EQ(types.size(), 2u);
    // Each entry is checked against the type the recorded model holds for the same device and
    // node.
    for (const auto& [device, node, type] : types) {
        EXPECT_EQ(device, relvaro::test::kRecordedDomain);
        const auto expected = served.model->typeOf(device, node);
        ASSERT_TRUE(expected) << node;
        EXPECT_EQ(type, *expected) << node;
    }
    // Nodes keep the server's order, and LLN0 comes first here.
    EXPECT_EQ(types[0].node, "LLN0");
    // An unknown device gives IED_ERROR_OBJECT_REFERENCE_INVALID, not an empty success.
    EXPECT_EQ(client.logicalNodeTypes("NoSuchLD").error, IED_ERROR_OBJECT_REFERENCE_INVALID);

    // Every device at once: the same answers.
    auto every = client.logicalNodeTypes();
    ASSERT_EQ(every.error, IED_ERROR_OK);
    const std::vector<relvaro::client::NodeType>& all = every.value;
    ASSERT_EQ(all.size(), types.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].device, relvaro::test::kRecordedDomain);
        EXPECT_EQ(all[i].node, types[i].node);
        EXPECT_EQ(all[i].type, types[i].type);
    }
}
