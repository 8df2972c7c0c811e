// Controls from the client's side: the recorded control sessions replayed by a scripted peer
// (requests equal to the recorded ones but for T), and every control model, command
// terminations and refusals against the reference control device served on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "iec61850/server/mms_server.h"
#include "iec61850_client.h"
#include "tests/support/control_device.h"
#include "tests/support/hostile_peer.h"
#include "tests/support/test_support.h"

// LastApplError is a C struct of the global namespace, where gtest looks for these.
static bool operator==(const LastApplError& a, const LastApplError& b) {
    // Needed by EXPECT_EQ on LastApplError; all three fields must agree.
    return a.ctlNum == b.ctlNum && a.error == b.error && a.addCause == b.addCause;
}
// Lets gtest print a failing LastApplError field by field.
[[maybe_unused]] static void PrintTo(const LastApplError& e, std::ostream* out) {
    *out << "{ctlNum " << e.ctlNum << ", error " << e.error << ", addCause " << e.addCause << "}";
}

namespace relvaro {
namespace {

using server::MmsServer;
using test::ControlDevice;

// Prefix for every object name used below.
const std::string kObjects = std::string(test::kRecordedDomain) + "/GGIO1.";

// Request hex with each T's time (not its quality) left out.
std::string withoutTime(const std::string& hex) {
    // T is 91 08 followed by eight octets. The pattern takes the first seven (14 hex digits) and
    // keeps the eighth, the quality, so "9108" plus 16 digits becomes "9108<T>" plus its last two
    // digits.
    static const std::regex time("9108[0-9a-f]{14}");
    return std::regex_replace(hex, time, "9108<T>");
}

struct Client {
    explicit Client(std::uint16_t port) { IedConnection_connect(connection, &error, "127.0.0.1", port); }
    // Each control is destroyed before the connection it was created on.
    ~Client() {
        for (ControlObjectClient control : controls) ControlObjectClient_destroy(control);
        IedConnection_destroy(connection);
    }
    ControlObjectClient control(const std::string& object) {
        ControlObjectClient control = ControlObjectClient_create((kObjects + object).c_str(), connection);
        // Only controls that were created are kept, so the destructor never sees a null one.
        if (control != nullptr) controls.push_back(control);
        return control;
    }
    bool stVal(const std::string& object) {
        IedClientError readError = IED_ERROR_OK;
        MmsValue* value =
            IedConnection_readObject(connection, &readError, (kObjects + object + ".stVal").c_str(), IEC61850_FC_ST);
        // A failed read counts as off.
        const bool on = value != nullptr && MmsValue_getBoolean(value);
        MmsValue_delete(value);
        return on;
    }
    IedConnection connection = IedConnection_create();
    IedClientError error = IED_ERROR_UNKNOWN;
    std::vector<ControlObjectClient> controls;
};

// The LastApplError each command termination found in place, as its handler saw it.
class Terminations {
public:
    void watch(ControlObjectClient control) {
        // The handler receives this object as its parameter.
        ControlObjectClient_setCommandTerminationHandler(control, &Terminations::handle, this);
    }
    // Waits (generously) for the n-th termination.
    std::vector<LastApplError> waitFor(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_.size() >= n; });
        return seen_;
    }

private:
    // Called on the client's thread with the object passed to watch. It records the LastApplError
    // in place at the moment of the termination.
    static void handle(void* parameter, ControlObjectClient control) {
        auto* self = static_cast<Terminations*>(parameter);
        std::lock_guard lock(self->mutex_);
        self->seen_.push_back(ControlObjectClient_getLastApplError(control));
        self->changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<LastApplError> seen_;
};

// Both values are shared for the whole program. The returned pointer belongs to them, not to the
// caller.
MmsValue* boolean(bool value) {
    static const mms::MmsValuePtr on(MmsValue_newBoolean(true));
    static const mms::MmsValuePtr off(MmsValue_newBoolean(false));
    return value ? on.get() : off.get();
}

// A recorded session: its peer answers with the recorded server frames of one association,
// the client does what the recorded client did, and the requests are compared.
struct Recording {
    const char* file;
    const char* association;
    int from;
    int to;
    std::function<void(Client&, Terminations&)> client;
};

const Recording kRecordings[] = {
    // Direct and SBO with normal security, direct and SBOw with enhanced security and their
    // CommandTermination+, SPCSO9's CommandTermination-.
    {"controls-mms", "", 10, 52,
     [](Client& client, Terminations& terminations) {
         ControlObjectClient direct = client.control("SPCSO1");
         ASSERT_NE(direct, nullptr);
         ControlObjectClient_setOrigin(direct, nullptr, 3);
         EXPECT_TRUE(ControlObjectClient_operate(direct, boolean(true), 0));
         EXPECT_TRUE(client.stVal("SPCSO1"));
         ControlObjectClient sbo = client.control("SPCSO2");
         ASSERT_NE(sbo, nullptr);
         EXPECT_TRUE(ControlObjectClient_select(sbo));
         EXPECT_TRUE(ControlObjectClient_operate(sbo, boolean(true), 0));
         ControlObjectClient enhanced = client.control("SPCSO3");
         ASSERT_NE(enhanced, nullptr);
         terminations.watch(enhanced);
         EXPECT_TRUE(ControlObjectClient_operate(enhanced, boolean(true), 0));
         // The termination must arrive before the next request goes out.
         terminations.waitFor(1);
         EXPECT_TRUE(client.stVal("SPCSO3"));
         ControlObjectClient sbow = client.control("SPCSO4");
         ASSERT_NE(sbow, nullptr);
         terminations.watch(sbow);
         EXPECT_TRUE(ControlObjectClient_selectWithValue(sbow, boolean(true)));
         EXPECT_TRUE(ControlObjectClient_operate(sbow, boolean(true), 0));
         terminations.waitFor(2);
         ControlObjectClient failing = client.control("SPCSO9");
         ASSERT_NE(failing, nullptr);
         terminations.watch(failing);
         EXPECT_TRUE(ControlObjectClient_operate(failing, boolean(true), 0));
         // Terminations accumulate. The two enhanced successes carry ctlNum 0, and SPCSO9's
         // failure carries ctlNum 1.
         EXPECT_EQ(terminations.waitFor(3),
                   (std::vector<LastApplError>{
                       {0, 0, ADD_CAUSE_UNKNOWN}, {0, 0, ADD_CAUSE_UNKNOWN}, {1, 0, ADD_CAUSE_UNKNOWN}}));
     }},
    // Not selected, an Oper unlike its SBOw, select and cancel; the origin set by the client.
    {"controls-refused-mms", "c1", 10, 35,
     [](Client& client, Terminations&) {
         ControlObjectClient sbo = client.control("SPCSO2");
         ControlObjectClient sbow = client.control("SPCSO4");
         ASSERT_NE(sbo, nullptr);
         ASSERT_NE(sbow, nullptr);
         ControlObjectClient_setOrigin(sbo, "refused-demo", 2);
         ControlObjectClient_setOrigin(sbow, "refused-demo", 2);
         // An Oper without a select is refused as not selected, and the client reports access
         // denied.
         EXPECT_FALSE(ControlObjectClient_operate(sbo, boolean(true), 0));
         EXPECT_EQ(ControlObjectClient_getLastApplError(sbo), (LastApplError{0, 0, ADD_CAUSE_OBJECT_NOT_SELECTED}));
         EXPECT_EQ(ControlObjectClient_getLastError(sbo), IED_ERROR_ACCESS_DENIED);
         EXPECT_FALSE(ControlObjectClient_operate(sbow, boolean(true), 0));
         EXPECT_TRUE(ControlObjectClient_selectWithValue(sbow, boolean(true)));
         // An Oper with false after an SBOw with true is refused as inconsistent, with ctlNum 1.
         EXPECT_FALSE(ControlObjectClient_operate(sbow, boolean(false), 0));
         EXPECT_EQ(ControlObjectClient_getLastApplError(sbow),
                   (LastApplError{1, 0, ADD_CAUSE_INCONSISTENT_PARAMETERS}));
         EXPECT_TRUE(ControlObjectClient_selectWithValue(sbow, boolean(true)));
         EXPECT_TRUE(ControlObjectClient_cancel(sbow));
     }},
};

TEST(ClientControlsTest, SendsTheRecordedRequests) {
    for (const Recording& recording : kRecordings) {
        SCOPED_TRACE(recording.file);
        std::vector<test::RecordedFrameInfo> frames;
        // Keeps the frames of one association between from and to, in recorded order.
        for (const auto& frame : test::recordedFrames(recording.file))
            if (frame.association == recording.association && frame.number >= recording.from &&
                frame.number <= recording.to)
                frames.push_back(frame);
        std::vector<std::string> expected, sent;
        // Only client frames are expected, each with its T masked.
        for (const auto& frame : frames)
            if (frame.fromClient)
                expected.push_back(withoutTime(test::toHex(test::recordedFrame(recording.file, frame.number))));
        std::mutex sentMutex;
        // Walking the frames, the peer sends each server frame when it reaches it and reads one
        // request for each client frame. sent is filled on the peer's thread under sentMutex.
        test::HostilePeer peer([&](test::PeerConnection& connection) {
            if (!connection.associate()) return;
            for (const auto& frame : frames) {
                if (!frame.fromClient) {
                    connection.sendPdu(test::recordedFrame(recording.file, frame.number));
                    continue;
                }
                const auto pdu = connection.readPdu();
                if (!pdu) return;
                std::lock_guard lock(sentMutex);
                sent.push_back(withoutTime(test::toHex(*pdu)));
            }
            connection.waitForClose();
        });
        {
            Client client(peer.port());
            ASSERT_EQ(client.error, IED_ERROR_OK);
            Terminations terminations;
            recording.client(client, terminations);
        }
        // The peer must be done before sent is read.
        ASSERT_TRUE(peer.waitDone());
        std::lock_guard lock(sentMutex);
        EXPECT_EQ(sent, expected);
    }
}

class ClientControlsServedTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The control service reads its time from now. The test moves time forward by adding to
        // now, which starts at the real current time.
        device->controls()->setClock([this] { return ControlClock::time_point(ControlClock::duration(now.load())); });
        ASSERT_TRUE(server.start());
    }
    using ControlClock = server::ControlService::Clock;
    std::atomic<ControlClock::rep> now{ControlClock::now().time_since_epoch().count()};
    std::shared_ptr<ControlDevice> device = std::make_shared<ControlDevice>();
    MmsServer server{device};
};

