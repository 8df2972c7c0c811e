// The C++ client API against the stack's own server on loopback: a walk with reads and a write,
// a report subscription that ends with its object, controls with typed handlers, and the C++
// connection behind a handle of the C API.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "iec61850/client/client_connection.h"
#include "iec61850/client/connection_handle.h"
#include "iec61850/common/mms_conformance.h"
#include "iec61850/mms/mms_pdu.h"
#include "iec61850/server/mms_server.h"
#include "iec61850_client.h"
#include "tests/support/control_device.h"
#include "tests/support/recorded_types_model.h"
#include "tests/support/test_support.h"

namespace relvaro {
namespace {

using client::ClientConnection;
using client::RcbElement;
using mms::MmsValuePtr;

// The served device's name. kUrcb is its unbuffered report block under LLN0 with FC RP.
const std::string kDevice = test::kRecordedDomain;
const std::string kUrcb = kDevice + "/LLN0.RP.EventsRCB01";

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The control device with the reference device's LLN0: its Events data set (the outputs'
// stVal) and its report control blocks as the recorded session read them.
std::shared_ptr<test::ControlDevice> reportingControlDevice() {
    // Builds LLN0 from a recorded type and a data set of the four outputs' stVal. It then fills
    // the report block attribute by attribute from the recorded read of the block.
    auto model = std::make_shared<test::ControlDevice>();
    test::addLogicalNode(model->logicalDevice(kDevice), "LLN0", test::recordedType("typedisc-mms", 17));
    std::vector<mms::ObjectName> events;
    for (int i = 1; i <= 4; ++i) events.push_back({kDevice, "GGIO1$ST$SPCSO" + std::to_string(i) + "$stVal"});
    model->dataSets().add(kDevice, "LLN0$Events", events);
    const auto read = test::recordedFrame("reports-urcb-mms", 11);  // the PDU refers to it
    const auto pdu = mms::decodePdu(read);
    const auto results = pdu ? mms::decodeReadResponse(pdu->serviceElement) : std::nullopt;
    const auto type = model->typeOf(kDevice, "LLN0$RP$EventsRCB01");
    // A missing frame, an unexpected result count or an unknown block type throws. This fails the
    // fixture's setup instead of serving a block without values.
    if (!results || results->size() != 1 || !type) throw std::runtime_error("no recorded block");
    // The recorded structure and the block's type are matched by position: element i of the read
    // result becomes the attribute named by the type's i-th element. Each value is cloned, so the
    // model holds its own copy.
    for (std::size_t i = 0; i < type->elements.size(); ++i)
        model->setValue(kDevice, "LLN0$RP$EventsRCB01$" + type->elements[i].name,
                        MmsValuePtr(MmsValue_clone(MmsValue_getElement((*results)[0].get(), static_cast<int>(i)))));
    return model;
}

class ClientConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        model_ = reportingControlDevice();
        server_ = std::make_unique<server::MmsServer>(model_, server::ServerOptions{});
        // Port 0 lets the system pick a free port; port() then hands that port to the client.
        ASSERT_TRUE(server_->start("127.0.0.1", 0));
        ASSERT_EQ(client_.connect("127.0.0.1", server_->port()), IED_ERROR_OK);
    }

    std::shared_ptr<test::ControlDevice> model_;
    std::unique_ptr<server::MmsServer> server_;
    ClientConnection client_;  // after the server: closed first
};

// What a handler saw, waited for on the test's thread.
template <typename T>
class Seen {
public:
    // Handlers run on the client's threads. Each item is stored under the mutex and waiting
    // threads are woken.
    void add(T item) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
        changed_.notify_all();
    }
    // Waits (generously) for the n-th item.
    std::vector<T> waitFor(std::size_t n) {
        std::unique_lock lock(mutex_);
        // After ten seconds the items seen so far are returned even if fewer than n arrived, so
        // callers check the size.
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return items_.size() >= n; });
        return items_;
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> items_;
};

