// The data phase: session GIVE TOKENS + DATA TRANSFER and presentation fully-encoded-data
// around MMS PDUs; the other SPDUs a peer may send; inputs that must be refused.
#include <gtest/gtest.h>

#include "iso/iso_stack.h"
#include "test_support.h"

namespace relvaro::iso {
namespace {

using test::fromHex;
using test::toHex;

// Whole recorded TCP payloads (the shared frame files keep only their first 32 bytes).
constexpr const char* kSession10 =
    "0300002402f0800100010061173015020103a010a00e020101a109a003800109a1028000";
constexpr const char* kSession11 =
    "0300003302f0800100010061263024020103a01fa11d020101a118a0131a1173696d706c65494f47656e65726963494f"
    "810100";
constexpr const char* kSession15 =
    "0300002002f0800100010061133011020103a00ca10a020103a405a103830100";
constexpr const char* kSession29 =
    "0300002002f0800100010061133011020103a00ca10a02010aa405a10380010a";
constexpr const char* kSession31 =
    "0300001d02f080010001006110300e020103a009a10702010ba5028100";
constexpr const char* kSession33 =
    "0300001e02f080010001006111300f020103a00aa10802010ca503800103";
constexpr const char* kContinuation10 =
    "0300003502f0800100010061283026020103a021a01f020101a11aa003800100a113811173696d706c65494f47656e65"
    "726963494f";
constexpr const char* kContinuation11 =
    "030003d902f08001000100618203ca308203c6020103a08203bfa18203bb020101a18203b4a08203b01a054747494f31"
    "1a084747494f312443461a0c4747494f31244346244d6f641a154747494f31244346244d6f642463746c4d6f64656c1a"
    "0f4747494f3124434624535043534f311a184747494f3124434624535043534f312463746c4d6f64656c1a0f4747494f"
    "3124434624535043534f321a184747494f3124434624535043534f322463746c4d6f64656c1a0f4747494f3124434624"
    "535043534f331a184747494f3124434624535043534f332463746c4d6f64656c1a0f4747494f3124434624535043534f"
    "341a184747494f3124434624535043534f342463746c4d6f64656c1a084747494f3124434f1a0f4747494f3124434f24"
    "535043534f311a144747494f3124434f24535043534f31244f7065721a1a4747494f3124434f24535043534f31244f70"
    "657224436865636b1a1b4747494f3124434f24535043534f31244f7065722463746c4e756d1a1b4747494f3124434f24"
    "535043534f31244f7065722463746c56616c1a1b4747494f3124434f24535043534f31244f706572246f726967696e1a"
    "214747494f3124434f24535043534f31244f706572246f726967696e246f724361741a234747494f3124434f24535043"
    "534f31244f706572246f726967696e246f724964656e741a164747494f3124434f24535043534f31244f70657224541a"
    "194747494f3124434f24535043534f31244f70657224546573741a0f4747494f3124434f24535043534f321a14474749"
    "4f3124434f24535043534f32244f7065721a1a4747494f3124434f24535043534f32244f70657224436865636b1a1b47"
    "47494f3124434f24535043534f32244f7065722463746c4e756d1a1b4747494f3124434f24535043534f32244f706572"
    "2463746c56616c1a1b4747494f3124434f24535043534f32244f706572246f726967696e1a214747494f3124434f2453"
    "5043534f32244f706572246f726967696e246f724361741a234747494f3124434f24535043534f32244f706572246f72"
    "6967696e246f724964656e741a164747494f3124434f24535043534f32244f70657224541a194747494f3124434f2453"
    "5043534f32244f70657224546573741a0f4747494f3124434f24535043534f331a144747494f3124434f24535043534f"
    "33244f7065721a1a4747494f3124434f24535043534f33244f70657224436865636b1a1b4747494f3124434f24535043"
    "534f33244f7065722463746c4e756d1a1b4747494f3124434f24535043534f33244f7065722463746c56616c1a1b4747"
    "494f3124434f24535043534f33244f706572246f726967696e";
constexpr const char* kContinuation27 =
    "0300002002f0800100010061133011020103a00ca10a020109a105a000810100";

const char* const kRecordedData[] = {kSession10, kSession11, kSession15, kSession29, kSession31,
                                     kSession33, kContinuation10, kContinuation11, kContinuation27};

Bytes tsduOf(const Bytes& frame) { return Bytes(frame.begin() + 7, frame.end()); }

// TPKTs -> framer -> COTP -> reassembler, as a receiver runs them.
std::optional<Bytes> receive(const std::vector<Bytes>& tpkts) {
    TpktFramer framer;
    CotpReassembler reassembler(1 << 20);
    for (const auto& tpkt : tpkts) framer.feed(tpkt);
    Bytes tpdu;
    while (framer.next(tpdu) == TpktFramer::Result::Frame) {
        const auto dt = decodeCotp(tpdu);
        if (!dt || !reassembler.add(*dt)) return std::nullopt;
        if (reassembler.complete()) return reassembler.take();
    }
    return std::nullopt;
}

TEST(IsoDataPhase, RecordedFrames) {
    for (const char* hex : kRecordedData) {
        const Bytes frame = fromHex(hex);
        SCOPED_TRACE(toHex(Bytes(frame.begin(), frame.begin() + 16)));
        const auto tsdu = receive({frame});
        ASSERT_TRUE(tsdu);
        const auto data = decodeUserData(*tsdu);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->kind, SpduKind::Data);
        EXPECT_EQ(data->contextId, 3u);
        ASSERT_FALSE(data->mmsPdu.empty());
        EXPECT_TRUE(data->mmsPdu[0] == 0xA0 || data->mmsPdu[0] == 0xA1);  // confirmed request / response
        // Sending the PDU again gives the recorded frame.
        EXPECT_EQ(toHex(encodeUserData(data->mmsPdu)), toHex(*tsdu));
        const auto tpkts = encodeDataTpkts(encodeUserData(data->mmsPdu), 8192);
        ASSERT_EQ(tpkts.size(), 1u);
        EXPECT_EQ(toHex(tpkts[0]), toHex(frame));
    }
}

TEST(IsoDataPhase, AcceptedShapes) {
    const struct {
        const char* name;
        const char* tsdu;
        const char* mms;
        std::uint32_t context;
    } cases[] = {
        {"GT + DT", "01 00 01 00 61 09 30 07 02 01 03 a0 02 a1 00", "a1 00", 3},
        {"DT alone", "01 00 61 09 30 07 02 01 03 a0 02 a1 00", "a1 00", 3},
        {"octet-aligned", "01 00 01 00 61 09 30 07 02 01 03 81 02 a1 00", "a1 00", 3},
        {"transfer syntax named", "01 00 01 00 61 0d 30 0b 06 02 51 01 02 01 03 a0 02 a1 00", "a1 00", 3},
        {"long-form lengths", "01 00 01 00 61 81 0e 30 82 00 0a 02 01 03 a0 83 00 00 02 a1 00", "a1 00", 3},
        {"GT with a token item, three-octet LI", "01 ff 00 03 10 01 00 01 00 61 09 30 07 02 01 03 a0 02 a1 00",
         "a1 00", 3},
        {"DT with an enclosure item", "01 00 01 03 19 01 03 61 09 30 07 02 01 03 a0 02 a1 00", "a1 00", 3},
        {"context 1", "01 00 01 00 61 09 30 07 02 01 01 a0 02 a1 00", "a1 00", 1},
        {"context 2^32-1", "01 00 01 00 61 0d 30 0b 02 05 00 ff ff ff ff a0 02 a1 00", "a1 00", 4294967295u},
        {"empty octet-aligned value", "01 00 01 00 61 07 30 05 02 01 03 81 00", "", 3},
    };
    for (const auto& c : cases) {
        const auto data = decodeUserData(fromHex(c.tsdu));
        ASSERT_TRUE(data) << c.name;
        EXPECT_EQ(data->kind, SpduKind::Data) << c.name;
        EXPECT_EQ(data->mmsPdu, fromHex(c.mms)) << c.name;
        EXPECT_EQ(data->contextId, c.context) << c.name;
    }
}

TEST(IsoDataPhase, OtherSpdus) {
    const struct {
        const char* name;
        Bytes tsdu;
        SpduKind kind;
    } cases[] = {
        {"ABORT", encodeAbort(), SpduKind::Abort},
        {"ABORT, no parameters", fromHex("19 00"), SpduKind::Abort},
        {"ABORT with user data", fromHex("19 08 11 01 03 c1 03 a0 01 00"), SpduKind::Abort},
        {"FINISH", fromHex("09 03 11 01 00"), SpduKind::Finish},
        {"DISCONNECT", fromHex("0a 00"), SpduKind::Disconnect},
        {"REFUSE", encodeAssociateRefuse(), SpduKind::Refuse},
        {"ABORT ACCEPT", fromHex("1a 00"), SpduKind::Other},
        {"CONNECT", fromHex("0d 03 14 02 00"), SpduKind::Other},
    };
    for (const auto& c : cases) {
        const auto data = decodeUserData(c.tsdu);
        ASSERT_TRUE(data) << c.name;
        EXPECT_EQ(data->kind, c.kind) << c.name;
        EXPECT_TRUE(data->mmsPdu.empty()) << c.name;
    }
}

TEST(IsoDataPhase, MalformedInputs) {
    for (const char* hex : kRecordedData) {
        const Bytes tsdu = tsduOf(fromHex(hex));
        for (std::size_t length = 0; length < tsdu.size(); ++length)
            EXPECT_FALSE(decodeUserData(ByteView(tsdu).first(length))) << toHex(tsdu) << " cut at " << length;
    }
    const char* cases[] = {
        "",
        "01",
        "01 00",                                                   // no user information
        "01 00 01 00",
        "01 ff ff ff",                                             // LI 65535 past the end
        "01 ff 00",                                                // three-octet LI cut short
        "19 05 11 01 03",                                          // ABORT longer than its TSDU
        "09 ff 01 00",
        "01 00 01 00 61 84 80 00 00 00 30 07 02 01 03 a0 02 a1 00",  // length 2^31
        "01 00 01 00 61 84 ff ff ff ff 30 07 02 01 03 a0 02 a1 00",  // length 2^32-1
        "01 00 01 00 61 09 30 07 02 01 03 a0 84 7f ff ff ff a1 00",
        "01 00 01 00 61 80 30 07 02 01 03 a0 02 a1 00 00 00",       // indefinite length
        "01 00 01 00 62 09 30 07 02 01 03 a0 02 a1 00",            // not fully-encoded-data
        "01 00 01 00 41 02 a1 00",                                 // simply-encoded-data
        "01 00 01 00 61 09 30 07 02 01 03 a0 02 a1 00 00",         // trailing octet
        "01 00 01 00 61 12 30 07 02 01 03 a0 02 a1 00 30 07 02 01 03 a0 02 a1 00",  // two PDV lists
        "01 00 01 00 61 09 30 07 02 01 03 a2 02 03 00",            // arbitrary
        "01 00 01 00 61 06 30 04 a0 02 a1 00",                     // no context identifier
        "01 00 01 00 61 0b 30 09 06 02 51 01 a0 02 a1 00 00",      // transfer syntax, no context
        "01 00 01 00 61 09 30 07 02 01 ff a0 02 a1 00",            // negative context
        "01 00 01 00 61 0e 30 0c 02 06 01 00 00 00 00 00 a0 02 a1 00",  // context beyond 32 bits
        "01 00 01 00 61 0b 30 09 02 01 03 a0 02 a1 00 05 00",      // element after the value
        "01 00 01 00 61 05 30 03 02 01 03",                        // no value
        "01 00 01 00 61 07 30 05 02 01 03 a0 00",                  // single-ASN1-type holding nothing
    };
    for (const char* hex : cases) EXPECT_FALSE(decodeUserData(fromHex(hex))) << hex;
}

TEST(IsoDataPhase, RoundTripsThroughSegmentation) {
    for (std::size_t size : {1u, 120u, 127u, 128u, 255u, 256u, 8180u, 8189u, 65535u, 65536u, 200000u}) {
        Bytes mms(size);
        for (std::size_t i = 0; i < size; ++i) mms[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
        for (std::uint32_t context : {3u, 7u}) {
            const Bytes tsdu = encodeUserData(mms, context);
            for (std::size_t tpduSize : {128u, 8192u}) {
                const auto received = receive(encodeDataTpkts(tsdu, tpduSize));
                ASSERT_TRUE(received) << size;
                const auto data = decodeUserData(*received);
                ASSERT_TRUE(data) << size;
                EXPECT_EQ(data->kind, SpduKind::Data);
                EXPECT_EQ(data->contextId, context);
                EXPECT_TRUE(data->mmsPdu == mms) << size;
            }
        }
    }
    EXPECT_EQ(encodeUserData(fromHex("a1 00")), encodeUserData(fromHex("a1 00"), 3));
}

}  // namespace
}  // namespace relvaro::iso
