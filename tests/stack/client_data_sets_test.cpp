// Data sets through the client library against the project's server on 127.0.0.1: the model's
// own, persistent and association-specific ones defined by clients, their values read and
// written, and the refusals peers expect.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "iec61850/client/client_connection.h"
#include "iec61850/mms/variable_list.h"
#include "iec61850/server/mms_server.h"
#include "iec61850_client.h"
#include "tests/support/association_peer.h"
#include "tests/support/linked_list_names.h"

namespace relvaro::server {
namespace {

// Wraps a freshly created 32-bit integer MmsValue in an MmsValuePtr, the form in which every
// attribute and setValue call in these tests takes its value.
MmsValuePtr int32(int v) { return MmsValuePtr(MmsValue_newIntegerFromInt32(v)); }

// Builds the device LD that every test starts from. Its LLN0 holds Mod.stVal = 1 and a report
// control block urcb01 whose DatSet names LD/LLN0$Events. Its GGIO1 holds Ind1 to Ind3 and
// AnIn1.mag.f = 2.5. The model defines two data sets of its own, Events and Spare, which the
// expected listings below count on.
std::shared_ptr<IedModel> bayModel() {
    auto model = std::make_shared<IedModel>();
    auto& ld = model->logicalDevice("LD");
    auto& lln0 = ld.logicalNode("LLN0");
    lln0.dataObject("Mod").attribute("stVal", IEC61850_FC_ST, int32(1));
    auto& rcb = lln0.dataObject("urcb01");
    rcb.attribute("DatSet", IEC61850_FC_RP, MmsValuePtr(MmsValue_newVisibleString("LD/LLN0$Events")));
    auto& ggio = ld.logicalNode("GGIO1");
    for (int i = 1; i <= 3; ++i) {
        auto& ind = ggio.dataObject("Ind" + std::to_string(i));
        // Only Ind2 starts true, so a read of Events gives false for Ind1.stVal and true inside
        // Ind2, and the tests can tell the two members apart.
        ind.attribute("stVal", IEC61850_FC_ST, MmsValuePtr(MmsValue_newBoolean(i == 2)));
        ind.attribute("q", IEC61850_FC_ST, MmsValuePtr(MmsValue_newBitString(13)));
    }
    ggio.dataObject("AnIn1")
        .attribute("mag", IEC61850_FC_MX)
        .attribute("f", IEC61850_FC_MX, MmsValuePtr(MmsValue_newFloat(2.5f)));
    // Events deliberately mixes a leaf attribute with a whole data object. The directory shows
    // them as "LD/GGIO1.Ind1.stVal[ST]" and "LD/GGIO1.Ind2[ST]": the $-joined MMS name turns into
    // a dotted reference, with the functional constraint moved into brackets.
    model->dataSets().add("LD", "LLN0$Events", {{"LD", "GGIO1$ST$Ind1$stVal"}, {"LD", "GGIO1$ST$Ind2"}});
    model->dataSets().add("LD", "LLN0$Spare", {{"LD", "GGIO1$ST$Ind3$stVal"}});
    return model;
}

// Holds one connection per instance, opened in the constructor. Every helper writes to the shared
// error field, so a test must check error right after the call it belongs to, before the next call
// overwrites it. Copying is deleted because the destructor destroys the handle, and a copy would
// destroy it a second time.
struct Client {
    explicit Client(std::uint16_t port) : handle(IedConnection_create()) {
        IedConnection_connect(handle, &error, "127.0.0.1", port);
    }
    ~Client() { IedConnection_destroy(handle); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Lists the data sets of device LD in MMS form, such as "LLN0$Events".
    std::vector<std::string> dataSets() {
        return test::namesOf(IedConnection_getLogicalDeviceDataSets(handle, &error, "LD"));
    }
    // deletable is an optional out-parameter that the library fills with whether the server would
    // let the set be deleted.
    std::vector<std::string> directory(const char* reference, bool* deletable = nullptr) {
        return test::namesOf(IedConnection_getDataSetDirectory(handle, &error, reference, deletable));
    }
    // A reference that starts with "@" names a set that belongs only to this association; any
    // other reference names a persistent set in a device. The list borrows the member strings, and
    // the const_cast is needed only because the list stores char*. destroyStatic frees the list
    // nodes but leaves the strings to their owner.
    void define(const char* reference, const std::vector<const char*>& members) {
        LinkedList list = LinkedList_create();
        for (const char* member : members) LinkedList_add(list, const_cast<char*>(member));
        IedConnection_createDataSet(handle, &error, reference, list);
        LinkedList_destroyStatic(list);
    }

    IedConnection handle;
    // error starts as UNKNOWN, so a connect that never sets it is not read as success.
    IedClientError error = IED_ERROR_UNKNOWN;
};

class ClientDataSetsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }
    // model is declared before server, so it is built first and server{model} always receives a
    // built model.
    std::shared_ptr<IedModel> model = bayModel();
    MmsServer server{model};
};

TEST_F(ClientDataSetsTest, ReadsTheModelsOwnDataSets) {
    Client client(server.port());
    ASSERT_EQ(client.error, IED_ERROR_OK);
    EXPECT_EQ(client.dataSets(), (std::vector<std::string>{"LLN0$Events", "LLN0$Spare"}));
    // deletable starts out true, so the EXPECT_FALSE below proves that the call actually wrote it.
    bool deletable = true;
    EXPECT_EQ(client.directory("LD/LLN0.Events", &deletable),
              (std::vector<std::string>{"LD/GGIO1.Ind1.stVal[ST]", "LD/GGIO1.Ind2[ST]"}));
    EXPECT_EQ(client.error, IED_ERROR_OK);
    EXPECT_FALSE(deletable);

    // Passing nullptr makes the library allocate a new ClientDataSet, which this test must
    // destroy.
    ClientDataSet set = IedConnection_readDataSetValues(client.handle, &client.error, "LD/LLN0.Events", nullptr);
    ASSERT_EQ(client.error, IED_ERROR_OK);
    ASSERT_EQ(ClientDataSet_getDataSetSize(set), 2);
    EXPECT_STREQ(ClientDataSet_getReference(set), "LD/LLN0.Events");
    const MmsValue* values = ClientDataSet_getValues(set);
    EXPECT_FALSE(MmsValue_getBoolean(MmsValue_getElement(values, 0)));
    const MmsValue* ind2 = MmsValue_getElement(values, 1);
    ASSERT_EQ(MmsValue_getType(ind2), MMS_STRUCTURE);  // the whole data object: stVal and q
    EXPECT_TRUE(MmsValue_getBoolean(MmsValue_getElement(ind2, 0)));

    // A second read fills the same data set with fresh values.
    model->setValue("LD", "GGIO1$ST$Ind1$stVal", MmsValuePtr(MmsValue_newBoolean(true)));
    // Passing the existing set back makes the call refill it in place and return that same
    // pointer.
    EXPECT_EQ(IedConnection_readDataSetValues(client.handle, &client.error, "LD/LLN0.Events", set), set);
    EXPECT_TRUE(MmsValue_getBoolean(MmsValue_getElement(ClientDataSet_getValues(set), 0)));
    ClientDataSet_destroy(set);
}

TEST_F(ClientDataSetsTest, DefinesWritesAndDeletesPersistentAndOwnDataSets) {
    Client client(server.port());
    Client other(server.port());
    const std::vector<const char*> members{"LD/GGIO1.AnIn1.mag.f[MX]", "LD/LLN0.Mod.stVal[ST]"};
    client.define("LD/LLN0.Dyn", members);
    ASSERT_EQ(client.error, IED_ERROR_OK);
    client.define("@Temp", {"LD/GGIO1.Ind3.stVal[ST]"});
    ASSERT_EQ(client.error, IED_ERROR_OK);

    // The persistent one is everybody's, the association's own one its alone.
    EXPECT_EQ(other.dataSets(), (std::vector<std::string>{"LLN0$Events", "LLN0$Spare", "LLN0$Dyn"}));
    // deletable starts out false, so the EXPECT_TRUE below shows that the server reported the
    // client-defined set as deletable.
    bool deletable = false;
    EXPECT_EQ(other.directory("LD/LLN0.Dyn", &deletable),
              (std::vector<std::string>{"LD/GGIO1.AnIn1.mag.f[MX]", "LD/LLN0.Mod.stVal[ST]"}));
    EXPECT_TRUE(deletable);
    EXPECT_EQ(client.directory("@Temp"), (std::vector<std::string>{"LD/GGIO1.Ind3.stVal[ST]"}));
    // The second connection cannot see @Temp, because an association-specific set exists only on
    // the connection that defined it.
    other.directory("@Temp");
    EXPECT_EQ(other.error, IED_ERROR_OBJECT_DOES_NOT_EXIST);

    // A write of the whole list: one result per member.
    MmsValuePtr magnitude(MmsValue_newFloat(7.5f));
    // Mod.stVal holds an int32, so this boolean fails as TYPE_INCONSISTENT for the second member
    // while the float for AnIn1.mag.f succeeds.
    MmsValuePtr wrongType(MmsValue_newBoolean(true));
    LinkedList values = LinkedList_create();
    LinkedList_add(values, magnitude.get());
    LinkedList_add(values, wrongType.get());
    LinkedList results = nullptr;
    IedConnection_writeDataSetValues(client.handle, &client.error, "LD/LLN0.Dyn", values, &results);
    LinkedList_destroyStatic(values);
    ASSERT_EQ(client.error, IED_ERROR_OK);
    ASSERT_EQ(LinkedList_size(results), 2);
    // The first result is reached with getNext, because the list handle itself is the list head
    // and carries no data.
    EXPECT_EQ(MmsValue_getDataAccessError(static_cast<MmsValue*>(LinkedList_getData(LinkedList_getNext(results)))),
              DATA_ACCESS_ERROR_SUCCESS);
    EXPECT_EQ(MmsValue_getDataAccessError(
                  static_cast<MmsValue*>(LinkedList_getData(LinkedList_getNext(LinkedList_getNext(results))))),
              DATA_ACCESS_ERROR_TYPE_INCONSISTENT);
    // Each result is an MmsValue owned by the caller, so destroyDeep frees the results with
    // MmsValue_delete; the cast only matches the function type the call expects.
    LinkedList_destroyDeep(results, reinterpret_cast<LinkedListValueDeleteFunction>(MmsValue_delete));
    // The value is read back over the other connection to show that the first member was stored
    // even though the second member failed.
    MmsValuePtr written(IedConnection_readObject(other.handle, &other.error, "LD/GGIO1.AnIn1.mag.f", IEC61850_FC_MX));
    EXPECT_EQ(MmsValue_toFloat(written.get()), 7.5f);

    // The second connection deletes a persistent set that the first one defined, so any
    // association can delete such a set.
    EXPECT_TRUE(IedConnection_deleteDataSet(other.handle, &other.error, "LD/LLN0.Dyn"));
    EXPECT_TRUE(IedConnection_deleteDataSet(client.handle, &client.error, "@Temp"));
    EXPECT_EQ(client.dataSets(), (std::vector<std::string>{"LLN0$Events", "LLN0$Spare"}));
    client.directory("@Temp");
    EXPECT_EQ(client.error, IED_ERROR_OBJECT_DOES_NOT_EXIST);
}

TEST_F(ClientDataSetsTest, RefusesWhatPeersRefuse) {
    Client client(server.port());
    // @Mine is defined first, so the "define an own name twice" case meets an existing name.
    client.define("@Mine", {"LD/LLN0.Mod.stVal[ST]"});
    ASSERT_EQ(client.error, IED_ERROR_OK);
    const struct {
        const char* what;
        std::function<void(Client&)> call;
        IedClientError expected;
    } cases[] = {
        {"define a name the model has", [](Client& c) { c.define("LD/LLN0.Events", {"LD/LLN0.Mod.stVal[ST]"}); },
         IED_ERROR_OBJECT_EXISTS},
        {"define an own name twice", [](Client& c) { c.define("@Mine", {"LD/LLN0.Mod.stVal[ST]"}); },
         IED_ERROR_OBJECT_EXISTS},
        {"define with a member that does not exist",
         [](Client& c) { c.define("LD/LLN0.Bad", {"LD/GGIO1.Nope.stVal[ST]"}); }, IED_ERROR_OBJECT_UNDEFINED},
        {"define in a device that does not exist",
         [](Client& c) { c.define("XX/LLN0.Bad", {"LD/LLN0.Mod.stVal[ST]"}); }, IED_ERROR_OBJECT_UNDEFINED},
        {"define with a member without its constraint",
         [](Client& c) { c.define("LD/LLN0.Bad", {"LD/LLN0.Mod.stVal"}); }, IED_ERROR_OBJECT_REFERENCE_INVALID},
        {"directory of an unknown data set", [](Client& c) { c.directory("LD/LLN0.Nope"); },
         IED_ERROR_OBJECT_DOES_NOT_EXIST},
        {"read of an unknown data set",
         [](Client& c) {
             // The returned set goes straight to destroy, so this case needs no cleanup of its
             // own.
             ClientDataSet_destroy(IedConnection_readDataSetValues(c.handle, &c.error, "LD/LLN0.Nope", nullptr));
         },
         IED_ERROR_OBJECT_DOES_NOT_EXIST},
        {"a reference without a data set name", [](Client& c) { c.directory("LD/LLN0"); },
         IED_ERROR_OBJECT_REFERENCE_INVALID},
    };
    // The cases share one client and run in table order, and each error is checked before the next
    // call replaces it.
    for (const auto& c : cases) {
        c.call(client);
        EXPECT_EQ(client.error, c.expected) << c.what;
    }
    // The model's own data sets stay, and so does one a report control block names.
    EXPECT_FALSE(IedConnection_deleteDataSet(client.handle, &client.error, "LD/LLN0.Spare"));
    // A refused delete shows up as a false return while the service error stays OK.
    EXPECT_EQ(client.error, IED_ERROR_OK);
    model->dataSets().remove("LD", "LLN0$Events");  // the model's own: stays
    // The listing still has both sets after the remove above.
    EXPECT_EQ(client.dataSets(), (std::vector<std::string>{"LLN0$Events", "LLN0$Spare"}));
    client.define("LD/LLN0.Reported", {"LD/LLN0.Mod.stVal[ST]"});
    ASSERT_EQ(client.error, IED_ERROR_OK);
    // Pointing urcb01's DatSet at Reported, in $ form, makes the server refuse to delete that set.
    // Pointing DatSet back at Events two lines below lets the same delete succeed.
    model->setValue("LD", "LLN0$RP$urcb01$DatSet", MmsValuePtr(MmsValue_newVisibleString("LD/LLN0$Reported")));
    EXPECT_FALSE(IedConnection_deleteDataSet(client.handle, &client.error, "LD/LLN0.Reported"));
    model->setValue("LD", "LLN0$RP$urcb01$DatSet", MmsValuePtr(MmsValue_newVisibleString("LD/LLN0$Events")));
    EXPECT_TRUE(IedConnection_deleteDataSet(client.handle, &client.error, "LD/LLN0.Reported"));
}

// Against a PDU size of 1000 octets: a directory too large for one answer is refused as such and
// the association goes on; values too large for one answer are read in pieces.
TEST(ClientDataSetsPduTest, LargeDataSetsWithinTheNegotiatedPduSize) {
    // Txt.d is a 200-character string. Wide's 30 values therefore add up to at least 6000 octets,
    // which is far over 1000, so the read must arrive in pieces. Many's 100 names of 19 characters
    // come to 1900 octets of names alone, too many for one directory answer. Wide's 30 names of 14
    // characters fit, as the OK result below expects.
    auto model = bayModel();
    model->logicalDevice("LD").logicalNode("GGIO1").dataObject("Txt").attribute(
        "d", IEC61850_FC_DC, MmsValuePtr(MmsValue_newVisibleString(std::string(200, 'd').c_str())));
    model->dataSets().add("LD", "LLN0$Wide", std::vector<mms::ObjectName>(30, {"LD", "GGIO1$DC$Txt$d"}));
    model->dataSets().add("LD", "LLN0$Many", std::vector<mms::ObjectName>(100, {"LD", "GGIO1$ST$Ind1$stVal"}));
    ServerOptions options;
    options.maxPduSize = 1000;
    MmsServer server(model, options);
    ASSERT_TRUE(server.start());
    client::ClientConnection connection;
    ASSERT_EQ(connection.connect("127.0.0.1", server.port()), IED_ERROR_OK);
    ASSERT_EQ(connection.maxPduSize(), 1000);

    const auto many = connection.dataSetDirectory("LD/LLN0.Many");
    // The error is neither OK nor CONNECTION_LOST: the server refuses this one directory, but the
    // association stays open.
    EXPECT_NE(many.error, IED_ERROR_OK);
    EXPECT_NE(many.error, IED_ERROR_CONNECTION_LOST);
    EXPECT_TRUE(many.value.tooLarge);

    const auto wide = connection.dataSetDirectory("LD/LLN0.Wide");
    ASSERT_EQ(wide.error, IED_ERROR_OK);
    EXPECT_FALSE(wide.value.tooLarge);
    EXPECT_EQ(wide.value.members.size(), 30u);
    const auto values = connection.readDataSet("LD/LLN0.Wide");
    ASSERT_EQ(values.error, IED_ERROR_OK);
    ASSERT_EQ(values.value.size(), 30u);
    for (const auto& value : values.value) EXPECT_EQ(MmsValue_toString(value.get()), std::string(200, 'd'));
    EXPECT_TRUE(connection.connected());
}

// Names every client will list and print are MMS identifiers; anything else is refused as a
// device that is not there is, persistent or not, and nothing is stored.
TEST(DataSetNamesTest, OnlyMmsIdentifiersAreDefined) {
    // Sends raw DefineNamedVariableList requests with invoke id 7, each with the single member
    // Mod.stVal. define reduces the answer to a short string, so a mismatch prints readably.
    const auto model = bayModel();
    test::Peer peer(*model);
    peer.open();
    const auto define = [&](mms::ScopedName name) {
        const ber::Bytes answer =
            peer.call(mms::encodeDefineVariableListRequest(7, {std::move(name), {{"LD", "LLN0$ST$Mod$stVal"}}}));
        const auto pdu = mms::decodePdu(answer);
        if (!pdu) return std::string("undecodable");
        if (pdu->type == mms::PduType::ConfirmedResponse) return std::string("defined");
        return "error " + std::to_string(pdu->error.errorClass) + "/" + std::to_string(pdu->error.errorCode);
    };
    using Scope = mms::ScopedName::Scope;
    const std::string refused = "error 2/1";  // definition / object-undefined
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"LLN0$Mine_2", true},
        {"_x", true},
        {std::string(64, 'a'), true},
        {"", false},
        {std::string("a\0b", 3), false},
        {"a\x1b[2Jb", false},
        {"a\nb", false},
        {std::string(65, 'a'), false},
        {std::string(30000, 'a'), false},
        {"\xc3\x28", false},
        {"\xc3\xa9", false},
        {"../x", false},
        {"1abc", false},
        {"a b", false},
    };
    for (const auto& c : cases) {
        const std::string expected = c.valid ? "defined" : refused;
        // Each name is tried in domain scope and in association scope with the same expected
        // outcome. The message prints only the length and the first 20 characters, so long or
        // control-character names stay bounded in the output.
        EXPECT_EQ(define({Scope::Domain, "LD", c.name}), expected) << c.name.size() << " " << c.name.substr(0, 20);
        EXPECT_EQ(define({Scope::Association, "", c.name}), expected) << c.name.size() << " " << c.name.substr(0, 20);
    }
    // A domain name that is not an identifier is refused with the same error as a device that does
    // not exist.
    EXPECT_EQ(define({Scope::Domain, "L\nD", "Good"}), refused);
    // Only the three valid domain-scope names are stored, after the model's own two sets and in
    // the order they were defined. The association-scope ones never appear under LD.
    EXPECT_EQ(model->dataSets().names("LD"),
              (std::vector<std::string>{"LLN0$Events", "LLN0$Spare", "LLN0$Mine_2", "_x", std::string(64, 'a')}));
}

}  // namespace
}  // namespace relvaro::server
