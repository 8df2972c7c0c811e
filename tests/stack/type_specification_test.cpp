// GetVariableAccessAttributes: the recorded reference sessions decoded and encoded again byte
// for byte, types built by hand against the recorded encodings, and hostile input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iec61850/ber/ber.h"
#include "iec61850/mms/mms_pdu.h"
#include "iec61850/mms/type_specification.h"
#include "tests/support/test_support.h"

namespace ber = relvaro::ber;
namespace mms = relvaro::mms;
using mms::TypeSpecification;
using relvaro::test::fromHex;
using relvaro::test::recordedFrame;
using relvaro::test::toHex;

namespace {

// Builds a type with only kind, size and name set; every other field keeps its default. Size
// defaults to 0 and the name to empty, the form of the top-level type in every response below.
TypeSpecification leaf(MmsType type, int size = 0, const std::string& name = {}) {
    TypeSpecification t;
    t.type = type;
    t.size = size;
    t.name = name;
    return t;
}

// A 32-bit float with an 8-bit exponent, the IEEE 754 single layout; the 64-bit floats elsewhere
// in this file set 11 instead.
TypeSpecification float32(const std::string& name = {}) {
    TypeSpecification t = leaf(MMS_FLOAT, 32, name);
    t.exponentWidth = 8;
    return t;
}

// Moves the component list into the structure in the order given; both the byte comparisons and
// the equality checks depend on that order.
TypeSpecification structure(const std::string& name, std::vector<TypeSpecification> elements) {
    TypeSpecification t = leaf(MMS_STRUCTURE, 0, name);
    t.elements = std::move(elements);
    return t;
}

// Wraps a type in a GetVariableAccessAttributes response and leaves mmsDeletable at its default.
// The recorded responses all carry false, so the byte comparison with them holds only if that
// default encodes the same way.
ber::Bytes response(std::uint32_t invokeId, const TypeSpecification& type) {
    mms::VariableAccessAttributes attributes;
    attributes.type = type;
    return mms::encodeGetVariableAccessAttributesResponse(invokeId, attributes);
}

// Returns nullopt for any PDU that is not a confirmed GetVariableAccessAttributes response, so an
// error PDU or another service fails the callers' ASSERT_TRUE instead of reaching the attributes
// decoder.
std::optional<mms::VariableAccessAttributes> decodeResponse(const ber::Bytes& pdu) {
    const auto decoded = mms::decodePdu(pdu);
    if (!decoded || decoded->type != mms::PduType::ConfirmedResponse ||
        decoded->service != mms::Service::GetVariableAccessAttributes)
        return std::nullopt;
    return mms::decodeGetVariableAccessAttributesResponse(decoded->serviceElement);
}

// Refuses at two layers: nullopt when the hex does not form one BER element, otherwise whatever
// decodeTypeSpecification returns. The malformed cases below can therefore fail at either layer.
std::optional<TypeSpecification> decodeTypeHex(const std::string& hex) {
    const auto bytes = fromHex(hex);
    const auto element = ber::decodeSingle(bytes);
    if (!element) return std::nullopt;
    return mms::decodeTypeSpecification(*element);
}

// One recorded request: the capture file and frame, the invoke id the frame carries, and the
// domain and item of the name asked for.
struct RecordedRequest {
    const char* file;
    int frame;
    std::uint32_t invokeId;
    const char* domain;
    const char* item;
};

}  // namespace