TEST_F(ClientConnectionTest, WalksReadsAndWrites) {
    EXPECT_TRUE(client_.connected());
    EXPECT_GT(client_.maxPduSize(), 0);

    // The walk goes from devices to nodes, then objects, then attributes tagged with their FC, for
    // example "stVal[ST]".
    const auto devices = client_.logicalDevices();
    ASSERT_TRUE(devices);
    EXPECT_EQ(devices.value, std::vector<std::string>{kDevice});
    const auto nodes = client_.logicalDeviceDirectory(kDevice);
    ASSERT_TRUE(nodes);
    EXPECT_TRUE(contains(nodes.value, "GGIO1") && contains(nodes.value, "LLN0"));
    const auto objects = client_.logicalNodeDirectory(kDevice + "/GGIO1", ACSI_CLASS_DATA_OBJECT);
    ASSERT_TRUE(objects);
    EXPECT_TRUE(contains(objects.value, "SPCSO1"));
    const auto attributes = client_.dataDirectoryFc(kDevice + "/GGIO1.SPCSO1");
    ASSERT_TRUE(attributes);
    EXPECT_TRUE(contains(attributes.value, "stVal[ST]") && contains(attributes.value, "ctlModel[CF]"));
    const auto blocks = client_.logicalNodeDirectory(kDevice + "/LLN0", ACSI_CLASS_URCB);
    ASSERT_TRUE(blocks);
    EXPECT_TRUE(contains(blocks.value, "EventsRCB01"));
    // An unknown device yields an error rather than an empty list.
    EXPECT_EQ(client_.logicalDeviceDirectory("NoSuchLD").error, IED_ERROR_OBJECT_REFERENCE_INVALID);

    // The node's type is the served one; a value is read after it.
    const auto type = client_.variableSpecification(kDevice + "/GGIO1", IEC61850_FC_NONE);
    ASSERT_TRUE(type);
    // The type must equal the one the served model holds for GGIO1.
    EXPECT_EQ(type.value, *model_->typeOf(kDevice, "GGIO1"));
    const auto ctlModel = client_.read(kDevice + "/GGIO1.SPCSO1.ctlModel", IEC61850_FC_CF);
    ASSERT_TRUE(ctlModel);
    EXPECT_EQ(MmsValue_toInt32(ctlModel.value.get()), CONTROL_MODEL_DIRECT_NORMAL);
    // A server's refusal of one variable is a value; a reference beyond the limits an error.
    const auto missing = client_.read(kDevice + "/GGIO1.NoSuch.stVal", IEC61850_FC_ST);
    // The read itself succeeds; the refusal is a DATA_ACCESS_ERROR value inside the result.
    ASSERT_TRUE(missing);
    EXPECT_EQ(MmsValue_getType(missing.value.get()), MMS_DATA_ACCESS_ERROR);
    // A 63-character name after the device is refused with an error, and no value comes back.
    EXPECT_EQ(client_.read(kDevice + "/" + std::string(63, 'x'), IEC61850_FC_ST).error,
              IED_ERROR_OBJECT_REFERENCE_INVALID);

    const std::string sboTimeout = kDevice + "/GGIO1.SPCSO2.sboTimeout";
    // sboTimeout is written as an unsigned 3000 and read back, so the write must reach the model.
    const MmsValuePtr written(MmsValue_newUnsignedFromUint32(3000));
    ASSERT_EQ(client_.write(sboTimeout, IEC61850_FC_CF, *written), IED_ERROR_OK);
    const auto back = client_.read(sboTimeout, IEC61850_FC_CF);
    ASSERT_TRUE(back);
    EXPECT_EQ(MmsValue_toUint32(back.value.get()), 3000u);

    // Data sets: named, listed, read member by member.
    const auto dataSets = client_.dataSets(kDevice);
    ASSERT_TRUE(dataSets);
    EXPECT_EQ(dataSets.value, std::vector<std::string>{"LLN0$Events"});
    const auto members = client_.dataSetDirectory(kDevice + "/LLN0.Events");
    ASSERT_TRUE(members);
    // The data set defined in the model reports itself as not deletable.
    EXPECT_FALSE(members.value.deletable);
    ASSERT_EQ(members.value.members.size(), 4u);
    // Members come back as object references, with the FC in brackets.
    EXPECT_EQ(members.value.members[0], kDevice + "/GGIO1.SPCSO1.stVal[ST]");
    const auto values = client_.readDataSet(kDevice + "/LLN0.Events");
    ASSERT_TRUE(values);
    ASSERT_EQ(values.value.size(), 4u);
    EXPECT_EQ(MmsValue_getType(values.value[0].get()), MMS_BOOLEAN);
}

