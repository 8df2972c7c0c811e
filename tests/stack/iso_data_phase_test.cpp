// The data phase: session GIVE TOKENS + DATA TRANSFER and presentation fully-encoded-data
// around MMS PDUs; the other SPDUs a peer may send; inputs that must be refused.
#include <gtest/gtest.h>

#include <algorithm>

#include "iec61850/iso/iso_stack.h"
#include "tests/support/test_support.h"

namespace relvaro::iso {
namespace {

using test::fromHex;
using test::recordedFrame;
using test::toHex;

// Checks the data phase from end to end, receiving and sending. Recorded frames pass through the
// same TPKT framer, COTP decoder and reassembler a receiver uses (receive), and decodeUserData
// then strips the session and presentation layers down to the MMS PDU. encodeUserData and
// encodeDataTpkts must rebuild the recorded octets exactly. Hand-written TSDUs fix which header
// shapes are accepted, which other SPDUs are reported by kind only, and which encodings are
// refused. Large PDUs are segmented and reassembled at two TPDU sizes, and the in-place path
// (FrontWriter, prependUserData, viewUserData) must give the same octets and a view into the
// writer's own buffer.
struct RecordedData {
    const char* recording;
    int frame;
};
// Each pair names a recording and a frame index in it. Every frame listed is expected to be a data
// frame that arrives in one TPKT and carries a confirmed request or response. MalformedInputs
// reuses the same list for its truncation sweep.
const RecordedData kRecordedData[] = {{"session", 10},      {"session", 11},      {"session", 15},
                                      {"session", 29},      {"session", 31},      {"session", 33},
                                      {"continuation", 10}, {"continuation", 11}, {"continuation", 27}};

// Drops the 4-octet TPKT header and the 3-octet COTP DT header, 7 octets in all. This holds only
// for a frame whose whole TSDU sits in one DT, which is the case for every kRecordedData frame.
Bytes tsduOf(const Bytes& frame) { return Bytes(frame.begin() + 7, frame.end()); }

// TPKTs -> framer -> COTP -> reassembler, as a receiver runs them.
std::optional<Bytes> receive(const std::vector<Bytes>& tpkts) {
    TpktFramer framer;
    // The cap is 1 << 20 = 1048576 octets, well above the 200000-octet PDU that
    // RoundTripsThroughSegmentation sends through here.
    CotpReassembler reassembler(1 << 20);
    for (const auto& tpkt : tpkts) framer.feed(tpkt);
    Bytes tpdu;
    while (framer.next(tpdu) == TpktFramer::Result::Frame) {
        const auto dt = decodeCotp(tpdu);
        // A TPDU that fails to decode, or that the reassembler refuses, ends reception with
        // nullopt. The first completed TSDU is returned at once, so any TPDUs after it are never
        // looked at.
        if (!dt || !reassembler.add(*dt)) return std::nullopt;
        if (reassembler.complete()) return reassembler.take();
    }
    // Reached when the framer stops giving frames, because it needs more data or reports an error,
    // before a DT with end-of-TSDU has completed the TSDU. Empty input ends here too.
    return std::nullopt;
}

TEST(IsoDataPhase, RecordedFrames) {
    for (const auto& recorded : kRecordedData) {
        const Bytes frame = recordedFrame(recorded.recording, recorded.frame);
        // Labels each failure with the frame's first 16 octets instead of printing the whole
        // frame.
        SCOPED_TRACE(toHex(Bytes(frame.begin(), frame.begin() + 16)));
        const auto tsdu = receive({frame});
        ASSERT_TRUE(tsdu);
        const auto data = decodeUserData(*tsdu);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->kind, SpduKind::Data);
        // Every recorded frame uses presentation context 3. AcceptedShapes covers other contexts.
        EXPECT_EQ(data->contextId, 3u);
        ASSERT_FALSE(data->mmsPdu.empty());
        EXPECT_TRUE(data->mmsPdu[0] == 0xA0 || data->mmsPdu[0] == 0xA1);  // confirmed request / response
        // Sending the PDU again gives the recorded frame.
        EXPECT_EQ(toHex(encodeUserData(data->mmsPdu)), toHex(*tsdu));
        // At a TPDU size of 8192 each recorded PDU fits in one DT. Segmentation must therefore
        // give exactly one TPKT, and that TPKT, headers included, must equal the recorded frame.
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
        {"GT with a token item, three-octet LI", "01 ff 00 03 10 01 00 01 00 61 09 30 07 02 01 03 a0 02 a1 00", "a1 00",
         3},
        {"DT with an enclosure item", "01 00 01 03 19 01 03 61 09 30 07 02 01 03 a0 02 a1 00", "a1 00", 3},
        {"context 1", "01 00 01 00 61 09 30 07 02 01 01 a0 02 a1 00", "a1 00", 1},
        {"context 2^32-1", "01 00 01 00 61 0d 30 0b 02 05 00 ff ff ff ff a0 02 a1 00", "a1 00", 4294967295u},
        {"empty octet-aligned value", "01 00 01 00 61 07 30 05 02 01 03 81 00", "", 3},
    };
    // Each TSDU is decoded bare, without transport. The variants cover an absent GIVE TOKENS, the
    // octet-aligned alternative, a transfer syntax named before the context, long-form and
    // non-minimal lengths, extra session parameters, contexts 1 and 2^32-1, and an empty
    // octet-aligned value that gives an empty MMS PDU.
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
    // Non-data SPDUs decode successfully but report only their kind. mmsPdu stays empty even when
    // an ABORT carries user data. Kinds without their own enumerator, such as ABORT ACCEPT and
    // CONNECT, come back as Other.
    for (const auto& c : cases) {
        const auto data = decodeUserData(c.tsdu);
        ASSERT_TRUE(data) << c.name;
        EXPECT_EQ(data->kind, c.kind) << c.name;
        EXPECT_TRUE(data->mmsPdu.empty()) << c.name;
    }
}

TEST(IsoDataPhase, MalformedInputs) {
    for (const auto& recorded : kRecordedData) {
        const Bytes tsdu = tsduOf(recordedFrame(recorded.recording, recorded.frame));
        // Every strict prefix of each recorded TSDU, from empty up to one octet short, must be
        // refused. Each length field is therefore checked against the octets that are actually
        // present.
        for (std::size_t length = 0; length < tsdu.size(); ++length)
            EXPECT_FALSE(decodeUserData(ByteView(tsdu).first(length))) << toHex(tsdu) << " cut at " << length;
    }
    // Besides the noted cases, these include lengths that run past the TSDU, such as the long-form
    // 2^31 and 2^32-1. Also refused are a PDV whose value has a 2^31-1 length, and an element type
    // that is neither single-ASN1-type nor octet-aligned.
    const char* cases[] = {
        "",
        "01",
        "01 00",  // no user information
        "01 00 01 00",
        "01 ff ff ff",     // LI 65535 past the end
        "01 ff 00",        // three-octet LI cut short
        "19 05 11 01 03",  // ABORT longer than its TSDU
        "09 ff 01 00",
        "01 00 01 00 61 84 80 00 00 00 30 07 02 01 03 a0 02 a1 00",  // length 2^31
        "01 00 01 00 61 84 ff ff ff ff 30 07 02 01 03 a0 02 a1 00",  // length 2^32-1
        "01 00 01 00 61 09 30 07 02 01 03 a0 84 7f ff ff ff a1 00",
        "01 00 01 00 61 80 30 07 02 01 03 a0 02 a1 00 00 00",                       // indefinite length
        "01 00 01 00 62 09 30 07 02 01 03 a0 02 a1 00",                             // not fully-encoded-data
        "01 00 01 00 41 02 a1 00",                                                  // simply-encoded-data
        "01 00 01 00 61 09 30 07 02 01 03 a0 02 a1 00 00",                          // trailing octet
        "01 00 01 00 61 12 30 07 02 01 03 a0 02 a1 00 30 07 02 01 03 a0 02 a1 00",  // two PDV lists
        "01 00 01 00 61 09 30 07 02 01 03 a2 02 03 00",                             // arbitrary
        "01 00 01 00 61 06 30 04 a0 02 a1 00",                                      // no context identifier
        "01 00 01 00 61 0b 30 09 06 02 51 01 a0 02 a1 00 00",                       // transfer syntax, no context
        "01 00 01 00 61 09 30 07 02 01 ff a0 02 a1 00",                             // negative context
        "01 00 01 00 61 0e 30 0c 02 06 01 00 00 00 00 00 a0 02 a1 00",              // context beyond 32 bits
        "01 00 01 00 61 0b 30 09 02 01 03 a0 02 a1 00 05 00",                       // element after the value
        "01 00 01 00 61 05 30 03 02 01 03",                                         // no value
        "01 00 01 00 61 07 30 05 02 01 03 a0 00",                                   // single-ASN1-type holding nothing
    };
    for (const char* hex : cases) EXPECT_FALSE(decodeUserData(fromHex(hex))) << hex;
}

TEST(IsoDataPhase, RoundTripsThroughSegmentation) {
    // The sizes straddle the BER length-form steps (127/128, 255/256, 65535/65536) and values just
    // under 8192, where a PDU plus its headers stops fitting in one 8192-octet TPDU. 200000 forces
    // many segments at both TPDU sizes.
    for (std::size_t size : {1u, 120u, 127u, 128u, 255u, 256u, 8180u, 8189u, 65535u, 65536u, 200000u}) {
        Bytes mms(size);
        // XOR with the high byte makes the pattern differ between 256-octet blocks, so a segment
        // placed at the wrong offset shows up. For example, i = 258 gives 258 ^ 1 = 259, which is
        // stored as 3.
        for (std::size_t i = 0; i < size; ++i) mms[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
        // Context 7 checks that a context other than the default round-trips.
        for (std::uint32_t context : {3u, 7u}) {
            const Bytes tsdu = encodeUserData(mms, context);
            for (std::size_t tpduSize : {128u, 8192u}) {
                // A tpduSize of 128 forces segmentation for all but the smallest PDUs, while 8192
                // sends sizes up to just under 8192 in one DT.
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
    // Leaving out the context must give the same octets as passing 3, so 3 is encodeUserData's
    // default context.
    EXPECT_EQ(encodeUserData(fromHex("a1 00")), encodeUserData(fromHex("a1 00"), 3));
}

// Headers put in front of a PDU where it lies: the octets of encodeUserData, whatever the
// lengths' forms; and the view decoded from them is the PDU, in place.
TEST(IsoDataPhase, UserDataPutInFrontAsEncoded) {
    // Contexts 127 and 128 straddle the point where a BER INTEGER needs a second octet (128
    // encodes as 00 80), and 70000 needs three. The PDU sizes cross the one-, two- and three-octet
    // length forms.
    for (std::uint32_t context : {1u, 3u, 127u, 128u, 70000u}) {
        for (std::size_t size : {std::size_t{1}, std::size_t{100}, std::size_t{127}, std::size_t{128}, std::size_t{255},
                                 std::size_t{256}, std::size_t{65000}}) {
            Bytes pdu(size);
            for (std::size_t i = 0; i < size; ++i) pdu[i] = static_cast<std::uint8_t>(i * 13 + 1);
            ber::FrontWriter writer;
            // writer.start reserves kUserDataHeadroom octets ahead of a body of size octets and
            // returns where the body goes. The PDU is copied there, and prependUserData then adds
            // the session and presentation headers in front of it.
            std::copy(pdu.begin(), pdu.end(), writer.start(kUserDataHeadroom, size));
            prependUserData(writer, context);
            const Bytes built(writer.view().begin(), writer.view().end());
            EXPECT_EQ(toHex(built), toHex(encodeUserData(pdu, context))) << context << "/" << size;
            const auto view = viewUserData(writer.view());
            ASSERT_TRUE(view && view->kind == SpduKind::Data) << context << "/" << size;
            EXPECT_EQ(view->contextId, context);
            // The decoded PDU must be the last size octets of the writer's own buffer, not a copy,
            // so a receiver can use it in place.
            EXPECT_EQ(view->mmsPdu.data(), writer.view().data() + (writer.view().size() - size));
            EXPECT_TRUE(std::equal(pdu.begin(), pdu.end(), view->mmsPdu.begin(), view->mmsPdu.end()));
        }
    }
}

}  // namespace
}  // namespace relvaro::iso