// Each request is encoded from its invoke id and name and compared as hex with the recorded frame.
// The recording is then decoded and must give back the same domain-specific name. The NoSuchLD
// case shows that a name the server lacks is still a well-formed request.
TEST(TypeSpecification, RequestsEqualTheRecordings) {
    const RecordedRequest cases[] = {
        {"typedisc-mms", 14, 3, "simpleIOGenericIO", "GGIO1"},
        {"typedisc-mms", 16, 4, "simpleIOGenericIO", "LLN0"},
        {"typedisc-mms", 18, 5, "simpleIOGenericIO", "GGIO1$ST"},
        {"typedisc-mms", 20, 6, "simpleIOGenericIO", "GGIO1$MX$AnIn1"},
        {"typedisc-mms", 22, 7, "simpleIOGenericIO", "LLN0$BR$EventsBRCB01"},
        {"typedisc-mms", 24, 8, "simpleIOGenericIO", "GGIO1$MX$AnIn1$mag$f"},
        {"typedisc-mms", 34, 13, "simpleIOGenericIO", "GGIO1$CO$SPCSO1$Oper$ctlNum"},
        {"typedisc-mms", 38, 15, "NoSuchLD", "GGIO1"},
        {"typedisc-bean-mms", 17, 3, "ied1lDevice1", "LLN0"},
        {"typedisc-bean-mms", 28, 7, "ied1lDevice1", "DSCH1"},
    };
    for (const auto& c : cases) {
        // Names the frame in any failure, since one test runs every case.
        SCOPED_TRACE(std::string(c.file) + " frame " + std::to_string(c.frame));
        const auto recorded = recordedFrame(c.file, c.frame);
        EXPECT_EQ(toHex(mms::encodeGetVariableAccessAttributesRequest(c.invokeId, {c.domain, c.item})),
                  toHex(recorded));
        const auto pdu = mms::decodePdu(recorded);
        ASSERT_TRUE(pdu);
        ASSERT_EQ(pdu->service, mms::Service::GetVariableAccessAttributes);
        const auto request = mms::decodeGetVariableAccessAttributesRequest(pdu->serviceElement);
        ASSERT_TRUE(request);
        EXPECT_TRUE(request->domainSpecific);
        EXPECT_EQ(request->name.domainId, c.domain);
        EXPECT_EQ(request->name.itemId, c.item);
    }
}

// Each response sits in the frame after its request; for example, frame 15 answers frame 14 with
// invoke id 3.
TEST(TypeSpecification, RecordedResponsesSurviveDecodingByteForByte) {
    const std::pair<const char*, int> frames[] = {
        {"typedisc-mms", 15},      {"typedisc-mms", 17},      {"typedisc-mms", 19},      {"typedisc-mms", 21},
        {"typedisc-mms", 23},      {"typedisc-mms", 25},      {"typedisc-mms", 27},      {"typedisc-mms", 29},
        {"typedisc-mms", 31},      {"typedisc-mms", 33},      {"typedisc-mms", 35},      {"typedisc-bean-mms", 18},
        {"typedisc-bean-mms", 20}, {"typedisc-bean-mms", 22}, {"typedisc-bean-mms", 26}, {"typedisc-bean-mms", 29},
    };
    // Re-encoding reuses the invoke id read from the recording, so only the decoded attributes
    // decide whether the bytes match.
    for (const auto& [file, frame] : frames) {
        SCOPED_TRACE(std::string(file) + " frame " + std::to_string(frame));
        const auto recorded = recordedFrame(file, frame);
        const auto attributes = decodeResponse(recorded);
        ASSERT_TRUE(attributes);
        // Every recorded response carries mmsDeletable false; the true case is exercised only by
        // the round trip in EveryTypeSurvivesItsEncoder.
        EXPECT_FALSE(attributes->mmsDeletable);
        EXPECT_EQ(
            toHex(mms::encodeGetVariableAccessAttributesResponse(*mms::decodePdu(recorded)->invokeId, *attributes)),
            toHex(recorded));
    }
}