TEST_F(ClientControlsServedTest, OperatesInEveryControlModel) {
    enum class Select { None, Read, WithValue };
    struct Case {
        const char* object;
        ControlModel model;
        Select select;
        bool terminated;
    };
    const Case cases[] = {
        {"SPCSO1", CONTROL_MODEL_DIRECT_NORMAL, Select::None, false},
        {"SPCSO2", CONTROL_MODEL_SBO_NORMAL, Select::Read, false},
        {"SPCSO3", CONTROL_MODEL_DIRECT_ENHANCED, Select::None, true},
        {"SPCSO4", CONTROL_MODEL_SBO_ENHANCED, Select::WithValue, true},
    };
    Client client(server.port());
    ASSERT_EQ(client.error, IED_ERROR_OK);
    Terminations terminations;
    // terminated counts the enhanced cases seen so far.
    std::size_t terminated = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        ControlObjectClient control = client.control(c.object);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(ControlObjectClient_getControlModel(control), c.model);
        EXPECT_EQ(ControlObjectClient_getCtlValType(control), MMS_BOOLEAN);
        EXPECT_EQ(ControlObjectClient_getObjectReference(control), kObjects + c.object);
        terminations.watch(control);
        if (c.select == Select::Read) {
            EXPECT_TRUE(ControlObjectClient_select(control));
        } else if (c.select == Select::WithValue) {
            EXPECT_TRUE(ControlObjectClient_selectWithValue(control, boolean(true)));
        }
        EXPECT_TRUE(ControlObjectClient_operate(control, boolean(true), 0));
        EXPECT_TRUE(client.stVal(c.object));
        if (c.terminated) ++terminated;
        // CommandTermination+: no LastApplError came.
        EXPECT_EQ(terminations.waitFor(terminated),
                  std::vector<LastApplError>(terminated, LastApplError{0, 0, ADD_CAUSE_UNKNOWN}));
    }
    // stVal is not a controllable object. No control is created, and none is kept.
    EXPECT_EQ(client.control("SPCSO1.stVal"), nullptr);  // no controllable object

    // A failed operation: the write succeeds, CommandTermination- brings LastApplError.
    ControlObjectClient failing = client.control("SPCSO9");
    ASSERT_NE(failing, nullptr);
    terminations.watch(failing);
    ControlObjectClient_setOrigin(failing, "tester", 2);
    EXPECT_TRUE(ControlObjectClient_operate(failing, boolean(true), 0));
    // The newest termination is the failure, with ctlNum 1.
    EXPECT_EQ(terminations.waitFor(terminated + 1).back(), (LastApplError{1, 0, ADD_CAUSE_UNKNOWN}));
}

