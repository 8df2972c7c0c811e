// Data codec and MMS PDUs: every type, hostile input, and the recorded conversation
// decoded and encoded again byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "iec61850/ber/ber.h"
#include "iec61850/mms/data_codec.h"
#include "iec61850/mms/mms_pdu.h"
#include "iec61850/mms/name_list.h"
#include "mms_value.h"
#include "tests/support/test_support.h"

namespace ber = relvaro::ber;
namespace mms = relvaro::mms;
using mms::MmsValuePtr;
using relvaro::test::fromHex;
using relvaro::test::recordedFrame;
using relvaro::test::toHex;

namespace {

// Checks the MMS layer. The data codec (encodeData and decodeData over ber TLVs) is tested for
// each MmsValue type, including odd but legal wire forms, malformed input and a nesting bound.
// Then come PDU envelopes, service bodies and the initiate exchange. The recorded conversation is
// pulled out of captured frames with mmsOf and initiateOf, decoded, and encoded again to the same
// octets. Values are built through the MmsValue_ functions and held in MmsValuePtr, and decodeHex
// turns hex into a value by decoding one TLV and then its data.
std::string hexOf(const MmsValue& value) {
    ber::Writer w;
    mms::encodeData(w, value);
    return toHex(w.take());
}

MmsValuePtr decodeHex(const std::string& hex) {
    // bytes must outlive the TLV's views while decodeData reads them, which is why both are kept
    // in this one scope. A hex string that gives no TLV, and data that decodeData refuses, both
    // come back as null.
    const auto bytes = fromHex(hex);
    const auto tlv = ber::decodeSingle(bytes);
    if (!tlv) return nullptr;
    return mms::decodeData(*tlv);
}

// The MMS PDU inside a recorded data frame: TPKT, COTP DT, session give-tokens and data
// transfer, then presentation fully-encoded-data { PDV-list { context 3, single-ASN1-type } }.
ber::Bytes mmsOf(const std::vector<std::uint8_t>& frame) {
    // 4 TPKT octets, 3 COTP DT octets and 4 session octets (GIVE TOKENS and DATA TRANSFER, two
    // octets each). This is the fixed prefix only when the SPDUs carry no parameters.
    constexpr std::size_t kHeaders = 4 + 3 + 4;
    if (frame.size() < kHeaders) return {};
    const auto userData = ber::decodeSingle(std::span(frame).subspan(kHeaders));
    // Anything other than fully-encoded-data (0x61) gives empty bytes, which decodePdu then
    // refuses.
    if (!userData || !userData->is(0x61)) return {};
    const auto pdvList = ber::decodeSingle(userData->content);
    if (!pdvList) return {};
    ber::Reader reader(pdvList->content);
    ber::Tlv context, single;
    // The first PDV element, the context identifier, is passed over. The second must be
    // single-ASN1-type [0], so an octet-aligned frame gives empty bytes.
    if (!reader.next(context) || !reader.next(single) || !single.is(0xA0)) return {};
    return {single.content.begin(), single.content.end()};
}

// The initiate PDU that closes the association frames (it is their innermost, last element).
ber::Bytes initiateOf(const std::vector<std::uint8_t>& frame, std::uint8_t tag) {
    // Returns the frame from the first octet equal to tag at which decodeSingle succeeds, through
    // to the end. An earlier octet that equals tag and also parses would be chosen instead.
    for (std::size_t i = 0; i < frame.size(); ++i) {
        if (frame[i] != tag) continue;
        if (ber::decodeSingle(std::span(frame).subspan(i)))
            return {frame.begin() + static_cast<std::ptrdiff_t>(i), frame.end()};
    }
    return {};
}

// --- Data ---------------------------------------------------------------------------------

MmsValue* bits(int size, std::vector<int> set) {
    MmsValue* v = MmsValue_newBitString(size);
    // Bit 0 is the first bit on the wire, the top bit of the first octet. For example, 13 bits
    // with {0, 12} set encode as 03 80 08: 3 unused bits, then 0x80, then 0x80 >> 4 = 0x08.
    for (int bit : set) MmsValue_setBitStringBit(v, bit, true);
    return v;
}

MmsValue* structure(std::vector<MmsValue*> elements, bool array = false) {
    MmsValue* v = array ? MmsValue_createEmptyArray(static_cast<int>(elements.size()))
                        : MmsValue_createEmptyStructure(static_cast<int>(elements.size()));
    // Each element goes to the index it has in the vector, so the encoded order follows the
    // argument order.
    for (std::size_t i = 0; i < elements.size(); ++i) MmsValue_setElement(v, static_cast<int>(i), elements[i]);
    return v;
}

MmsValue* octets(std::vector<std::uint8_t> content) {
    MmsValue* v = MmsValue_newOctetString(0, 0);
    MmsValue_setOctetString(v, content.data(), static_cast<int>(content.size()));
    return v;
}

// Each value must encode to the exact hex and decode back to an equal value. For example,
// 5000000000 needs the five content octets 01 2a 05 f2 00, and the unsigned 4294967295 gets a
// leading 00 so it does not read as negative. Floats put the exponent width first: 08 for IEEE
// single, 0b (11) for double.
TEST(DataCodec, EncodesEveryBuiltValueAndDecodesItBack) {
    const struct {
        const char* what;
        std::function<MmsValue*()> make;
        const char* hex;
    } cases[] = {
        {"boolean false", [] { return MmsValue_newBoolean(false); }, "830100"},
        {"boolean true", [] { return MmsValue_newBoolean(true); }, "8301ff"},
        {"bit string 13 bits",
         [] {
             return bits(13, {0, 12});
         },
         "8403038008"},
        {"bit string 8 bits", [] { return bits(8, {7}); }, "84020001"},
        {"bit string empty", [] { return bits(0, {}); }, "840100"},
        {"integer -5", [] { return MmsValue_newIntegerFromInt32(-5); }, "8501fb"},
        {"integer 2^32+", [] { return MmsValue_newIntegerFromInt64(5000000000); }, "8505012a05f200"},
        {"unsigned max32", [] { return MmsValue_newUnsignedFromUint32(4294967295u); }, "860500ffffffff"},
        {"float 1.5", [] { return MmsValue_newFloat(1.5f); }, "8705083fc00000"},
        {"double 1.5", [] { return MmsValue_newDouble(1.5); }, "87090b3ff8000000000000"},
        {"octet string",
         [] {
             return octets({0x01, 0xFF});
         },
         "890201ff"},
        {"visible string", [] { return MmsValue_newVisibleString("abc"); }, "8a03616263"},
        {"visible string empty", [] { return MmsValue_newVisibleString(""); }, "8a00"},
        {"binary time of day", [] { return MmsValue_newBinaryTime(true); }, "8c0400000000"},
        {"binary time with date", [] { return MmsValue_newBinaryTime(false); }, "8c06000000000000"},
        {"mms string UTF-8", [] { return MmsValue_newMmsString("\xe4\xb8\xad\xe6\x96\x87"); }, "9006e4b8ade69687"},
        {"utc time", [] { return MmsValue_newUtcTimeByMsTime(1797387160500ull); }, "91086b21f39880000000"},
        {"structure",
         [] {
             return structure({MmsValue_newBoolean(true), structure({MmsValue_newIntegerFromInt32(1)}, true)});
         },
         "a2088301ffa103850101"},
        {"empty array", [] { return structure({}, true); }, "a100"},
    };
    for (const auto& c : cases) {
        MmsValuePtr value(c.make());
        EXPECT_EQ(hexOf(*value), c.hex) << c.what;
        // The decode direction starts from the expected hex, not from hexOf's output, so an
        // encoder fault cannot hide a decoder fault.
        MmsValuePtr decoded = decodeHex(c.hex);
        ASSERT_TRUE(decoded) << c.what;
        EXPECT_TRUE(MmsValue_equals(value.get(), decoded.get())) << c.what;
    }
}

// Wire forms that the encoder would not choose itself, such as an unsigned ff without its 00
// octet, must decode to the listed type. All but the boolean must encode back to the same octets,
// also after MmsValue_clone, so the decoded value keeps its wire form.
TEST(DataCodec, DecodesEveryTagAndEncodesTheSameBytes) {
    const struct {
        const char* hex;
        MmsType type;
    } cases[] = {
        {"830101", MMS_BOOLEAN},  // any non-zero octet is true ...
        {"84020780", MMS_BIT_STRING},
        {"850400bc614e", MMS_INTEGER},
        {"8501ff", MMS_INTEGER},
        {"8601ff", MMS_UNSIGNED},  // an unsigned sent without its 00 octet
        {"860100", MMS_UNSIGNED},
        {"870508bf517a8d", MMS_FLOAT},
        {"89020102", MMS_OCTET_STRING},
        {"8900", MMS_OCTET_STRING},
        {"8a0c52656c7661726f2074657374", MMS_VISIBLE_STRING},
        {"8b0f32303236313231363032313234305a", MMS_GENERALIZED_TIME},
        {"8c0401020304", MMS_BINARY_TIME},
        {"8c06010203040506", MMS_BINARY_TIME},
        {"8d021234", MMS_BCD},
        {"8e0205a0", MMS_BIT_STRING},  // booleanArray
        {"8f0528ca220201", MMS_OBJ_ID},
        {"9000", MMS_STRING},
        {"91086b21f398b1a9fba0", MMS_UTC_TIME},
        {"a218a207870508bf517a8d8403030000"
         "91086b21f398b1a9fba0",
         MMS_STRUCTURE},
        {"a1068301008301ff", MMS_ARRAY},
    };
    for (const auto& c : cases) {
        MmsValuePtr value = decodeHex(c.hex);
        ASSERT_TRUE(value) << c.hex;
        EXPECT_EQ(MmsValue_getType(value.get()), c.type) << c.hex;
        if (std::string(c.hex) == "830101") {
            EXPECT_TRUE(MmsValue_getBoolean(value.get()));
            continue;  // ... and goes back as FF
        }
        EXPECT_EQ(hexOf(*value), c.hex);
        MmsValuePtr copy(MmsValue_clone(value.get()));
        EXPECT_TRUE(MmsValue_equals(value.get(), copy.get())) << c.hex;
        EXPECT_EQ(hexOf(*copy), c.hex);
    }
}

TEST(DataCodec, DecodedValuesReadAsExpected) {
    MmsValuePtr quality = decodeHex("8403030000");
    EXPECT_EQ(MmsValue_getBitStringSize(quality.get()), 13);
    // A 13-bit quality with no bits set reads as 0.
    EXPECT_EQ(MmsValue_getBitStringAsInteger(quality.get()), 0u);

    MmsValuePtr flags = decodeHex("84020640");  // two bits: first clear, second set
    EXPECT_EQ(MmsValue_getBitStringSize(flags.get()), 2);
    // The second bit set reads as 2, so bit i of the string is bit i of the integer, counted from
    // the first bit on the wire.
    EXPECT_EQ(MmsValue_getBitStringAsInteger(flags.get()), 2u);

    MmsValuePtr f = decodeHex("870508bf517a8d");
    EXPECT_EQ(MmsValue_getFloatExponentWidth(f.get()), 8);
    EXPECT_NEAR(MmsValue_toFloat(f.get()), -0.818276f, 1e-6);

    MmsValuePtr t = decodeHex("91086b21f398b1a9fba0");
    EXPECT_EQ(MmsValue_toUnixTimestamp(t.get()), 1797387160u);  // 2026-12-16 02:12:40 UTC
    // getUtcTimeInMs keeps the part below one second that toUnixTimestamp drops.
    EXPECT_EQ(MmsValue_getUtcTimeInMs(t.get()), 1797387160693u);

    // Integers from the wire have room for any 64-bit write.
    for (const char* hex : {"850101", "860100", "85020080", "8501ff"}) {
        MmsValuePtr v = decodeHex(hex);
        // The integer part must have room for at least 8 octets even when the wire gave one, so
        // that setInt64 of 5000000000, which needs 5 octets, is stored and read back whole.
        EXPECT_GE(Asn1PrimitiveValue_getMaxSize(MmsValue_getIntegerPart(v.get())), 8) << hex;
        MmsValue_setInt64(v.get(), 5000000000);
        EXPECT_EQ(MmsValue_toInt64(v.get()), 5000000000) << hex;
    }
    MmsValuePtr padded = decodeHex("8502000a");  // non-minimal encoding still equals 10
    MmsValuePtr ten(MmsValue_newIntegerFromInt32(10));
    EXPECT_TRUE(MmsValue_equals(padded.get(), ten.get()));
    // A five-octet integer does not fit an int32, and toInt32 gives 0 rather than a truncated
    // value. toUint32 likewise gives 0 for six octets, but five octets with a leading 00 still
    // give the full 32-bit maximum.
    EXPECT_EQ(MmsValue_toInt32(decodeHex("8505ff80000000").get()), 0);  // 5 octets
    EXPECT_EQ(MmsValue_toUint32(decodeHex("860500ffffffff").get()), 4294967295u);
    EXPECT_EQ(MmsValue_toUint32(decodeHex("8606000100000000").get()), 0u);  // 6 octets
}

TEST(DataCodec, RefusesMalformedData) {
    const struct {
        const char* what;
        const char* hex;
    } cases[] = {
        {"float of 4 octets", "870408000000"},
        {"float of 6 octets", "8706080000000000"},
        {"float of 8 octets", "87080b00000000000000"},
        {"float of 10 octets", "870a0b000000000000000000"},
        {"float empty", "8700"},
        {"utc time of 7 octets", "910700000000000000"},
        {"utc time of 9 octets", "9109000000000000000000"},
        {"binary time of 5 octets", "8c050000000000"},
        {"bit string without unused octet", "8400"},
        {"bit string unused 8", "84020800"},
        {"bit string unused bits but no octet", "840103"},
        {"boolean of 2 octets", "83020000"},
        {"boolean empty", "8300"},
        {"integer empty", "8500"},
        {"unsigned empty", "8600"},
        {"integer of 17 octets",
         "8511"
         "0100000000000000000000000000000000"},
        {"tag [0]", "800100"},
        {"tag [8]", "880100"},
        {"tag [18]", "920100"},
        {"universal integer", "020105"},
        {"constructed boolean", "a303010100"},
        {"primitive structure", "820100"},
        {"structure with bad element", "a2038701ff"},
        {"structure with lying inner length", "a2038305ff"},
        {"array with unknown element", "a103880100"},
    };
    for (const auto& c : cases) EXPECT_FALSE(decodeHex(c.hex)) << c.what;
}

ber::Bytes nested(int levels) {
    // Wraps one boolean in levels structures, each length written by appendLength. At 10000 levels
    // the outer lengths are multi-octet, yet the BER layer still parses the whole, so only
    // decodeData's depth limit refuses it.
    ber::Bytes bytes = fromHex("830100");
    for (int i = 0; i < levels; ++i) {
        ber::Bytes outer{0xA2};
        ber::appendLength(outer, bytes.size());
        outer.insert(outer.end(), bytes.begin(), bytes.end());
        bytes.swap(outer);
    }
    return bytes;
}

TEST(DataCodec, NestingIsBounded) {
    for (int levels : {mms::kMaxDataDepth, mms::kMaxDataDepth + 1, 10000}) {
        const auto bytes = nested(levels);
        const auto tlv = ber::decodeSingle(bytes);
        ASSERT_TRUE(tlv);
        MmsValuePtr value = mms::decodeData(*tlv);
        // Exactly kMaxDataDepth structure levels around the boolean are accepted, and one more is
        // refused.
        EXPECT_EQ(value != nullptr, levels <= mms::kMaxDataDepth) << levels;
    }
}

// --- PDU envelope, errors, reject ---------------------------------------------------------

TEST(MmsPdu, ConfirmedErrorRoundTrip) {
    const auto bytes = mms::encodeConfirmedError(7, {7, 2});  // access / object-non-existent
    EXPECT_EQ(toHex(bytes), "a20a800107a205a003870102");
    const auto pdu = mms::decodePdu(bytes);
    ASSERT_TRUE(pdu);
    EXPECT_EQ(pdu->type, mms::PduType::ConfirmedError);
    EXPECT_EQ(pdu->invokeId, 7u);
    EXPECT_EQ(pdu->error.errorClass, 7);
    EXPECT_EQ(pdu->error.errorCode, 2);

    // With modifierPosition, additionalCode and additionalDescription around it.
    const char* rich = "a217800500ffffffff810100a20ba003850101810105820141";
    // The full error PDU followed by two zero octets is refused, so decodePdu requires the element
    // to end the input.
    EXPECT_FALSE(mms::decodePdu(fromHex(std::string(rich) + "0000")));  // trailing octets
    const auto ok = mms::decodePdu(fromHex(rich));
    ASSERT_TRUE(ok);
    // The invokeID 00 ff ff ff ff uses its leading 00 to stay positive, and 2^32-1 still fits the
    // 32-bit id.
    EXPECT_EQ(ok->invokeId, 0xFFFFFFFFu);
    EXPECT_EQ(ok->error.errorClass, 5);
    EXPECT_EQ(ok->error.errorCode, 1);
}

TEST(MmsPdu, RejectRoundTrip) {
    const struct {
        std::optional<std::uint32_t> id;
        int rejectClass, reason;
        const char* hex;
    } cases[] = {
        {5u, 1, 1, "a406800105810101"},
        {std::nullopt, 5, 0, "a403850100"},
        {300u, 2, 3, "a4078002012c820103"},
    };
    for (const auto& c : cases) {
        // Without an original id the reject holds only its reason element. The reason's context
        // tag is the reject class (class 1 gives [1], 5 gives [5], 2 gives [2]), and id 300 needs
        // the two octets 01 2c.
        const auto bytes = mms::encodeReject(c.id, c.rejectClass, c.reason);
        EXPECT_EQ(toHex(bytes), c.hex);
        const auto pdu = mms::decodePdu(bytes);
        ASSERT_TRUE(pdu) << c.hex;
        EXPECT_EQ(pdu->type, mms::PduType::Reject);
        EXPECT_EQ(pdu->reject.originalInvokeId, c.id);
        EXPECT_EQ(pdu->reject.rejectClass, c.rejectClass);
        EXPECT_EQ(pdu->reject.reason, c.reason);
    }
}

TEST(MmsPdu, ConcludeAndOtherKinds) {
    EXPECT_EQ(toHex(mms::encodeConcludeRequest()), "8b00");
    EXPECT_EQ(toHex(mms::encodeConcludeResponse()), "8c00");
    const struct {
        const char* hex;
        mms::PduType type;
    } cases[] = {
        {"8b00", mms::PduType::ConcludeRequest},       {"8c00", mms::PduType::ConcludeResponse},
        {"aa00", mms::PduType::InitiateError},         {"a5020500", mms::PduType::Other},  // cancel-request
        {"a305a003800101", mms::PduType::Unconfirmed},
    };
    for (const auto& c : cases) {
        const auto pdu = mms::decodePdu(fromHex(c.hex));
        ASSERT_TRUE(pdu) << c.hex;
        EXPECT_EQ(pdu->type, c.type) << c.hex;
    }
}

TEST(MmsPdu, RefusesMalformedEnvelopes) {
    // A negative invokeID and one of 2^32 are refused, while 2^32-1 in ConfirmedErrorRoundTrip
    // passes, so ids are unsigned 32-bit.
    const char* cases[] = {
        "",                            // nothing
        "a100",                        // no invokeID
        "a1030201ff",                  // negative invokeID
        "a10b02050100000000a4020000",  // invokeID of 2^32
        "a103020101",                  // no service
        "a1050201010400",              // universal service element
        "a1050201",                    // cut short
        "a103020101ff",                // trailing octet
        "a203800101",                  // confirmed error without serviceError
        "a407800101a2020000",          // reject: only the original id
        "3003020101",                  // not an MMS PDU
        "0201",                        // truncated
    };
    for (const char* hex : cases) EXPECT_FALSE(mms::decodePdu(fromHex(hex))) << hex;
}

// Decodes a service body given in hex; the element's views stay valid during the call.
template <class Decode>
auto decodeBody(const char* hex, Decode decode) {
    // bytes is freed when this returns, so whatever decode returns must hold its own data, not
    // views into bytes.
    const auto bytes = fromHex(hex);
    return decode(*ber::decodeSingle(bytes));
}

TEST(MmsPdu, ServiceBodiesRefuseMalformedContent) {
    // Read responses.
    EXPECT_FALSE(decodeBody("a400", mms::decodeReadResponse));                  // no listOfAccessResult
    EXPECT_FALSE(decodeBody("a405a1038701ff", mms::decodeReadResponse));        // bad float
    EXPECT_FALSE(decodeBody("a408a1068a8480000000", mms::decodeReadResponse));  // a 2^31 length
    EXPECT_FALSE(decodeBody("a404a1028000", mms::decodeReadResponse));          // empty failure code
    EXPECT_FALSE(decodeBody("a102a000", mms::decodeReadResponse));              // not a read
    // Failure code 99 (0x63) is not refused but maps to DATA_ACCESS_ERROR_UNKNOWN.
    const auto unknownCode = decodeBody("a405a103800163", mms::decodeReadResponse);
    ASSERT_TRUE(unknownCode);
    EXPECT_EQ(MmsValue_getDataAccessError((*unknownCode)[0].get()), DATA_ACCESS_ERROR_UNKNOWN);
    // Name lists.
    EXPECT_FALSE(decodeBody("a103810100", mms::decodeGetNameListResponse));        // no listOfIdentifier
    EXPECT_FALSE(decodeBody("a104a0020400", mms::decodeGetNameListResponse));      // not an Identifier
    EXPECT_FALSE(decodeBody("a106a000810200ff", mms::decodeGetNameListResponse));  // moreFollows of 2 octets
    EXPECT_FALSE(decodeBody("a105a003800109", mms::decodeGetNameListRequest));     // no objectScope
    // Writes: as many values as names.
    EXPECT_TRUE(decodeBody("a518a011300fa00da10b1a03646f6d1a046974656da003830100", mms::decodeWriteRequest));
    EXPECT_FALSE(decodeBody("a515a011300fa00da10b1a03646f6d1a046974656da000", mms::decodeWriteRequest));
    EXPECT_FALSE(decodeBody("a5028200", mms::decodeWriteResponse));    // neither failure nor success
    EXPECT_FALSE(decodeBody("a404a102a100", mms::decodeReadRequest));  // a named variable list
}

TEST(MmsPdu, ReadResponseCarriesDataAccessErrors) {
    MmsValuePtr error(MmsValue_newDataAccessError(DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED));
    MmsValuePtr value(MmsValue_newIntegerFromInt32(1));
    // The error and the value go out in list order, the error as its [0] failure code and the
    // integer as data.
    const auto bytes = mms::encodeReadResponse(9, {error.get(), value.get()});
    EXPECT_EQ(toHex(bytes), "a10d020109a408a106800103850101");
    const auto pdu = mms::decodePdu(bytes);
    ASSERT_TRUE(pdu);
    const auto results = mms::decodeReadResponse(pdu->serviceElement);
    ASSERT_TRUE(results && results->size() == 2);
    EXPECT_TRUE(MmsValue_equals((*results)[0].get(), error.get()));
    EXPECT_TRUE(MmsValue_equals((*results)[1].get(), value.get()));
}

TEST(MmsPdu, InitiateOptionalFieldsLeftOut) {
    mms::InitiateParams params;
    params.localDetail = 0;
    params.dataStructureNestingLevel = 0;
    // A zero localDetail and a zero nesting level are left out of the encoding, and both decode
    // back as 0.
    const auto bytes = mms::encodeInitiateRequest(params);
    EXPECT_EQ(toHex(bytes),
              "a81e810105820105a4168001018103"
              "05f100820c03ee1c00000408000079ef18");
    const auto decoded = mms::decodeInitiateRequest(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->localDetail, 0);
    EXPECT_EQ(decoded->dataStructureNestingLevel, 0);
    EXPECT_FALSE(mms::decodeInitiateResponse(bytes));                           // a request is not a response
    EXPECT_FALSE(mms::decodeInitiateRequest(fromHex("a808810105820105a400")));  // empty detail
}

// --- the recorded conversation --------------------------------------------------------------

TEST(RecordedSession, InitiateExchange) {
    const auto request = initiateOf(recordedFrame("session", 8), 0xA8);
    ASSERT_FALSE(request.empty());
    // The recorded request equals the encoding of default InitiateParams, so the defaults are
    // localDetail 65000 and nesting level 10, as checked below.
    EXPECT_EQ(toHex(mms::encodeInitiateRequest(mms::InitiateParams{})), toHex(request));
    const auto proposed = mms::decodeInitiateRequest(request);
    ASSERT_TRUE(proposed);
    EXPECT_EQ(proposed->localDetail, 65000);
    EXPECT_EQ(proposed->dataStructureNestingLevel, 10);

    const auto response = initiateOf(recordedFrame("session", 9), 0xA9);
    const auto accepted = mms::decodeInitiateResponse(response);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->localDetail, 65000);
    EXPECT_EQ(accepted->maxServOutstandingCalling, 5);
    EXPECT_EQ(accepted->maxServOutstandingCalled, 5);
    EXPECT_EQ(accepted->dataStructureNestingLevel, 10);
    EXPECT_EQ(accepted->versionNumber, 1);
    EXPECT_EQ(toHex(accepted->parameterCbb), "05f100");
    EXPECT_EQ(toHex(accepted->servicesSupported), "03ee1c000000000000000118");
    // Re-encoding the decoded response, including its raw parameterCbb and servicesSupported
    // strings, must give the recorded octets.
    EXPECT_EQ(toHex(mms::encodeInitiateResponse(*accepted)), toHex(response));

