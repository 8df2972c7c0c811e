// Controls served: the recorded control sessions (every control model, command terminations,
// refusals across two associations, a lapsed selection) replayed against the reference
// device's controllable outputs, answered byte for byte; interlocking and lone ctlVal writes.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "iec61850/mms/information_report.h"
#include "iec61850/server/controls.h"
#include "tests/support/association_peer.h"
#include "tests/support/control_device.h"

namespace relvaro::server {
namespace {

using ber::Bytes;
using mms::MmsValuePtr;
using test::Peer;

constexpr const char* kDomain = test::kRecordedDomain;

using test::ControlDevice;

std::string hex(const Bytes& bytes) { return test::toHex(bytes); }

// Plays the client frames of a recording from `from` on, each through the peer of its
// association, and compares what comes back with the recorded server frames that follow it.
void replay(const std::string& file, std::map<std::string, Peer*> peers, int from, int to,
            const std::map<int, std::string>& skipped = {}) {
    const auto frames = test::recordedFrames(file);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto& frame = frames[i];
        if (!frame.fromClient || frame.number < from || frame.number > to) continue;
        const Bytes request = test::recordedFrame(file, frame.number);
        if (request.at(0) == 0xA8) continue;  // an association's initiate: opened by the peer
        std::vector<std::string> expected;
        for (std::size_t j = i + 1; j < frames.size() && !frames[j].fromClient; ++j)
            expected.push_back(hex(test::recordedFrame(file, frames[j].number)));
        std::vector<std::string> answered;
        for (const Bytes& pdu : peers.at(frame.association)->exchange(request)) answered.push_back(hex(pdu));
        if (skipped.count(frame.number)) continue;
        EXPECT_EQ(answered, expected) << file << " frame " << frame.number;
    }
}

TEST(ServerControlsTest, ReplaysTheRecordedControlSession) {
    ControlDevice device;
    Peer peer(device);
    peer.open();
    // Direct and SBO with normal security; direct and SBOw with enhanced security and their
    // CommandTermination+; SPCSO9's failure as CommandTermination- with LastApplError.
    replay("controls-mms", {{"", &peer}}, 10, 50);
}

TEST(ServerControlsTest, ReplaysTheRecordedRefusals) {
    ControlDevice device;
    auto clock = ControlService::Clock::now();
    device.controls()->setClock([&] { return clock; });
    Peer first(device), second(device);
    first.open();
    second.open();
    const std::map<std::string, Peer*> peers{{"c1", &first}, {"c2", &second}};
    // Not selected, an Oper unlike its SBOw, select and cancel; then the second association
    // finds both objects selected by the first.
    replay("controls-refused-mms", peers, 10, 75);
    // An Oper 2.5 s after its select (sboTimeout 2 s). The refused ctlModel write differs: the
    // reference device's own write handler answers object-value-invalid, a configuration value
    // that is not writable answers object-access-denied here.
    clock += std::chrono::milliseconds(2500);
    replay("controls-refused-mms", peers, 77, 82, {{82, "ctlModel not writable"}});
}

Bytes operRequest(const std::string& object, bool ctlVal, bool interlockCheck, const char* service = "Oper") {
    ControlDevice layout;
    MmsValuePtr oper = layout.read(kDomain, std::string("GGIO1$CO$") + object + '$' + service);
    MmsValue_setBoolean(MmsValue_getElement(oper.get(), 0), ctlVal);
    if (interlockCheck) MmsValue_setBitStringBit(MmsValue_getElement(oper.get(), 5), 1, true);
    return mms::encodeWriteRequest(1, {{kDomain, std::string("GGIO1$CO$") + object + '$' + service}}, {oper.get()});
}

MmsDataAccessError resultOf(const Bytes& answer) {
    const auto pdu = mms::decodePdu(answer);
    const auto results = pdu ? mms::decodeWriteResponse(pdu->serviceElement) : std::nullopt;
    if (!results || results->size() != 1) return DATA_ACCESS_ERROR_UNKNOWN;
    return (*results)[0].success ? DATA_ACCESS_ERROR_SUCCESS : (*results)[0].error;
}

int addCauseOf(const Bytes& report) {
    const auto pdu = mms::decodePdu(report);
    const auto decoded = pdu ? mms::decodeInformationReport(pdu->serviceElement) : std::nullopt;
    if (!decoded || decoded->results.empty()) return -1;
    return MmsValue_toInt32(MmsValue_getElement(decoded->results[0].get(), 4));
}

TEST(ServerControlsTest, InterlockingAndLoneControlValues) {
    ControlDevice device;
    Peer peer(device);
    peer.open();

    // Blocked by interlocking, when the client asks for the check: refused with LastApplError.
    device.blocked = true;
    auto refused = peer.exchange(operRequest("SPCSO1", true, true));
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(addCauseOf(refused[0]), static_cast<int>(ADD_CAUSE_BLOCKED_BY_INTERLOCKING));
    EXPECT_EQ(resultOf(refused[1]), DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED);
    refused = peer.exchange(operRequest("SPCSO4", true, true, "SBOw"));
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(addCauseOf(refused[0]), static_cast<int>(ADD_CAUSE_BLOCKED_BY_INTERLOCKING));
    const auto stVal = [&](const char* object) {
        return MmsValue_getBoolean(device.read(kDomain, std::string("GGIO1$ST$") + object + "$stVal").get());
    };
    EXPECT_FALSE(stVal("SPCSO1"));

    // Without the check, or unblocked, it operates.
    auto done = peer.exchange(operRequest("SPCSO1", true, false));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(resultOf(done[0]), DATA_ACCESS_ERROR_SUCCESS);
    EXPECT_TRUE(stVal("SPCSO1"));
    device.blocked = false;
    done = peer.exchange(operRequest("SPCSO3", true, true));
    ASSERT_EQ(done.size(), 2u);  // the answer, then CommandTermination+
    EXPECT_EQ(resultOf(done[0]), DATA_ACCESS_ERROR_SUCCESS);
    EXPECT_TRUE(stVal("SPCSO3"));

    // A lone ctlVal is no control: refused, nothing moves.
    MmsValuePtr off(MmsValue_newBoolean(false));
    const auto lone =
        peer.exchange(mms::encodeWriteRequest(1, {{kDomain, "GGIO1$CO$SPCSO1$Oper$ctlVal"}}, {off.get()}));
    ASSERT_EQ(lone.size(), 1u);
    EXPECT_EQ(resultOf(lone[0]), DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED);
    EXPECT_TRUE(stVal("SPCSO1"));
}

// An Oper whose ctlNum or orIdent does not fit its type is refused as a write of a wrong type is.
TEST(ServerControlsTest, ControlParametersOutsideTheirTypesAreRefused) {
    ControlDevice device;
    Peer peer(device);
    peer.open();
    const std::string item = "GGIO1$CO$SPCSO1$Oper";
    const struct {
        const char* what;
        int element;  // of the Oper structure; -1: orIdent inside origin
        MmsValue* value;
        MmsDataAccessError expected;
    } cases[] = {
        {"ctlNum of 5 octets", 2, MmsValue_newUnsignedFromUint32(0xFFFFFFFF), DATA_ACCESS_ERROR_TYPE_INCONSISTENT},
        {"ctlNum 256", 2, MmsValue_newUnsignedFromUint32(256), DATA_ACCESS_ERROR_TYPE_INCONSISTENT},
        {"orIdent of 10 000 octets", -1, MmsValue_newOctetString(10000, 10000), DATA_ACCESS_ERROR_TYPE_INCONSISTENT},
        {"orIdent of 65 octets", -1, MmsValue_newOctetString(65, 65), DATA_ACCESS_ERROR_TYPE_INCONSISTENT},
        {"ctlNum 255", 2, MmsValue_newUnsignedFromUint32(255), DATA_ACCESS_ERROR_SUCCESS},
        {"orIdent of 64 octets", -1, MmsValue_newOctetString(64, 64), DATA_ACCESS_ERROR_SUCCESS},
    };
    for (const auto& c : cases) {
        MmsValuePtr oper = device.read(kDomain, item);
        MmsValue* parent = c.element < 0 ? MmsValue_getElement(oper.get(), 1) : oper.get();
        MmsValue_setElement(parent, c.element < 0 ? 1 : c.element, c.value);
        const auto answer = peer.exchange(mms::encodeWriteRequest(1, {{kDomain, item}}, {oper.get()}));
        ASSERT_FALSE(answer.empty()) << c.what;
        EXPECT_EQ(resultOf(answer.back()), c.expected) << c.what;
    }
}

// What came back: the AddCause of a LastApplError, a write's result, a read's text.
std::string outcomeOf(const std::vector<Bytes>& pdus) {
    std::string text;
    for (const Bytes& answer : pdus) {
        const auto pdu = mms::decodePdu(answer);
        if (!pdu) return text + "undecodable";
        if (const auto report = mms::decodeInformationReport(pdu->serviceElement))
            text += "AddCause " + std::to_string(addCauseOf(answer)) + ", ";
        else if (const auto read = mms::decodeReadResponse(pdu->serviceElement); read && read->size() == 1)
            text += std::string("read '") + MmsValue_toString((*read)[0].get()) + "'";
        else
            text += "write " + std::to_string(static_cast<int>(resultOf(answer)));
    }
    return text;
}

TEST(ServerControlsTest, SecondSelectsAndCancelsWithNothingToCancelAreRefused) {
    const Bytes sbo = mms::encodeReadRequest(1, mms::ReadRequest{{{kDomain, "GGIO1$CO$SPCSO2$SBO"}}});
    const std::string denied = "write " + std::to_string(DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED);
    const std::string success = "write " + std::to_string(DATA_ACCESS_ERROR_SUCCESS);
    const struct {
        const char* name;
        std::vector<Bytes> requests;
        std::vector<std::string> outcomes;
    } cases[] = {
        {"SBOw twice",
         {operRequest("SPCSO4", true, false, "SBOw"), operRequest("SPCSO4", true, false, "SBOw")},
         {success, "AddCause " + std::to_string(ADD_CAUSE_OBJECT_ALREADY_SELECTED) + ", " + denied}},
        {"SBOw again after a cancel",
         {operRequest("SPCSO4", true, false, "SBOw"), operRequest("SPCSO4", true, false, "Cancel"),
          operRequest("SPCSO4", true, false, "SBOw")},
         {success, success, success}},
        {"SBO read twice", {sbo, sbo}, {"read 'simpleIOGenericIO/GGIO1$CO$SPCSO2'", "read ''"}},
        {"cancel of direct with enhanced security", {operRequest("SPCSO3", true, false, "Cancel")}, {denied}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControlDevice device;
        Peer peer(device);
        peer.open();
        std::vector<std::string> outcomes;
        for (const Bytes& request : c.requests) outcomes.push_back(outcomeOf(peer.exchange(request)));
        EXPECT_EQ(outcomes, c.outcomes);
    }
}

}  // namespace
}  // namespace relvaro::server
