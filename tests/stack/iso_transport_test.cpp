// TPKT framing and COTP class 0: recorded connection set-up, segmentation and reassembly,
// and inputs that must be refused.
#include <gtest/gtest.h>

#include <algorithm>

#include "iec61850/iso/iso_stack.h"
#include "tests/support/test_support.h"

namespace relvaro::iso {
namespace {

using test::fromHex;
using test::recordedFrame;

// Exercises the transport below the session. The recorded connection request and confirm must
// decode to known parameters and be rebuilt byte for byte, and hand-made TPDUs check the other
// types, the size-code table and the refusals. Data runs from encodeDataTpkts or appendDataTpkts
// to a byte stream, through TpktFramer (fed by copying or in place with prepare/commit) back to
// TPDUs, through decodeCotp to DT segments, and through CotpReassembler to the original TSDU. The
// framer keeps partial data across feeds, and after it reports Error it keeps reporting Error even
// when a valid frame follows.
Bytes tpduOf(const Bytes& tpkt) { return Bytes(tpkt.begin() + kTpktHeaderSize, tpkt.end()); }

TEST(IsoTransport, RecordedConnectRequestAndConfirm) {
    // Frame 4 of the session recording is the CR, and frame 6 is the CC.
    const Bytes cr = recordedFrame("session", 4);
    const Bytes cc = recordedFrame("session", 6);
    // Default CotpConnectParams must encode exactly to the recorded CR, so the values decoded
    // below are also the defaults.
    EXPECT_EQ(encodeConnectRequest(CotpConnectParams{}), cr);

    const auto request = decodeCotp(tpduOf(cr));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->type, CotpType::ConnectRequest);
    EXPECT_EQ(request->connect.dstRef, 0);
    EXPECT_EQ(request->connect.srcRef, 1);
    // The codes follow 2^code, so 0x0D is 2^13 = 8192. TpduSizeFromCode covers the other codes.
    EXPECT_EQ(request->connect.tpduSizeCode, 0x0D);
    EXPECT_EQ(request->connect.tpduSize(), 8192u);
    EXPECT_EQ(request->connect.callingTsap, (Bytes{0x00, 0x01}));
    EXPECT_EQ(request->connect.calledTsap, (Bytes{0x00, 0x01}));

    // The confirm is built from the decoded request with 1 as the second argument. Both references
    // in the recorded CC come out as 1.
    EXPECT_EQ(encodeConnectConfirm(request->connect, 1), cc);
    const auto confirm = decodeCotp(tpduOf(cc));
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->type, CotpType::ConnectConfirm);
    EXPECT_EQ(confirm->connect.dstRef, 1);
    EXPECT_EQ(confirm->connect.srcRef, 1);
    EXPECT_EQ(confirm->connect.tpduSize(), 8192u);
}

TEST(IsoTransport, RecordedDataTpdu) {
    const Bytes frame = recordedFrame("session", 8);
    const Bytes tpdu = tpduOf(frame);
    const auto dt = decodeCotp(tpdu);
    ASSERT_TRUE(dt);
    EXPECT_EQ(dt->type, CotpType::Data);
    EXPECT_TRUE(dt->endOfTsdu);
    // The user data is the frame minus the 4 TPKT octets and the 3 DT header octets.
    EXPECT_EQ(dt->userData.size(), frame.size() - 7);
    // The first session octet of this frame is 0x0D, a session CONNECT, which shows that the
    // association starts inside this DT.
    EXPECT_EQ(dt->userData[0], 0x0D);  // session CONNECT
}