    // The continuation recording proposes a smaller localDetail, 1000.
    const auto small = mms::decodeInitiateRequest(initiateOf(recordedFrame("continuation", 8), 0xA8));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->localDetail, 1000);
}

// One recorded GetNameList exchange: the request frame, whose response is the next frame, the
// fields the request must carry, and the expected count, first and last names and moreFollows of
// the answer.
struct NameListCase {
    int requestFrame;
    std::uint32_t invokeId;
    int objectClass;
    std::optional<std::string> domain;
    std::optional<std::string> continueAfter;
    std::size_t count;
    std::string first, last;
    bool moreFollows;
};

// Both the request and the response must decode to the expected fields and encode again from their
// decoded forms to the recorded octets. The first and last names are compared only for a list that
// is not empty.
void checkNameListExchange(const std::string& file, const NameListCase& c) {
    SCOPED_TRACE(file + " frame " + std::to_string(c.requestFrame));
    const auto requestBytes = mmsOf(recordedFrame(file, c.requestFrame));
    const auto request = mms::decodePdu(requestBytes);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->type, mms::PduType::ConfirmedRequest);
    EXPECT_EQ(request->invokeId, c.invokeId);
    ASSERT_EQ(request->service, mms::Service::GetNameList);
    const auto asked = mms::decodeGetNameListRequest(request->serviceElement);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->objectClass, c.objectClass);
    EXPECT_EQ(asked->domainId, c.domain);
    EXPECT_EQ(asked->continueAfter, c.continueAfter);
    EXPECT_EQ(toHex(mms::encodeGetNameListRequest(c.invokeId, *asked)), toHex(requestBytes));

    const auto responseBytes = mmsOf(recordedFrame(file, c.requestFrame + 1));
    const auto response = mms::decodePdu(responseBytes);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->type, mms::PduType::ConfirmedResponse);
    EXPECT_EQ(response->invokeId, c.invokeId);
    const auto names = mms::decodeGetNameListResponse(response->serviceElement);
    ASSERT_TRUE(names);
    ASSERT_EQ(names->identifiers.size(), c.count);
    if (c.count > 0) {
        EXPECT_EQ(names->identifiers.front(), c.first);
        EXPECT_EQ(names->identifiers.back(), c.last);
    }
    EXPECT_EQ(names->moreFollows, c.moreFollows);
    EXPECT_EQ(toHex(mms::encodeGetNameListResponse(c.invokeId, *names)), toHex(responseBytes));
}