// What the server's initiate response claimed stays readable, its bits by name.
TEST_F(ClientConnectionTest, KeepsWhatTheServerClaims) {
    const mms::InitiateParams claimed = client_.initiateResponse();
    // initiateResponse keeps the parameters the server answered with at connect, and maxPduSize
    // agrees with the localDetail claimed there.
    EXPECT_EQ(claimed.localDetail, client_.maxPduSize());
    EXPECT_EQ(claimed.versionNumber, 1);
    // Every listed service must be among the names of the set bits, and "status" must be absent.
    const auto services = common::supportedServiceNames(claimed.servicesSupported);
    for (std::string_view service : {"getNameList", "identify", "read", "write", "getVariableAccessAttributes",
                                     "defineNamedVariableList", "informationReport", "conclude"})
        EXPECT_NE(std::find(services.begin(), services.end(), service), services.end()) << service;
    EXPECT_EQ(std::find(services.begin(), services.end(), "status"), services.end());
    EXPECT_EQ(common::parameterCbbNames(claimed.parameterCbb),
              (std::vector<std::string_view>{"str1", "str2", "vnam", "valt", "vlis"}));
    // A bit beyond the named ones keeps its number.
    EXPECT_EQ(common::supportedServiceNames(std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                                      0x00, 0x00, 0x00, 0x00, 0x01}),
              (std::vector<std::string_view>{"bit 95"}));
}

TEST_F(ClientConnectionTest, ReportsReachASubscriptionUntilItGoes) {
    auto rcb = client_.readRcb(kUrcb);
    ASSERT_TRUE(rcb);
    EXPECT_FALSE(rcb.value.buffered);
    ASSERT_NE(rcb.value.dataSetReference(), nullptr);
    // A null rptId is passed on as nullopt.
    const std::optional<std::string> rptId =
        rcb.value.rptId() != nullptr ? std::optional<std::string>(rcb.value.rptId()) : std::nullopt;

    struct Received {
        std::string rcbReference;
        std::vector<ReasonForInclusion> reasons;
        std::optional<bool> first;  // SPCSO1's stVal
        std::optional<std::string> dataSet;
    };
    // taking builds a handler bound to one Seen. The handler runs on the client's report thread,
    // copies only what the test checks, and hands it over. first is set only when the first value
    // is a boolean.
    const auto taking = [](Seen<Received>& seen) {
        return [&seen](const client::Report& report) {
            Received received{report.rcbReference(), {}, std::nullopt, report.dataSetName()};
            for (std::size_t i = 0; i < report.memberCount(); ++i) received.reasons.push_back(report.reason(i));
            const MmsValue* first = report.values() != nullptr ? MmsValue_getElement(report.values(), 0) : nullptr;
            if (first != nullptr && MmsValue_getType(first) == MMS_BOOLEAN) received.first = MmsValue_getBoolean(first);
            seen.add(std::move(received));
        };
    };

    Seen<Received> first;
    // The subscription is in place before RptEna is written, so a handler exists once reports
    // start.
    auto subscription = client_.subscribe(kUrcb, rptId, taking(first));
    EXPECT_TRUE(subscription.active());
    rcb.value.setResv(true);
    rcb.value.setTrgOps(TRG_OPT_DATA_CHANGED | TRG_OPT_GI);
    rcb.value.setOptFlds(RPT_OPT_REASON_FOR_INCLUSION | RPT_OPT_DATA_SET);
    rcb.value.setBufTm(0);
    rcb.value.setRptEna(true);
    // The mask limits the write to the five listed elements. The other fields read from the server
    // are not written back.
    ASSERT_EQ(client_.writeRcb(rcb.value, client::rcbMask({RcbElement::Resv, RcbElement::TrgOps, RcbElement::OptFlds,
                                                           RcbElement::BufTm, RcbElement::RptEna})),
              IED_ERROR_OK);

    auto control = client_.control(kDevice + "/GGIO1.SPCSO1");
    ASSERT_TRUE(control);
    const MmsValuePtr on(MmsValue_newBoolean(true));
    // Operating SPCSO1 changes member 0, so a single report follows. It gives data change as the
    // reason for that member and not included for the three unchanged ones.
    ASSERT_EQ(control.value->operate(*on), IED_ERROR_OK);
    const auto reports = first.waitFor(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rcbReference, kUrcb);
    EXPECT_EQ(reports[0].first, true);
    ASSERT_EQ(reports[0].reasons.size(), 4u);
    EXPECT_EQ(reports[0].reasons[0], IEC61850_REASON_DATA_CHANGE);
    EXPECT_EQ(reports[0].reasons[1], IEC61850_REASON_NOT_INCLUDED);
    EXPECT_TRUE(reports[0].dataSet.has_value());

    // Gone with its object: the block's next report goes to a later subscription (named the
    // other way, so that both would match, the older first).
    subscription = {};
    EXPECT_FALSE(subscription.active());
    Seen<Received> second;
    const auto later = client_.subscribe(kDevice + "/LLN0$RP$EventsRCB01", rptId, taking(second));
    // Writing GI true asks for a general interrogation, which reports all four members with reason
    // GI.
    rcb.value.setGI(true);
    ASSERT_EQ(client_.writeRcb(rcb.value, client::rcbMask({RcbElement::GI})), IED_ERROR_OK);
    const auto interrogated = second.waitFor(1);
    ASSERT_EQ(interrogated.size(), 1u);
    EXPECT_EQ(interrogated[0].reasons, std::vector<ReasonForInclusion>(4, IEC61850_REASON_GI));
    // The dropped subscription received nothing more; only its first report remains.
    EXPECT_EQ(first.count(), 1u);
}