TEST(IsoTransport, OtherTpdus) {
    const auto dr = decodeCotp(tpduOf(encodeDisconnectRequest(1, 2)));
    ASSERT_TRUE(dr);
    EXPECT_EQ(dr->type, CotpType::DisconnectRequest);
    const auto er = decodeCotp(fromHex("04 70 00 01 00"));
    ASSERT_TRUE(er);
    EXPECT_EQ(er->type, CotpType::Error);
    // A CR with no size parameter means 128 bytes; unknown parameters are skipped.
    const auto bare = decodeCotp(fromHex("0b e0 00 00 00 07 00 c6 01 00 c1 00"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->connect.tpduSize(), 128u);
    EXPECT_EQ(bare->connect.srcRef, 7);
    EXPECT_TRUE(bare->connect.callingTsap.empty());
}

TEST(IsoTransport, TpduSizeFromCode) {
    // 0x07 is 2^7 = 128, and lower codes are raised to that 128 floor. Codes from 0x10 up are held
    // at 65531. In a received CR, decodeCotp still refuses codes 6 and 17 (see MalformedTpdus), so
    // this clamping is what tpduSize() does with params that are set directly.
    const std::pair<std::uint8_t, std::size_t> cases[] = {{0x00, 128},  {0x07, 128},   {0x0A, 1024},  {0x0B, 2048},
                                                          {0x0D, 8192}, {0x0F, 32768}, {0x10, 65531}, {0xFF, 65531}};
    for (const auto& [code, size] : cases) {
        CotpConnectParams params;
        params.tpduSizeCode = code;
        EXPECT_EQ(params.tpduSize(), size) << int(code);
    }
}

TEST(IsoTransport, MalformedTpdus) {
    const char* cases[] = {
        "",
        "00",
        "02 f0",                             // LI past the end
        "03 f0 80 00",                       // DT with a parameter in class 0
        "ff e0 00 00 00 01 00",              // reserved LI
        "05 e0 00 00 00 01",                 // CR shorter than its fixed part
        "09 e0 00 00 00 01 00 c0 05 0d",     // parameter longer than the header
        "08 e0 00 00 00 01 00 c0",           // parameter code without length
        "09 e0 00 00 00 01 00 c0 02 0d",     // size parameter of two octets
        "09 e0 00 00 00 01 00 c0 01",        // LI past the end
        "09 e0 00 00 00 01 00 c0 01 06 00",  // size code 6, then user data
        "08 e0 00 00 00 01 00 c0 01 11",     // size code 17
        "05 80 00 01 00 02",                 // DR too short
        "03 70 00 01",                       // ER too short
    };
    // Every case must be refused outright, not decoded as a shorter TPDU.
    for (const char* hex : cases) EXPECT_FALSE(decodeCotp(fromHex(hex))) << hex;

    // Every cut of the recorded CR and CC.
    for (int frame : {4, 6}) {
        // Every strict prefix of the recorded CR and CC, including the empty one, must be refused,
        // so no fixed field or parameter is read past the cut.
        const Bytes tpdu = tpduOf(recordedFrame("session", frame));
        for (std::size_t length = 0; length < tpdu.size(); ++length)
            EXPECT_FALSE(decodeCotp(ByteView(tpdu).first(length))) << frame << " cut at " << length;
    }
}

// Feeds the frames in pieces of `step` bytes and collects what the framer cuts.
std::vector<Bytes> frameStream(const Bytes& stream, std::size_t step, TpktFramer& framer) {
    std::vector<Bytes> out;
    for (std::size_t offset = 0; offset < stream.size(); offset += step) {
        framer.feed(ByteView(stream).subspan(offset, std::min(step, stream.size() - offset)));
        Bytes tpdu;
        TpktFramer::Result result;
        while ((result = framer.next(tpdu)) == TpktFramer::Result::Frame) out.push_back(tpdu);
        // After each piece the framer must be waiting for more, never in Error, since the stream
        // holds only whole valid TPKTs cut at arbitrary points.
        EXPECT_EQ(result, TpktFramer::Result::NeedMore);
    }
    return out;
}

TEST(IsoTransport, SegmentationAndReassemblyRoundTrip) {
    // A tpduSize of 4 leaves one user octet per DT (4 minus 3 header octets), the finest
    // segmentation. 65531 is the largest size that the code table gives.
    for (std::size_t tpduSize : {4u, 128u, 1024u, 8192u, 65531u}) {
        const std::size_t chunk = tpduSize - 3;
        for (std::size_t size :
             {std::size_t{0}, std::size_t{1}, chunk - 1, chunk, chunk + 1, 2 * chunk, 2 * chunk + 1}) {
            // Only tpduSize 65531 gives sizes above 70000: chunk is 65528, so 2*chunk is 131056
            // and 2*chunk+1 is 131057. Both are skipped.
            if (size > 70000) continue;
            Bytes tsdu(size);
            for (std::size_t i = 0; i < size; ++i) tsdu[i] = static_cast<std::uint8_t>(i * 7 + size);
            const auto tpkts = encodeDataTpkts(tsdu, tpduSize);
            // The expected count is ceil(size / chunk) but at least one, so an empty TSDU still
            // goes out as one end-of-TSDU DT. For example, tpduSize 128 gives chunk 125, and size
            // 251 needs 3 TPKTs.
            EXPECT_EQ(tpkts.size(), std::max<std::size_t>(1, (size + chunk - 1) / chunk)) << tpduSize << "/" << size;

            Bytes stream;
            for (const auto& tpkt : tpkts) {
                // Each TPKT holds at most one TPDU of tpduSize plus the TPKT header.
                EXPECT_LE(tpkt.size(), tpduSize + kTpktHeaderSize);
                stream.insert(stream.end(), tpkt.begin(), tpkt.end());
            }
            // Appended to one buffer: the same frames, behind what it held.
            Bytes appended{0xEE};
            appendDataTpkts(tsdu, tpduSize, appended);
            EXPECT_EQ(Bytes(appended.begin() + 1, appended.end()), stream) << tpduSize << "/" << size;
            TpktFramer framer;
            const auto tpdus = frameStream(stream, 1000, framer);
            ASSERT_EQ(tpdus.size(), tpkts.size());
            // Received in place (prepare / commit), in reads of several sizes: the same TPDUs.
            for (std::size_t step : {std::size_t{7}, std::size_t{1000}, std::size_t{65536}}) {
                TpktFramer inPlace;
                std::vector<Bytes> cut;
                for (std::size_t offset = 0; offset < stream.size(); offset += step) {
                    const std::size_t n = std::min(step, stream.size() - offset);
                    // prepare must hand out exactly the room asked for even when fewer octets are
                    // then written. commit(n) counts only the n octets copied, so a short last
                    // read still frames correctly.
                    const auto room = inPlace.prepare(step);
                    ASSERT_EQ(room.size(), step);
                    std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(offset), n, room.begin());
                    inPlace.commit(n);
                    Bytes tpdu;
                    while (inPlace.next(tpdu) == TpktFramer::Result::Frame) cut.push_back(tpdu);
                }
                EXPECT_EQ(cut, tpdus) << tpduSize << "/" << size << " in reads of " << step;
            }
            // The cap equals the TSDU size, so reassembly must succeed at exactly the limit,
            // including size 0.
            CotpReassembler reassembler(size);
            for (std::size_t i = 0; i < tpdus.size(); ++i) {
                const auto dt = decodeCotp(tpdus[i]);
                ASSERT_TRUE(dt);
                // Only the last DT carries end-of-TSDU, and complete() turns true only once that
                // DT has been added.
                EXPECT_EQ(dt->endOfTsdu, i + 1 == tpdus.size());
                ASSERT_TRUE(reassembler.add(*dt));
                EXPECT_EQ(reassembler.complete(), i + 1 == tpdus.size());
            }
            EXPECT_EQ(reassembler.take(), tsdu) << tpduSize << "/" << size;
            // take() hands over the TSDU and leaves the reassembler no longer complete.
            EXPECT_FALSE(reassembler.complete());
        }
    }
}