TEST(RecordedSession, NameLists) {
    // Frame 10 lists domains. Frame 12 lists all 304 named variables of the one domain in a single
    // answer.
    checkNameListExchange("session", {10, 1, mms::kDomain, std::nullopt, std::nullopt, 1, "simpleIOGenericIO",
                                      "simpleIOGenericIO", false});
    checkNameListExchange("session", {12, 2, mms::kNamedVariable, "simpleIOGenericIO", std::nullopt, 304, "GGIO1",
                                      "LPHD1$ST$Proxy$t", false});
}

TEST(RecordedContinuation, NameListInPieces) {
    const std::string domain = "simpleIOGenericIO";
    const struct {
        std::size_t count;
        const char* last;
    } pieces[] = {
        {39, "GGIO1$CO$SPCSO3$Oper$origin"},         {46, "GGIO1$ST$Health"},
        {48, "LLN0$BR$EventsBRCBPreConf01$ConfRev"}, {30, "LLN0$BR$Measurements01$ConfRev"},
        {31, "LLN0$BR$Measurements03$DatSet"},       {37, "LLN0$RP$EventsIndexed02"},
        {30, "LLN0$RP$EventsRCBPreConf01$OptFlds"},  {43, "LPHD1$ST$Proxy$t"},
    };
    std::optional<std::string> continueAfter;
    std::size_t total = 0;
    for (std::size_t i = 0; i < std::size(pieces); ++i) {
        const bool last = i + 1 == std::size(pieces);
        // The first name of a piece is checked by the previous piece's continueAfter.
        const auto frame = static_cast<int>(10 + 2 * i);
        // The response is decoded here only to get its first name, since the table gives only each
        // piece's count and last name.
        const auto names = mms::decodeGetNameListResponse(
            mms::decodePdu(mmsOf(recordedFrame("continuation", frame + 1)))->serviceElement);
        ASSERT_TRUE(names && !names->identifiers.empty());
        checkNameListExchange("continuation",
                              {frame, static_cast<std::uint32_t>(i + 1), mms::kNamedVariable, domain, continueAfter,
                               pieces[i].count, names->identifiers.front(), pieces[i].last, !last});
        // Each piece's last name is what the next request must continue after.
        continueAfter = pieces[i].last;
        total += pieces[i].count;
    }
    // The eight pieces add up to 304, the same count the session got in one answer.
    EXPECT_EQ(total, 304u);
    // Frame 26 asks for journals and gets an empty list without moreFollows.
    checkNameListExchange("continuation", {26, 9, mms::kJournal, domain, std::nullopt, 0, "", "", false});
}

