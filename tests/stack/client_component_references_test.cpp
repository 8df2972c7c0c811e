// References to parts of arrays ("LD/LN.DO.arr(2).cVal.mag.f"): turned into the MMS name of the
// array and an alternate access, sent exactly as the reference client sent them, and read and
// written through the client library against the project's server.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "iec61850/client/object_reference.h"
#include "iec61850/server/mms_server.h"
#include "iec61850_client.h"
#include "tests/support/complex_array_model.h"
#include "tests/support/hostile_peer.h"
#include "tests/support/test_support.h"

namespace relvaro::client {
namespace {

using test::Bytes;
using test::HostilePeer;
using test::PeerConnection;

// An element step carries only an index with an empty name; a component step carries only a name.
mms::AccessStep element(std::uint32_t index) { return {"", index}; }
mms::AccessStep component(const char* name) { return {name, std::nullopt}; }

// The reference is cut at its first index. What comes before becomes the item name, with the FC
// placed after the node (MHAI1$MX$...). What comes after becomes access steps in order, so
// "(1).sub(3).x" yields four steps. With FC NONE, the item is already written with $ and its FC
// and is taken as it stands.
TEST(ComponentReferences, SplitAtTheArrayIntoNameAndAccess) {
    struct Case {
        const char* reference;
        FunctionalConstraint fc;
        const char* item;
        std::vector<mms::AccessStep> access;
    };
    const std::vector<Case> cases{
        {"LD/MHAI1.HA.phsAHar", IEC61850_FC_MX, "MHAI1$MX$HA$phsAHar", {}},
        {"LD/MHAI1.HA.phsAHar(2)", IEC61850_FC_MX, "MHAI1$MX$HA$phsAHar", {element(2)}},
        {"LD/MHAI1.HA.phsAHar(2).cVal.mag.f",
         IEC61850_FC_MX,
         "MHAI1$MX$HA$phsAHar",
         {element(2), component("cVal"), component("mag"), component("f")}},
        {"LD/MHAI1$MX$HA$phsAHar(0).q", IEC61850_FC_NONE, "MHAI1$MX$HA$phsAHar", {element(0), component("q")}},
        {"LD/LN.DO.arr(1).sub(3).x",
         IEC61850_FC_ST,
         "LN$ST$DO$arr",
         {element(1), component("sub"), element(3), component("x")}},
    };
    for (const auto& c : cases) {
        const VariableAccessResult result = toMmsVariableAccess(c.reference, c.fc);
        EXPECT_EQ(result.error, IED_ERROR_OK) << c.reference;
        EXPECT_EQ(result.name.domainId, "LD") << c.reference;
        EXPECT_EQ(result.name.itemId, c.item) << c.reference;
        EXPECT_EQ(result.name.access, c.access) << c.reference;
    }
}

constexpr const char* kArray = "testComplexArray/MHAI1.HA.phsAHar";

// Appends an index-and-component suffix to the array's reference. An empty suffix reads the whole
// array.
std::string arrayPart(const char* part) { return std::string(kArray) + part; }

// The request and answer frames are used in pairs: each request is frame n and its answer is frame
// n+1, as the reads list below shows.
Bytes recorded(int frame) { return test::recordedFrame("altaccess-mms", frame); }

// A short confirmed PDU (a0/a1, one length octet, then the invoke id 02 01 n) with another id.
Bytes withInvokeId(Bytes pdu, std::uint8_t id) {
    // In a0 0f 02 01 05 ..., index 4 is the 05. This works only while the id is a single content
    // octet, which is why the peer refuses ids above 127.
    pdu.at(4) = id;
    return pdu;
}

// Wraps one C API connection. Copying is deleted so the handle is destroyed once. error holds the
// result of the last call, and read and write always use FC MX.
struct Client {
    Client() : connection(IedConnection_create()) {}
    ~Client() { IedConnection_destroy(connection); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    mms::MmsValuePtr read(const std::string& reference) {
        return mms::MmsValuePtr(IedConnection_readObject(connection, &error, reference.c_str(), IEC61850_FC_MX));
    }
    void write(const std::string& reference, const MmsValue& value) {
        IedConnection_writeObject(connection, &error, reference.c_str(), IEC61850_FC_MX, &value);
    }

    IedConnection connection;
    IedClientError error = IED_ERROR_UNKNOWN;
};

// Malformed references are refused before anything is sent; the recorded reads of an element
// and its components go out byte for byte as the reference client sent them (frames 12-18).
TEST(ComponentReferences, SendsTheRecordedRequestsAndNothingForMalformedOnes) {
    const std::vector<std::pair<const char*, int>> reads{
        {"(2).cVal.mag.f", 12}, {"(2).cVal.mag", 14}, {"(2).cVal", 16}, {"(2)", 18}};
    std::mutex mutex;
    std::vector<std::string> mismatches;
    // The peer runs on its own thread, and mismatches is shared with the test's thread under the
    // mutex. Each request is compared with its recording after the request's invoke id is put into
    // it, and the answer is sent with the same id. At the first mismatch the peer stops answering.
    HostilePeer peer([&](PeerConnection& connection) {
        if (!connection.associate()) return;
        for (const auto& [part, frame] : reads) {
            const auto sent = connection.readPdu();
            const auto id = sent ? test::invokeIdOf(*sent) : std::nullopt;
            if (!id || *id > 127 || *sent != withInvokeId(recorded(frame), static_cast<std::uint8_t>(*id))) {
                std::lock_guard lock(mutex);
                mismatches.push_back(std::string(part) + ": " + (sent ? test::toHex(*sent) : "nothing"));
                return;
            }
            connection.sendPdu(withInvokeId(recorded(frame + 1), static_cast<std::uint8_t>(*id)));
        }
        connection.waitForClose();
    });
    Client client;
    IedConnection_connect(client.connection, &client.error, "127.0.0.1", peer.port());
    ASSERT_EQ(client.error, IED_ERROR_OK);

    const mms::MmsValuePtr value(MmsValue_newFloat(1));
    // None of these may reach the peer. A stray request would be compared with frame 12 and logged
    // as a mismatch. The list covers unbalanced brackets, non-digits, signs, an index beyond 32
    // bits (99999999999 > 4294967295), and empty or misplaced components.
    for (const char* part : {"(2", "2)", "(2))", "((2))", "(x)", "()", "(-1)", "(+1)", "(99999999999)", "(2)..mag",
                             "(2).", "(2)cVal", ".(2)", "(2).cVal)"}) {
        EXPECT_EQ(client.read(arrayPart(part)), nullptr) << part;
        EXPECT_EQ(client.error, IED_ERROR_OBJECT_REFERENCE_INVALID) << part;
        client.write(arrayPart(part), *value);
        EXPECT_EQ(client.error, IED_ERROR_OBJECT_REFERENCE_INVALID) << part;
    }

    for (const auto& [part, frame] : reads) {
        // The expected value is the recorded answer itself, decoded. It must hold exactly one
        // result.
        const auto answer = mms::decodeReadResponse(mms::decodePdu(recorded(frame + 1))->serviceElement);
        ASSERT_TRUE(answer && answer->size() == 1);
        const auto read = client.read(arrayPart(part));
        EXPECT_EQ(client.error, IED_ERROR_OK) << part;
        ASSERT_NE(read, nullptr) << part;
        EXPECT_TRUE(MmsValue_equals(read.get(), (*answer)[0].get())) << part;
    }
    std::lock_guard lock(mutex);
    // gtest evaluates the failure message only when the check fails, so front() is reached only
    // when the vector has an entry.
    EXPECT_TRUE(mismatches.empty()) << mismatches.front();
}

// The server is built on the model after the complex array is added in SetUp, and the client
// connects last. Members are destroyed in reverse order, so the client goes first.
class ComponentReferencesServed : public ::testing::Test {
protected:
    void SetUp() override {
        test::addComplexArray(*model);
        ASSERT_TRUE(server.start());
        IedConnection_connect(client.connection, &client.error, "127.0.0.1", server.port());
        ASSERT_EQ(client.error, IED_ERROR_OK);
    }
    std::shared_ptr<server::IedModel> model = std::make_shared<server::IedModel>();
    server::MmsServer server{model};
    Client client;
};

TEST_F(ComponentReferencesServed, ReadsTheWholeArrayAnElementAndItsComponents) {
    const mms::MmsValuePtr recordedArray = test::recordedHarmonics();
    struct Case {
        const char* part;
        std::vector<int> path;  // into the recorded array: element, then component positions
    };
    const std::vector<Case> cases{
        {"", {}},
        {"(0)", {0}},
        {"(15)", {15}},
        {"(7).cVal", {7, 0}},
        {"(7).cVal.ang", {7, 0, 1}},
        {"(15).cVal.mag.f", {15, 0, 0, 0}},
        {"(3).q", {3, 1}},
        {"(3).t", {3, 2}},
    };
    for (const auto& c : cases) {
        const MmsValue* expected = recordedArray.get();
        // The path is walked element by element. For example, "(7).cVal.ang" gives element 7 of
        // the array, then its component 0, then that component's component 1.
        for (int position : c.path) expected = MmsValue_getElement(expected, position);
        const auto read = client.read(arrayPart(c.part));
        EXPECT_EQ(client.error, IED_ERROR_OK) << c.part;
        ASSERT_NE(read, nullptr) << c.part;
        EXPECT_TRUE(MmsValue_equals(read.get(), expected)) << c.part;
    }
}

TEST_F(ComponentReferencesServed, WritesAComponentOfOneElement) {
    const mms::MmsValuePtr recordedArray = test::recordedHarmonics();
    const mms::MmsValuePtr magnitude(MmsValue_newFloat(7.5f));
    // Only the magnitude of element 3 is written. The checks below make sure nothing else in the
    // array moved.
    client.write(arrayPart("(3).cVal.mag.f"), *magnitude);
    EXPECT_EQ(client.error, IED_ERROR_OK);

    const auto written = client.read(arrayPart("(3).cVal.mag.f"));
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(MmsValue_toFloat(written.get()), 7.5f);
    // the rest of the element and its neighbours stay as they were
    const auto angle = client.read(arrayPart("(3).cVal.ang"));
    const auto neighbour = client.read(arrayPart("(2)"));
    ASSERT_TRUE(angle && neighbour);
    const MmsValue* element3 = MmsValue_getElement(recordedArray.get(), 3);
    // Component 0 of element 3 is cVal and its component 1 is ang, matching the paths of the read
    // test.
    EXPECT_TRUE(MmsValue_equals(angle.get(), MmsValue_getElement(MmsValue_getElement(element3, 0), 1)));
    EXPECT_TRUE(MmsValue_equals(neighbour.get(), MmsValue_getElement(recordedArray.get(), 2)));
}

TEST_F(ComponentReferencesServed, AnIndexBeyondTheArrayDoesNotExist) {
    // A read's refusal is a data-access-error value; a write's is the error.
    for (const char* part : {"(16)", "(16).cVal.mag.f", "(99)"}) {
        const auto read = client.read(arrayPart(part));
        EXPECT_EQ(client.error, IED_ERROR_OK) << part;
        ASSERT_NE(read, nullptr) << part;
        ASSERT_EQ(MmsValue_getType(read.get()), MMS_DATA_ACCESS_ERROR) << part;
        EXPECT_EQ(MmsValue_getDataAccessError(read.get()), DATA_ACCESS_ERROR_OBJECT_NONE_EXISTENT) << part;
    }
    const mms::MmsValuePtr magnitude(MmsValue_newFloat(7.5f));
    client.write(arrayPart("(16).cVal.mag.f"), *magnitude);
    EXPECT_EQ(client.error, IED_ERROR_OBJECT_DOES_NOT_EXIST);
}

}  // namespace
}  // namespace relvaro::client