TEST(TypeSpecification, TypesBuiltByHandEqualTheRecordings) {
    // Sizes such as -13 here and -129 below are kept exactly as written, because both the encoded
    // bytes and the decoded type are compared with them.
    const TypeSpecification quality = leaf(MMS_BIT_STRING, -13, "q");
    // The answer to GGIO1$MX$AnIn1 (frame 20, invoke id 6): an unnamed structure of mag holding f,
    // then q and t.
    const TypeSpecification analogue =
        structure("", {structure("mag", {float32("f")}), quality, leaf(MMS_UTC_TIME, 0, "t")});
    // The answer to LLN0$BR$EventsBRCB01 (frame 22, invoke id 7); its fourteen components must
    // stay in this order for the bytes to match.
    const TypeSpecification brcb = structure("", {
                                                     leaf(MMS_VISIBLE_STRING, -129, "RptID"),
                                                     leaf(MMS_BOOLEAN, 0, "RptEna"),
                                                     leaf(MMS_VISIBLE_STRING, -129, "DatSet"),
                                                     leaf(MMS_UNSIGNED, 32, "ConfRev"),
                                                     leaf(MMS_BIT_STRING, -10, "OptFlds"),
                                                     leaf(MMS_UNSIGNED, 32, "BufTm"),
                                                     leaf(MMS_UNSIGNED, 16, "SqNum"),
                                                     leaf(MMS_BIT_STRING, -6, "TrgOps"),
                                                     leaf(MMS_UNSIGNED, 32, "IntgPd"),
                                                     leaf(MMS_BOOLEAN, 0, "GI"),
                                                     leaf(MMS_BOOLEAN, 0, "PurgeBuf"),
                                                     leaf(MMS_OCTET_STRING, 8, "EntryID"),
                                                     leaf(MMS_BINARY_TIME, 6, "TimeofEntry"),
                                                     leaf(MMS_INTEGER, 16, "ResvTms"),
                                                 });
    // Each case pairs a response frame with the invoke id of the request before it; for example,
    // frame 35 takes 13 from the ctlNum request at frame 34.
    const struct {
        int frame;
        std::uint32_t invokeId;
        TypeSpecification type;
    } cases[] = {
        {21, 6, analogue},
        {23, 7, brcb},
        {25, 8, float32()},
        {27, 9, leaf(MMS_BIT_STRING, -13)},
        {29, 10, leaf(MMS_UTC_TIME)},
        {31, 11, leaf(MMS_INTEGER, 8)},
        {33, 12, leaf(MMS_VISIBLE_STRING, -255)},
        {35, 13, leaf(MMS_UNSIGNED, 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("frame " + std::to_string(c.frame));
        const auto recorded = recordedFrame("typedisc-mms", c.frame);
        // Checked in both directions: the hand-built type must encode to the recording, and the
        // recording must decode to the hand-built type.
        EXPECT_EQ(toHex(response(c.invokeId, c.type)), toHex(recorded));
        const auto decoded = decodeResponse(recorded);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->type, c.type);
    }
}

TEST(TypeSpecification, WholeLogicalNodeHasOneComponentPerConstraint) {
    // Frame 15 answers the request for the whole GGIO1 node at frame 14.
    const auto decoded = decodeResponse(recordedFrame("typedisc-mms", 15));
    ASSERT_TRUE(decoded);
    const TypeSpecification& ggio = decoded->type;
    ASSERT_EQ(ggio.type, MMS_STRUCTURE);
    std::vector<std::string> constraints;
    // The node's top-level components are named after functional constraints, and their order in
    // the answer is checked as well as the set.
    for (const auto& fc : ggio.elements) constraints.push_back(fc.name);
    EXPECT_EQ(constraints, (std::vector<std::string>{"MX", "ST", "CO", "CF", "DC"}));
    EXPECT_EQ(ggio.elements[0].elements[0].name, "AnIn1");
    // The path MX, AnIn1, mag, f takes the first component at each level, down to the float leaf.
    EXPECT_EQ(ggio.elements[0].elements[0].elements[0].elements[0], float32("f"));
}

TEST(TypeSpecification, UnknownNamesGetTheRecordedError) {
    // Both error answers use the same error pair and differ only in invoke id; 15 is the id of the
    // NoSuchLD request at frame 38.
    EXPECT_EQ(toHex(mms::encodeConfirmedError(14, {7, 2})), toHex(recordedFrame("typedisc-mms", 37)));
    EXPECT_EQ(toHex(mms::encodeConfirmedError(15, {7, 2})), toHex(recordedFrame("typedisc-mms", 39)));
}

TEST(TypeSpecification, EveryTypeSurvivesItsEncoder) {
    TypeSpecification array = leaf(MMS_ARRAY, 16, "phsAHar");
    array.elements.push_back(
        structure("", {structure("cVal", {structure("mag", {float32("f")})}), leaf(MMS_BIT_STRING, -13, "q")}));
    TypeSpecification doubleFloat = leaf(MMS_FLOAT, 64, "d");
    doubleFloat.exponentWidth = 11;
    // Covers what the recordings lack: an array of structures, a 64-bit float with an 11-bit
    // exponent, generalized time, BCD, object id, MMS string, and a last component without a name.
    const TypeSpecification all = structure(
        "", {
                array, leaf(MMS_BOOLEAN, 0, "b"), leaf(MMS_BIT_STRING, 2, "bits"), leaf(MMS_INTEGER, 64, "i"),
                leaf(MMS_UNSIGNED, 32, "u"), doubleFloat, leaf(MMS_OCTET_STRING, -64, "o"),
                leaf(MMS_VISIBLE_STRING, 10, "v"), leaf(MMS_GENERALIZED_TIME, 0, "g"), leaf(MMS_BINARY_TIME, 4, "tod"),
                leaf(MMS_BCD, 4, "bcd"), leaf(MMS_OBJ_ID, 0, "oid"), leaf(MMS_STRING, -255, "s"),
                leaf(MMS_UTC_TIME, 0, "t"), leaf(MMS_INTEGER, 8),  // a component without a name
            });
    // Goes through a full response and back, so the type must survive the PDU wrapping as well as
    // its own encoder.
    const auto decoded = decodeResponse(response(1, all));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->type, all);

    // An array: [1] { numberOfElements [1], elementType [2] { TypeSpecification } }.
    TypeSpecification ints = leaf(MMS_ARRAY, 16);
    ints.elements.push_back(leaf(MMS_INTEGER, 8));
    // Encodes the type alone into a Writer, without a response around it, so the expected bytes
    // are only the array's own element.
    ber::Writer w;
    mms::encodeTypeSpecification(w, ints);
    EXPECT_EQ(toHex(w.take()), toHex(fromHex("a1 08 81 01 10 a2 03 85 01 08")));

    mms::VariableAccessAttributes deletable;
    deletable.mmsDeletable = true;
    deletable.type = leaf(MMS_BOOLEAN);
    // mmsDeletable true appears in no recording, so it is round-tripped here to show the decoder
    // reads the flag.
    const auto again = decodeResponse(mms::encodeGetVariableAccessAttributesResponse(2, deletable));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->mmsDeletable);
}