TEST_F(ClientControlsServedTest, RefusalsBringTheirAddCause) {
    // Two connections to one server; the selections below belong to the first.
    Client first(server.port()), second(server.port());
    ASSERT_EQ(first.error, IED_ERROR_OK);
    ASSERT_EQ(second.error, IED_ERROR_OK);
    ControlObjectClient sbo = first.control("SPCSO2");
    ControlObjectClient sbow = first.control("SPCSO4");
    ControlObjectClient otherSbo = second.control("SPCSO2");
    ControlObjectClient otherSbow = second.control("SPCSO4");
    ControlObjectClient direct = first.control("SPCSO1");
    for (ControlObjectClient control : {sbo, sbow, otherSbo, otherSbow, direct}) ASSERT_NE(control, nullptr);
    // Checks that the call returned false, then the client error and the addCause it left.
    const auto refused = [](ControlObjectClient control, bool accepted, IedClientError error, ControlAddCause cause) {
        EXPECT_FALSE(accepted);
        EXPECT_EQ(ControlObjectClient_getLastError(control), error);
        EXPECT_EQ(ControlObjectClient_getLastApplError(control).addCause, cause);
    };

    // SPCSO2 has not been selected yet.
    refused(sbo, ControlObjectClient_operate(sbo, boolean(true), 0), IED_ERROR_ACCESS_DENIED,
            ADD_CAUSE_OBJECT_NOT_SELECTED);

    // Selected by the first connection: the second's select, Oper, SBOw and Cancel are refused.
    ASSERT_TRUE(ControlObjectClient_select(sbo));
    ASSERT_TRUE(ControlObjectClient_selectWithValue(sbow, boolean(true)));
    // The second connection's select is refused because the first holds the object.
    EXPECT_FALSE(ControlObjectClient_select(otherSbo));
    refused(otherSbo, ControlObjectClient_operate(otherSbo, boolean(true), 0), IED_ERROR_TEMPORARILY_UNAVAILABLE,
            ADD_CAUSE_LOCKED_BY_OTHER_CLIENT);
    refused(otherSbow, ControlObjectClient_selectWithValue(otherSbow, boolean(true)), IED_ERROR_TEMPORARILY_UNAVAILABLE,
            ADD_CAUSE_OBJECT_ALREADY_SELECTED);
    refused(otherSbow, ControlObjectClient_cancel(otherSbow), IED_ERROR_TEMPORARILY_UNAVAILABLE,
            ADD_CAUSE_LOCKED_BY_OTHER_CLIENT);

    // Cancelled, the selection is gone: an Oper needs a new one.
    EXPECT_TRUE(ControlObjectClient_cancel(sbow));
    refused(sbow, ControlObjectClient_operate(sbow, boolean(true), 0), IED_ERROR_ACCESS_DENIED,
            ADD_CAUSE_OBJECT_NOT_SELECTED);

    // A select lapses after sboTimeout (2 s).
    now += std::chrono::duration_cast<ControlClock::duration>(std::chrono::milliseconds(2500)).count();
    refused(sbo, ControlObjectClient_operate(sbo, boolean(true), 0), IED_ERROR_ACCESS_DENIED,
            ADD_CAUSE_OBJECT_NOT_SELECTED);

    // Interlocking blocks only when the client asks for the check.
    device->blocked = true;
    ControlObjectClient_setInterlockCheck(direct, true);
    refused(direct, ControlObjectClient_operate(direct, boolean(true), 0), IED_ERROR_ACCESS_DENIED,
            ADD_CAUSE_BLOCKED_BY_INTERLOCKING);
    ControlObjectClient_setInterlockCheck(direct, false);
    // The device is still blocked, yet without the check the same Oper is accepted.
    EXPECT_TRUE(ControlObjectClient_operate(direct, boolean(true), 0));
}

}  // namespace
}  // namespace relvaro
