// The data set services against a recorded reference session: every request and answer
// decodes and encodes back to the recorded bytes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "iec61850/mms/mms_pdu.h"
#include "iec61850/mms/variable_list.h"
#include "tests/support/test_support.h"

namespace relvaro::mms {
namespace {

// Loads one frame of the recorded data set session.
Bytes recorded(int frame) { return test::recordedFrame("datasets-mms", frame); }

// Decodes the recorded frame's service and encodes what came out again.
using RoundTrip = std::function<std::optional<Bytes>(std::uint32_t invokeId, const ber::Tlv& service)>;

// Each case pairs a frame with the decoder and encoder for its service. The PDU must carry an
// invoke id, and encoding the decoded service with that id must give the recorded frame again.
TEST(MmsVariableList, RecordedSessionEncodesByteForByte) {
    // Each round trip returns nullopt when decoding fails, so the loop's ASSERT reports the frame
    // instead of dereferencing.
    const RoundTrip nameList = [](std::uint32_t id, const ber::Tlv& s) -> std::optional<Bytes> {
        const auto request = decodeGetNameListRequest(s);
        if (!request) return std::nullopt;
        return encodeGetNameListRequest(id, *request);
    };
    const RoundTrip attributesRequest = [](std::uint32_t id, const ber::Tlv& s) -> std::optional<Bytes> {
        const auto name = decodeGetVariableListAttributesRequest(s);
        if (!name) return std::nullopt;
        return encodeGetVariableListAttributesRequest(id, *name);
    };
    const RoundTrip attributesResponse = [](std::uint32_t id, const ber::Tlv& s) -> std::optional<Bytes> {
        const auto attributes = decodeGetVariableListAttributesResponse(s);
        if (!attributes) return std::nullopt;
        return encodeGetVariableListAttributesResponse(id, *attributes);
    };
    // Accepts only reads of a named variable list with no single variables, which is the form of
    // the recorded data set reads at frames 20, 24 and 40.
    const RoundTrip readRequest = [](std::uint32_t id, const ber::Tlv& s) -> std::optional<Bytes> {
        const auto request = decodeReadRequest(s);
        if (!request || !request->variableList || !request->variables.empty()) return std::nullopt;
        return encodeReadRequest(id, *request);
    };
    const RoundTrip define = [](std::uint32_t id, const ber::Tlv& s) -> std::optional<Bytes> {
        const auto request = decodeDefineVariableListRequest(s);
        if (!request) return std::nullopt;
        return encodeDefineVariableListRequest(id, *request);
    };
    const RoundTrip deleteRequest = [](std::uint32_t id, const ber::Tlv& s) -> std::optional<Bytes> {
        const auto request = decodeDeleteVariableListRequest(s);
        if (!request) return std::nullopt;
        return encodeDeleteVariableListRequest(id, *request);
    };
    const RoundTrip deleteResponse = [](std::uint32_t id, const ber::Tlv& s) -> std::optional<Bytes> {
        const auto response = decodeDeleteVariableListResponse(s);
        if (!response) return std::nullopt;
        return encodeDeleteVariableListResponse(id, *response);
    };
    // The cases hold references to the lambdas above, which stay alive until the loop ends.
    const struct {
        int frame;
        const RoundTrip& roundTrip;
    } cases[] = {
        {10, nameList},
        {12, nameList},
        {14, attributesRequest},
        {15, attributesResponse},
        {16, attributesRequest},
        {17, attributesResponse},
        {19, attributesResponse},
        {20, readRequest},
        {24, readRequest},
        {26, define},
        {30, attributesRequest},
        {31, attributesResponse},
        {34, define},
        {38, attributesRequest},
        {39, attributesResponse},
        {40, readRequest},
        {44, define},
        {50, deleteRequest},
        {51, deleteResponse},
        {52, deleteRequest},
        {53, deleteResponse},
    };
    for (const auto& c : cases) {
        const Bytes bytes = recorded(c.frame);
        const auto pdu = decodePdu(bytes);
        // Only confirmed PDUs carry an invoke id, so the check also rejects a frame of the wrong
        // kind.
        ASSERT_TRUE(pdu && pdu->invokeId) << c.frame;
        const auto again = c.roundTrip(*pdu->invokeId, pdu->serviceElement);
        ASSERT_TRUE(again) << c.frame;
        EXPECT_EQ(test::toHex(*again), test::toHex(bytes)) << c.frame;
    }
    // The define answer is a bare NULL.
    EXPECT_EQ(test::toHex(encodeDefineVariableListResponse(9)), test::toHex(recorded(27)));
}

// Checks what the recorded frames say. Frame 12 asks for association-specific variable lists with
// no domain. Frame 19 lists eight non-deletable domain-scoped members. Frame 34 defines the
// association-scoped TempDS with two members. Frame 51 reports one match and no deletion.
TEST(MmsVariableList, RecordedNamesAndScopes) {
    const auto aaList = decodeGetNameListRequest(decodePdu(recorded(12))->serviceElement);
    ASSERT_TRUE(aaList);
    EXPECT_EQ(aaList->objectClass, kNamedVariableList);
    EXPECT_TRUE(aaList->associationSpecific);
    EXPECT_FALSE(aaList->domainId);

    const auto members = decodeGetVariableListAttributesResponse(decodePdu(recorded(19))->serviceElement);
    ASSERT_TRUE(members && members->members.size() == 8);
    EXPECT_FALSE(members->deletable);
    EXPECT_EQ(members->members[1].domainId, "simpleIOGenericIO");
    EXPECT_EQ(members->members[1].itemId, "GGIO1$MX$AnIn1$q");

    const auto temp = decodeDefineVariableListRequest(decodePdu(recorded(34))->serviceElement);
    ASSERT_TRUE(temp);
    EXPECT_EQ(temp->name, (ScopedName{ScopedName::Scope::Association, "", "TempDS"}));
    EXPECT_EQ(temp->members.size(), 2u);

    const auto deleted = decodeDeleteVariableListResponse(decodePdu(recorded(51))->serviceElement);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->matched, 1u);
    EXPECT_EQ(deleted->deleted, 0u);
}

// The answer to a read of a list echoes the list's name before the results (frame 21).
TEST(MmsVariableList, ReadOfAListEchoesItsName) {
    // Rebuilds the recorded answer with ReadResponseBuilder: the list name echoed from the
    // request, then the four decoded values, under the recorded invoke id 6. The size predicted
    // before finish must equal the finished length.
    const auto request = decodeReadRequest(decodePdu(recorded(20))->serviceElement);
    const Bytes answerBytes = recorded(21);
    const auto answer = decodePdu(answerBytes);  // views answerBytes
    ASSERT_TRUE(request && request->variableList && request->specificationWithResult && answer);
    auto values = decodeReadResponse(answer->serviceElement);
    ASSERT_TRUE(values && values->size() == 4);
    ReadResponseBuilder builder;
    builder.echoVariableList(*request->variableList);
    for (const auto& value : *values) builder.add(value.get());
    const std::size_t predicted = builder.pduSize(6);
    const Bytes encoded = builder.finish(6);
    EXPECT_EQ(test::toHex(encoded), test::toHex(recorded(21)));
    EXPECT_EQ(predicted, encoded.size());
}

// Each hex string is one well-formed BER element that the matching service decoder must refuse.
// The last case hands the attributes decoder another service's element.
TEST(MmsVariableList, MalformedServicesAreRefused) {
    using Decodes = std::function<bool(const ber::Tlv&)>;
    const Decodes attributes = [](const ber::Tlv& s) { return decodeGetVariableListAttributesRequest(s).has_value(); };
    const Decodes members = [](const ber::Tlv& s) { return decodeGetVariableListAttributesResponse(s).has_value(); };
    const Decodes define = [](const ber::Tlv& s) { return decodeDefineVariableListRequest(s).has_value(); };
    const Decodes remove = [](const ber::Tlv& s) { return decodeDeleteVariableListRequest(s).has_value(); };
    const Decodes removed = [](const ber::Tlv& s) { return decodeDeleteVariableListResponse(s).has_value(); };
    const struct {
        const char* what;
        const char* hex;
        const Decodes& decodes;
    } cases[] = {
        {"attributes of no name", "ac00", attributes},
        {"a domain-specific name without its item", "ac05a1031a0141", attributes},
        {"members without deletable", "ac02a100", members},
        {"a member that is no name", "ac07800100a1023000", members},
        {"define without members", "ab05820354454d", define},
        {"delete with an unknown scope", "ad03800107", remove},
        {"delete answer without deleted", "ad03800101", removed},
        {"delete answer beyond 32 bits", "ad0a800101810501ffffffff", removed},
        {"another service's element", "a40100", attributes},
    };
    for (const auto& c : cases) {
        const Bytes bytes = test::fromHex(c.hex);
        const auto element = ber::decodeSingle(bytes);
        // This assertion keeps each case a test of the service decoder, since the BER layer must
        // accept the bytes first.
        ASSERT_TRUE(element) << c.what;
        EXPECT_FALSE(c.decodes(*element)) << c.what;
    }
}

}  // namespace
}  // namespace relvaro::mms