// The directory's decoder appends each piece in place: the pieces of the continued list add up
// to the whole list of the session, name for name, and a malformed answer adds nothing.
TEST(RecordedContinuation, PiecesAppendToTheWholeList) {
    const auto whole =
        mms::decodeGetNameListResponse(mms::decodePdu(mmsOf(recordedFrame("session", 13)))->serviceElement);
    ASSERT_TRUE(whole);
    mms::NameList names;
    bool more = true;
    // Walks the response frames 11, 13, and so on while more stays true, with 25 the last frame
    // allowed. appendGetNameListResponse sets more from each answer.
    for (int frame = 11; more; frame += 2) {
        ASSERT_LE(frame, 25);
        const auto bytes = mmsOf(recordedFrame("continuation", frame));
        const auto pdu = mms::decodePdu(bytes);
        ASSERT_TRUE(pdu && mms::appendGetNameListResponse(pdu->serviceElement, names, more));
    }
    EXPECT_EQ(names.toStrings(), whole->identifiers);
    // The first three bodies are ones that decodeGetNameListResponse also refuses. Each must fail
    // and leave names exactly as it was, so no partial piece stays appended.
    for (const char* malformed : {"a103810100", "a104a0020400", "a106a000810200ff", "a109a0071a034c4e300400"}) {
        SCOPED_TRACE(malformed);
        more = false;
        EXPECT_FALSE(decodeBody(
            malformed, [&](const ber::Tlv& body) { return mms::appendGetNameListResponse(body, names, more); }));
        EXPECT_EQ(names.toStrings(), whole->identifiers);
    }
}