TEST(TypeSpecification, RefusesMalformedTypes) {
    const char* cases[] = {
        "",
        "80 00",                             // a type name is not followed
        "a0 05 80 03 41 42 43",              // nor a constructed one
        "83 01 00",                          // boolean with content
        "84 00",                             // bit string without size
        "84 05 01 02 03 04 05",              // size beyond 32 bits
        "a7 03 02 01 20",                    // float without exponent width
        "a7 09 02 01 20 02 01 08 02 01 00",  // float with a third number
        "8c 00",                             // binary time without its boolean
        "a1 03 81 01 10",                    // array without element type
        "a1 05 a2 03 85 01 08",              // array without element count
        "a2 00",                             // structure without components
        "a2 04 a1 02 30 00",                 // component without type
        "a2 08 a1 06 30 04 82 02 83 00",     // component with an unknown field
        "a2 06 a1 04 30 02 a1 05",           // truncated
        "9f 1f 00",                          // unknown tag
        "03 01 00",                          // universal class
    };
    // Every string must be refused; on failure the hex is printed to name the case.
    for (const char* hex : cases) EXPECT_FALSE(decodeTypeHex(hex)) << hex;

    // The request by address, and a name of another scope.
    auto request = [](const std::string& hex) {
        const auto bytes = fromHex(hex);
        return mms::decodeGetVariableAccessAttributesRequest(*ber::decodeSingle(bytes));
    };
    // A request that names the variable by address is refused.
    EXPECT_FALSE(request("a6 05 a1 03 80 01 01"));
    // A name of VMD scope decodes with domainSpecific false, and the item is its only part.
    const auto vmd = request("a6 07 a0 05 80 03 52 50 54");
    ASSERT_TRUE(vmd);
    EXPECT_FALSE(vmd->domainSpecific);
    EXPECT_EQ(vmd->name.itemId, "RPT");
}