TEST_F(ClientConnectionTest, ControlsWithTypedHandlers) {
    // A missing object yields an error instead of a control object.
    EXPECT_NE(client_.control(kDevice + "/GGIO1.NoSuch").error, IED_ERROR_OK);

    // Select before operate: the select's answer, then the Oper; the value is in place after.
    auto sbo = client_.control(kDevice + "/GGIO1.SPCSO2");
    ASSERT_TRUE(sbo);
    // The control object carries SPCSO2's control model and ctlVal type as reported for that
    // object.
    EXPECT_EQ(sbo.value->model(), CONTROL_MODEL_SBO_NORMAL);
    EXPECT_EQ(sbo.value->ctlValType(), MMS_BOOLEAN);
    ASSERT_EQ(sbo.value->select(), IED_ERROR_OK);
    const MmsValuePtr on(MmsValue_newBoolean(true));
    ASSERT_EQ(sbo.value->operate(*on), IED_ERROR_OK);
    const auto stVal = client_.read(kDevice + "/GGIO1.SPCSO2.stVal", IEC61850_FC_ST);
    ASSERT_TRUE(stVal);
    EXPECT_TRUE(MmsValue_getBoolean(stVal.value.get()));

    // Enhanced security whose operation fails: the handler gets the object with the
    // termination's LastApplError (of this operation's ctlNum) in place.
    Seen<LastApplError> terminations;
    auto failing = client_.control(kDevice + "/GGIO1.SPCSO9");
    ASSERT_TRUE(failing);
    failing.value->setTerminationHandler(
        [&](client::ControlObject& ended) { terminations.add(ended.lastApplError()); });
    // operate returns OK because the Oper write itself succeeded. The failure arrives later, in
    // the termination.
    EXPECT_EQ(failing.value->operate(*on), IED_ERROR_OK);
    const auto seen = terminations.waitFor(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].ctlNum, 1);
    EXPECT_EQ(seen[0].addCause, ADD_CAUSE_UNKNOWN);
}

TEST(ClientConnectionHandle, TheCApiSharesItsConnection) {
    auto model = reportingControlDevice();
    server::MmsServer server(model, server::ServerOptions{});
    ASSERT_TRUE(server.start("127.0.0.1", 0));
    // A null handle maps to no connection.
    EXPECT_EQ(client::clientConnection(nullptr), nullptr);

    IedConnection handle = IedConnection_create();
    IedClientError error = IED_ERROR_UNKNOWN;
    IedConnection_connect(handle, &error, "127.0.0.1", server.port());
    ASSERT_EQ(error, IED_ERROR_OK);
    // The returned object is the handle's own connection, not a copy. Closing through the C API is
    // therefore seen through it.
    ClientConnection* connection = client::clientConnection(handle);
    ASSERT_NE(connection, nullptr);
    EXPECT_TRUE(connection->connected());
    const auto devices = connection->logicalDevices();
    ASSERT_TRUE(devices);
    EXPECT_EQ(devices.value, std::vector<std::string>{kDevice});
    IedConnection_close(handle);
    EXPECT_FALSE(connection->connected());
    IedConnection_destroy(handle);
}

}  // namespace
}  // namespace relvaro