TEST(RecordedSession, Reads) {
    const struct {
        int frame;
        std::uint32_t invokeId;
        const char* item;
        MmsType type;
        std::function<void(const MmsValue*)> check;
    } cases[] = {
        {14, 3, "GGIO1$ST$SPCSO1$stVal", MMS_BOOLEAN, [](const MmsValue* v) { EXPECT_FALSE(MmsValue_getBoolean(v)); }},
        {16, 4, "GGIO1$MX$AnIn1$mag$f", MMS_FLOAT,
         [](const MmsValue* v) {
             EXPECT_EQ(MmsValue_getFloatExponentWidth(v), 8);
             EXPECT_NEAR(MmsValue_toFloat(v), -0.818276f, 1e-6);
         }},
        {18, 5, "GGIO1$MX$AnIn1$q", MMS_BIT_STRING,
         [](const MmsValue* v) {
             EXPECT_EQ(MmsValue_getBitStringSize(v), 13);
             EXPECT_EQ(MmsValue_getBitStringAsInteger(v), 0u);
         }},
        {20, 6, "GGIO1$MX$AnIn1$t", MMS_UTC_TIME,
         [](const MmsValue* v) { EXPECT_EQ(MmsValue_getUtcTimeInMs(v), 1797387160693u); }},
        {22, 7, "GGIO1$DC$NamPlt$vendor", MMS_VISIBLE_STRING,
         [](const MmsValue* v) { EXPECT_STREQ(MmsValue_toString(v), ""); }},
        {24, 8, "GGIO1$CF$SPCSO1$ctlModel", MMS_INTEGER, [](const MmsValue* v) { EXPECT_EQ(MmsValue_toInt32(v), 1); }},
        {26, 9, "GGIO1$MX$AnIn1", MMS_STRUCTURE,
         [](const MmsValue* v) {
             // getArraySize counts structure elements too: the structure's three elements are mag,
             // q and t.
             ASSERT_EQ(MmsValue_getArraySize(v), 3);
             const MmsValue* mag = MmsValue_getElement(v, 0);
             EXPECT_EQ(MmsValue_getType(mag), MMS_STRUCTURE);
             EXPECT_EQ(MmsValue_getType(MmsValue_getElement(mag, 0)), MMS_FLOAT);
             EXPECT_EQ(MmsValue_getType(MmsValue_getElement(v, 1)), MMS_BIT_STRING);
             EXPECT_EQ(MmsValue_toUnixTimestamp(MmsValue_getElement(v, 2)), 1797387160u);
         }},
        {28, 10, "GGIO1$ST$Nope$stVal", MMS_DATA_ACCESS_ERROR,
         [](const MmsValue* v) { EXPECT_EQ(MmsValue_getDataAccessError(v), DATA_ACCESS_ERROR_OBJECT_NONE_EXISTENT); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("frame " + std::to_string(c.frame));
        const auto requestBytes = mmsOf(recordedFrame("session", c.frame));
        const auto request = mms::decodePdu(requestBytes);
        ASSERT_TRUE(request);
        ASSERT_EQ(request->service, mms::Service::Read);
        EXPECT_EQ(request->invokeId, c.invokeId);
        const auto read = mms::decodeReadRequest(request->serviceElement);
        ASSERT_TRUE(read && read->variables.size() == 1);
        EXPECT_EQ(read->variables[0].domainId, "simpleIOGenericIO");
        EXPECT_EQ(read->variables[0].itemId, c.item);
        // No recorded read asks for the variable specification in the result.
        EXPECT_FALSE(read->specificationWithResult);
        // The request is encoded again from its own invoke id and decoded variable, and must match
        // the recording.
        EXPECT_EQ(toHex(mms::encodeReadRequest(c.invokeId, *read)), toHex(requestBytes));

        const auto responseBytes = mmsOf(recordedFrame("session", c.frame + 1));
        const auto response = mms::decodePdu(responseBytes);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->invokeId, c.invokeId);
        ASSERT_EQ(response->service, mms::Service::Read);
        const auto results = mms::decodeReadResponse(response->serviceElement);
        ASSERT_TRUE(results && results->size() == 1);
        const MmsValue* value = (*results)[0].get();
        ASSERT_EQ(MmsValue_getType(value), c.type);
        c.check(value);
        // The response is rebuilt from its single decoded value alone.
        EXPECT_EQ(toHex(mms::encodeReadResponse(c.invokeId, {value})), toHex(responseBytes));
    }
}

TEST(RecordedSession, Writes) {
    const struct {
        int frame;
        std::uint32_t invokeId;
        const char* item;
        MmsType type;
        bool success;
        MmsDataAccessError error;
    } cases[] = {
        {30, 11, "GGIO1$DC$NamPlt$vendor", MMS_VISIBLE_STRING, true, DATA_ACCESS_ERROR_SUCCESS},
        {32, 12, "GGIO1$CF$SPCSO1$ctlModel", MMS_INTEGER, false, DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("frame " + std::to_string(c.frame));
        const auto requestBytes = mmsOf(recordedFrame("session", c.frame));
        const auto request = mms::decodePdu(requestBytes);
        ASSERT_TRUE(request);
        ASSERT_EQ(request->service, mms::Service::Write);
        const auto write = mms::decodeWriteRequest(request->serviceElement);
        ASSERT_TRUE(write && write->variables.size() == 1 && write->values.size() == 1);
        EXPECT_EQ(write->variables[0].itemId, c.item);
        ASSERT_EQ(MmsValue_getType(write->values[0].get()), c.type);
        // Re-encoding uses the request's invoke id, the decoded names and the one decoded value.
        EXPECT_EQ(toHex(mms::encodeWriteRequest(c.invokeId, write->variables, {write->values[0].get()})),
                  toHex(requestBytes));

        const auto responseBytes = mmsOf(recordedFrame("session", c.frame + 1));
        const auto response = mms::decodePdu(responseBytes);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->invokeId, c.invokeId);
        const auto results = mms::decodeWriteResponse(response->serviceElement);
        ASSERT_TRUE(results && results->size() == 1);
        EXPECT_EQ((*results)[0].success, c.success);
        // The error code is compared only for a write that failed.
        if (!c.success) {
            EXPECT_EQ((*results)[0].error, c.error);
        }
        EXPECT_EQ(toHex(mms::encodeWriteResponse(c.invokeId, *results)), toHex(responseBytes));
    }
    const auto text = mms::decodeWriteRequest(mms::decodePdu(mmsOf(recordedFrame("session", 30)))->serviceElement);
    // The two recorded writes carry a visible string and the integer 2, and the integer write is
    // the one refused with access denied.
    EXPECT_STREQ(MmsValue_toString(text->values[0].get()), "Relvaro test");
    const auto number = mms::decodeWriteRequest(mms::decodePdu(mmsOf(recordedFrame("session", 32)))->serviceElement);
    EXPECT_EQ(MmsValue_toInt32(number->values[0].get()), 2);
}

}  // namespace