TEST(TypeSpecification, NestingIsBounded) {
    // Nests depth structures around a boolean leaf. Each level wraps the previous bytes as the
    // type of a single component, so depth 0 is the bare boolean.
    auto nested = [](int depth) {
        ber::Bytes bytes = fromHex("83 00");
        for (int i = 0; i < depth; ++i) {
            ber::Writer w;
            // The four begin calls open structure, component list, component sequence and type.
            // The ends close them innermost first, so each length covers exactly what it wraps.
            const auto s = w.begin(0xA2);
            const auto components = w.begin(0xA1);
            const auto component = w.begin(0x30);
            const auto type = w.begin(0xA1);
            w.raw(bytes);
            w.end(type);
            w.end(component);
            w.end(components);
            w.end(s);
            // The bytes taken from the Writer become the inside of the next level.
            bytes = w.take();
        }
        return bytes;
    };
    // The limit is exact: kMaxTypeDepth levels decode and one more level is refused.
    const auto shallow = nested(mms::kMaxTypeDepth);
    EXPECT_TRUE(mms::decodeTypeSpecification(*ber::decodeSingle(shallow)));
    const auto deep = nested(mms::kMaxTypeDepth + 1);
    EXPECT_FALSE(mms::decodeTypeSpecification(*ber::decodeSingle(deep)));
}

TEST(TypeSpecification, TypeOfValues) {
    // Takes the type of a value and then deletes it, so each MmsValue built below is freed once,
    // right after its check.
    auto typeOf = [](MmsValue* value) {
        const TypeSpecification type = mms::typeOfValue(*value);
        MmsValue_delete(value);
        return type;
    };
    // An octet string built with 0 and 64 is expected at size -64, and one built with 8 and 8 at
    // size 8.
    MmsValue* octets = MmsValue_newOctetString(0, 64);
    MmsValue* pair = MmsValue_createEmptyStructure(2);
    MmsValue_setElement(pair, 0, MmsValue_newBoolean(true));
    MmsValue_setElement(pair, 1, MmsValue_newFloat(1.0f));
    // Three 32-bit integers must give an array of size 3 whose element type is a 32-bit integer.
    MmsValue* array = MmsValue_createEmptyArray(3);
    for (int i = 0; i < 3; ++i) MmsValue_setElement(array, i, MmsValue_newIntegerFromInt32(i));
    TypeSpecification arrayType = leaf(MMS_ARRAY, 3);
    arrayType.elements.push_back(leaf(MMS_INTEGER, 32));
    TypeSpecification doubleFloat = leaf(MMS_FLOAT, 64);
    doubleFloat.exponentWidth = 11;

    // The expected string sizes differ by kind: a one-character visible string is expected at
    // -255, and a 300-character MMS string at -300.
    const std::vector<std::pair<MmsValue*, TypeSpecification>> cases{
        {MmsValue_newBoolean(false), leaf(MMS_BOOLEAN)},
        {MmsValue_newBitString(13), leaf(MMS_BIT_STRING, 13)},
        {MmsValue_newIntegerFromInt32(-5), leaf(MMS_INTEGER, 32)},
        {MmsValue_newIntegerFromInt64(1LL << 40), leaf(MMS_INTEGER, 64)},
        {MmsValue_newUnsignedFromUint32(4000000000U), leaf(MMS_UNSIGNED, 32)},
        {MmsValue_newFloat(1.5f), float32()},
        {MmsValue_newDouble(1.5), doubleFloat},
        {octets, leaf(MMS_OCTET_STRING, -64)},
        {MmsValue_newOctetString(8, 8), leaf(MMS_OCTET_STRING, 8)},
        {MmsValue_newVisibleString("x"), leaf(MMS_VISIBLE_STRING, -255)},
        {MmsValue_newMmsString(std::string(300, 'x').c_str()), leaf(MMS_STRING, -300)},
        {MmsValue_newUtcTime(0), leaf(MMS_UTC_TIME)},
        {MmsValue_newBinaryTime(false), leaf(MMS_BINARY_TIME, 6)},
        {pair, structure("", {leaf(MMS_BOOLEAN), float32()})},
        {array, arrayType},
    };
    // The index is printed on failure because the cases carry no names.
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(typeOf(cases[i].first), cases[i].second) << "case " << i;
}