TEST(IsoTransport, ReassemblerCapsTheTsdu) {
    // Two 60-octet segments make 120. A cap of 100 refuses the second add, while a cap of 120
    // accepts both, so the running total may reach the cap but not pass it.
    const Bytes data(60, 0xAB);
    CotpTpdu segment;
    segment.type = CotpType::Data;
    segment.userData = data;
    CotpReassembler reassembler(100);
    EXPECT_TRUE(reassembler.add(segment));
    EXPECT_FALSE(reassembler.add(segment));  // 120 > 100

    CotpReassembler exact(120);
    EXPECT_TRUE(exact.add(segment));
    // Only the second segment is marked end-of-TSDU, and it completes the 120 octets.
    segment.endOfTsdu = true;
    EXPECT_TRUE(exact.add(segment));
    EXPECT_TRUE(exact.complete());
    EXPECT_EQ(exact.take().size(), 120u);

    CotpTpdu notData;
    notData.type = CotpType::ConnectRequest;
    // A TPDU that is not DT is refused even when the reassembler has room.
    EXPECT_FALSE(exact.add(notData));
}

TEST(IsoTransport, FramerCutsRecordedStreamAtAnyStep) {
    Bytes stream;
    // The recorded CR, DT, CC and a continuation data frame sit back to back. Steps of 1, 3 and 4
    // split the 4-octet TPKT header itself, and the large steps deliver several frames in one
    // feed.
    for (const Bytes& bytes : {recordedFrame("session", 4), recordedFrame("session", 8), recordedFrame("session", 6),
                               recordedFrame("continuation", 11)})
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    for (std::size_t step : {1u, 3u, 4u, 7u, 22u, 4096u, 100000u}) {
        TpktFramer framer;
        const auto tpdus = frameStream(stream, step, framer);
        ASSERT_EQ(tpdus.size(), 4u) << step;
        EXPECT_EQ(tpdus[0], tpduOf(recordedFrame("session", 4)));
        EXPECT_EQ(tpdus[1], tpduOf(recordedFrame("session", 8)));
        EXPECT_EQ(tpdus[3], tpduOf(recordedFrame("continuation", 11)));
    }
}

TEST(IsoTransport, FramerRefusesBrokenHeaders) {
    const struct {
        const char* hex;
        // max is the framer's limit on the TPKT length field.
        std::size_t max;
    } cases[] = {
        {"02 00 00 07 02 f0 80", 65535},                                // version 2
        {"00 00 00 07 02 f0 80", 65535}, {"03 00 00 06 02 f0", 65535},  // shorter than a DT
        {"03 00 00 00", 65535},          {"03 00 ff ff", 1024},         // beyond the limit
        {"03 00 04 01", 1024},
    };
    for (const auto& c : cases) {
        TpktFramer framer(c.max);
        framer.feed(fromHex(c.hex));
        Bytes tpdu;
        EXPECT_EQ(framer.next(tpdu), TpktFramer::Result::Error) << c.hex;
        framer.feed(recordedFrame("session", 4));  // nothing gets through after that
        EXPECT_EQ(framer.next(tpdu), TpktFramer::Result::Error) << c.hex;
    }
    // A length at the limit is fine.
    TpktFramer framer(7);
    framer.feed(fromHex("03 00 00 07 02 f0 80"));
    Bytes tpdu;
    EXPECT_EQ(framer.next(tpdu), TpktFramer::Result::Frame);
    EXPECT_EQ(tpdu, fromHex("02 f0 80"));
    EXPECT_EQ(framer.next(tpdu), TpktFramer::Result::NeedMore);
}

}  // namespace
}  // namespace relvaro::iso
