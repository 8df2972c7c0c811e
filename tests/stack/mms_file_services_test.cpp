// The Identify and file service PDUs: the recorded Identify exchange byte for byte, every file
// PDU through its decoder and back, GeneralizedTime texts, and the sizes a server cuts its
// answers to.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "iec61850/mms/file_services.h"
#include "iec61850/mms/identify.h"
#include "tests/support/test_support.h"

namespace mms = relvaro::mms;
using relvaro::test::fromHex;
using relvaro::test::recordedFrame;
using relvaro::test::toHex;

namespace {

// The service element of an encoded PDU (the PDU must outlive it).
relvaro::ber::Tlv serviceOf(const mms::Bytes& pdu, mms::PduType type) {
    // The PDU is decoded once to check its type. On failure the test is marked failed but keeps
    // running, and an empty element is handed on so the decoder under test sees nothing to read.
    const auto decoded = mms::decodePdu(pdu);
    EXPECT_TRUE(decoded && decoded->type == type) << toHex(pdu);
    return decoded ? decoded->serviceElement : relvaro::ber::Tlv{};
}

// Frames 10 and 11 of the recorded capture are the request and its answer. Both encoders must
// reproduce them exactly with invoke id 1, and both decoders must accept them.
TEST(IdentifyCodec, EqualsTheRecordedExchange) {
    const auto request = recordedFrame("identify-mms", 10);
    const auto response = recordedFrame("identify-mms", 11);
    EXPECT_EQ(toHex(mms::encodeIdentifyRequest(1)), toHex(request));
    EXPECT_TRUE(mms::decodeIdentifyRequest(serviceOf(request, mms::PduType::ConfirmedRequest)));
    EXPECT_EQ(mms::decodePdu(request)->service, mms::Service::Identify);

    // Vendor, model and revision as they appear in the recorded response; the decoded answer must
    // compare equal to these three strings.
    const mms::ServerIdentity recorded{"MZ", "basic io", "1.4.2"};
    EXPECT_EQ(toHex(mms::encodeIdentifyResponse(1, recorded)), toHex(response));
    EXPECT_EQ(mms::decodeIdentifyResponse(serviceOf(response, mms::PduType::ConfirmedResponse)), recorded);
}

TEST(IdentifyCodec, ReadsAListOfAbstractSyntaxesAndRefusesMissingNames) {
    // vendor, model, revision, then [3] a list of one object identifier
    const auto withSyntaxes = fromHex("a1 15 020102 a2 10 800141 810142 820143 a305 0603 28ca22");
    // The trailing [3] list does not show up in the identity. The three names alone make the
    // expected value, so the decoder has to step over the list rather than refuse it.
    EXPECT_EQ(mms::decodeIdentifyResponse(serviceOf(withSyntaxes, mms::PduType::ConfirmedResponse)),
              (mms::ServerIdentity{"A", "B", "C"}));
    // Only two of the three names are present, so the decoder gives an empty result instead of an
    // identity with a blank revision.
    const auto withoutRevision = fromHex("a1 0b 020102 a2 06 800141 810142");
    EXPECT_FALSE(mms::decodeIdentifyResponse(serviceOf(withoutRevision, mms::PduType::ConfirmedResponse)));
}

TEST(FileCodec, EveryPduSurvivesItsDecoder) {
    // One attribute set carries a time and the other leaves it out, so both forms of the optional
    // field go through the encoders.
    const mms::FileAttributes dated{123456, 1797417600123ULL};
    const mms::FileAttributes undated{0, std::nullopt};

    // Three requests: everything absent, both names present, and only the second name. Each one
    // must decode to an equal request.
    for (const mms::FileDirectoryRequest& request :
         {mms::FileDirectoryRequest{}, mms::FileDirectoryRequest{"COMTRADE", "COMTRADE/a.cfg"},
          mms::FileDirectoryRequest{std::nullopt, "b"}}) {
        const auto pdu = mms::encodeFileDirectoryRequest(5, request);
        EXPECT_EQ(mms::decodePdu(pdu)->service, mms::Service::FileDirectory);
        EXPECT_EQ(mms::decodeFileDirectoryRequest(serviceOf(pdu, mms::PduType::ConfirmedRequest)), request);
    }
    // The response is encoded and decoded with moreFollows both false and true. The entries and
    // the flag are compared separately.
    for (const bool more : {false, true}) {
        const mms::FileDirectoryResponse response{{{"a.cfg", dated}, {"sub/", undated}}, more};
        const auto pdu = mms::encodeFileDirectoryResponse(5, response);
        const auto back = mms::decodeFileDirectoryResponse(serviceOf(pdu, mms::PduType::ConfirmedResponse));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->entries, response.entries);
        EXPECT_EQ(back->moreFollows, more);
    }

    const mms::FileOpenRequest open{"COMTRADE/a.dat", 17};
    const auto openPdu = mms::encodeFileOpenRequest(6, open);
    EXPECT_EQ(mms::decodeFileOpenRequest(serviceOf(openPdu, mms::PduType::ConfirmedRequest)), open);
    // The -7 checks that a negative FRSM id keeps its sign through the integer encoding.
    const auto opened = mms::decodeFileOpenResponse(
        serviceOf(mms::encodeFileOpenResponse(6, {-7, dated}), mms::PduType::ConfirmedResponse));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->frsmId, -7);
    EXPECT_EQ(opened->attributes, dated);

    // 300 needs two content octets, so the file number is not a single-byte case.
    EXPECT_EQ(mms::decodeFileReadRequest(serviceOf(mms::encodeFileReadRequest(7, 300), mms::PduType::ConfirmedRequest)),
              300);
    EXPECT_EQ(
        mms::decodeFileCloseRequest(serviceOf(mms::encodeFileCloseRequest(8, 300), mms::PduType::ConfirmedRequest)),
        300);
    EXPECT_EQ(
        mms::decodeFileDeleteRequest(serviceOf(mms::encodeFileDeleteRequest(9, "x/y"), mms::PduType::ConfirmedRequest)),
        "x/y");
    // Close and delete answers carry no body, so their decoders report only whether the element is
    // acceptable.
    EXPECT_TRUE(
        mms::decodeFileCloseResponse(serviceOf(mms::encodeFileCloseResponse(8), mms::PduType::ConfirmedResponse)));
    EXPECT_TRUE(
        mms::decodeFileDeleteResponse(serviceOf(mms::encodeFileDeleteResponse(9), mms::PduType::ConfirmedResponse)));
    // Three octets of data, once with each moreFollows value.
    for (const bool more : {false, true}) {
        const mms::Bytes data{1, 2, 3};
        const auto read = mms::decodeFileReadResponse(
            serviceOf(mms::encodeFileReadResponse(7, data, more), mms::PduType::ConfirmedResponse));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->data, data);
        EXPECT_EQ(read->moreFollows, more);
    }
}

// Each encoder output is pinned to a fixed octet string. Together they cover the long-form context
// tags, constructed and primitive forms, and the FileName wrapping.
TEST(FileCodec, EncodesAsTheStandardTagsThem) {
    // Long-form service tags: fileOpen [72] 9F/BF 48, fileRead [73] 49, fileClose [74] 4A,
    // fileDelete [76] 4C, fileDirectory [77] 4D; a FileName is a sequence of GraphicStrings.
    const struct {
        mms::Bytes pdu;
        const char* hex;
    } cases[] = {
        {mms::encodeFileOpenRequest(1, {"a", 0}), "a00e020101bf4808a003190161810100"},
        {mms::encodeFileReadRequest(1, 2), "a0070201019f490102"},
        {mms::encodeFileCloseRequest(1, 2), "a0070201019f4a0102"},
        {mms::encodeFileDeleteRequest(1, "a"), "a009020101bf4c03190161"},
        {mms::encodeFileDirectoryRequest(1, {"d", std::nullopt}), "a00b020101bf4d05a003190164"},
        {mms::encodeFileReadResponse(1, mms::Bytes{0x41}, false),
         "a10c020101bf49068001418101"
         "00"},
        {mms::encodeFileCloseResponse(1), "a1060201019f4a00"},
        {mms::encodeFileOpenResponse(1, {2, {3, 0}}),
         "a11f020101bf4819800102a114800103810f31393730303130313030303030305a"},
        {mms::encodeFileDirectoryResponse(1, {{{"f", {5, std::nullopt}}}, true}),
         "a119020101bf4d13a00e300c300aa003190166a103800105"
         "8101ff"},
    };
    // The comparison is done in hex so that a failure prints the differing octets.
    for (const auto& c : cases) EXPECT_EQ(toHex(c.pdu), toHex(fromHex(c.hex)));

    // Some peers put the entries right inside [0], without the SEQUENCE around them.
    const auto bare = fromHex(
        "a117020101bf4d11a00c300aa003190166a103800105"
        "8101ff");
    // This input is the same listing with the inner SEQUENCE left out, so its outer lengths are
    // two less. The decoder must read it to the same single entry and flag.
    const auto listing = mms::decodeFileDirectoryResponse(serviceOf(bare, mms::PduType::ConfirmedResponse));
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->entries, (std::vector<mms::DirectoryEntry>{{"f", {5, std::nullopt}}}));
    EXPECT_TRUE(listing->moreFollows);
}

// Each case gives a text, the milliseconds it must parse to (or none if it must be refused), and
// the text the writer must give back for that time.
TEST(FileCodec, GeneralizedTimeBothWays) {
    const struct {
        const char* text;
        std::optional<std::uint64_t> ms;
        const char* written;  // how we write that time
    } cases[] = {
        {"19700101000000Z", 0, "19700101000000Z"},
        {"20261216105900.123Z", 1797418740123ULL, "20261216105900.123Z"},
        {"20261216105900.1234567Z", 1797418740123ULL, "20261216105900.123Z"},
        {"20261216115900+0100", 1797418740000ULL, "20261216105900Z"},
        {"20261216105900", 1797418740000ULL, "20261216105900Z"},  // no zone: taken as UTC
        {"20240229235959,5Z", 1709251199500ULL, "20240229235959.500Z"},
        {"20230229000000Z", std::nullopt, nullptr},  // no such day
        {"19691231235959Z", std::nullopt, nullptr},  // before 1970
        {"2026121610590Z", std::nullopt, nullptr},
        {"20261216105900Zjunk", std::nullopt, nullptr},
        {"", std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mms::parseGeneralizedTime(c.text), c.ms) << c.text;
        // Only accepted cases with a written form are checked in reverse. For example, the +0100
        // text is written back as 105900Z, an hour earlier in UTC, and the seven-digit fraction is
        // cut to .123.
        if (c.written != nullptr && c.ms) {
            EXPECT_EQ(mms::generalizedTime(*c.ms), c.written) << c.text;
        }
    }
    // The largest input is clamped to the last millisecond of year 9999 instead of producing a
    // longer year.
    EXPECT_EQ(mms::generalizedTime(UINT64_MAX), "99991231235959.999Z");
}

// The limits sit on both sides of the one-octet length boundary (127/128) and go up to large PDUs.
// The invoke ids need one, two and four content octets.
TEST(FileCodec, ServerAnswersAreCutToThePduSize) {
    for (const std::size_t limit : {std::size_t{40}, std::size_t{127}, std::size_t{128}, std::size_t{300},
                                    std::size_t{1000}, std::size_t{65000}}) {
        for (const std::uint32_t invokeId : {1u, 300u, 0x7FFFFFFFu}) {
            // The capacity must be exact: that many octets fit with either flag value, and one
            // more octet goes over the limit even when the answer is encoded with false.
            const std::size_t capacity = mms::fileReadCapacity(invokeId, limit);
            ASSERT_GT(capacity, 0u) << limit;
            const mms::Bytes fits(capacity, 0x55), over(capacity + 1, 0x55);
            EXPECT_LE(mms::encodeFileReadResponse(invokeId, fits, true).size(), limit) << limit;
            EXPECT_LE(mms::encodeFileReadResponse(invokeId, fits, false).size(), limit) << limit;
            EXPECT_GT(mms::encodeFileReadResponse(invokeId, over, false).size(), limit) << limit;
        }
    }
    // A 10-octet limit leaves no room for any data, and the capacity is then zero.
    EXPECT_EQ(mms::fileReadCapacity(1, 10), 0u);

    // Directory answers are sized ahead of time from the sum of the per-entry sizes.
    std::vector<mms::DirectoryEntry> entries;
    std::size_t entriesSize = 0;
    for (int i = 0; i < 200; ++i) {
        entries.push_back(
            {"COMTRADE/record-" + std::to_string(i) + ".dat", {static_cast<std::uint32_t>(i * 977), 1797418740000ULL}});
        entriesSize += mms::directoryEntrySize(entries.back());
        // With either flag value, the encoded response must never exceed the precomputed size.
        for (const bool more : {false, true})
            EXPECT_LE(mms::encodeFileDirectoryResponse(300, {entries, more}).size(),
                      mms::fileDirectoryResponseSize(300, entriesSize));
    }
    // With moreFollows set, the precomputed size is exact, not just an upper bound.
    EXPECT_EQ(mms::encodeFileDirectoryResponse(300, {entries, true}).size(),
              mms::fileDirectoryResponseSize(300, entriesSize));
}

// Each body below fits a valid PDU envelope but is malformed for its service, so only that
// service's decoder may refuse it.
TEST(FileCodec, RefusesMalformedBodies) {
    using Decodes = bool (*)(const relvaro::ber::Tlv&);
    const struct {
        const char* what;
        const char* hex;
        Decodes decodes;
    } cases[] = {
        {"an open without a name", "a006020101bf4800",
         [](const relvaro::ber::Tlv& t) { return mms::decodeFileOpenRequest(t).has_value(); }},
        {"a name that is no string", "a00e020101bf4808a003020161810100",
         [](const relvaro::ber::Tlv& t) { return mms::decodeFileOpenRequest(t).has_value(); }},
        {"a name cut short", "a00a020101bf4d04a00219ff",
         [](const relvaro::ber::Tlv& t) { return mms::decodeFileDirectoryRequest(t).has_value(); }},
        {"a file number beyond 32 bits", "a00b0201019f49050100000000",
         [](const relvaro::ber::Tlv& t) { return mms::decodeFileReadRequest(t).has_value(); }},
        {"a close answer with content", "a1070201019f4a0100",
         [](const relvaro::ber::Tlv& t) { return mms::decodeFileCloseResponse(t); }},
        {"an entry without attributes",
         "a10f020101bf4d09a0073005300380010"
         "1",
         [](const relvaro::ber::Tlv& t) { return mms::decodeFileDirectoryResponse(t).has_value(); }},
        {"a read answer without data", "a109020101bf4903810100",
         [](const relvaro::ber::Tlv& t) { return mms::decodeFileReadResponse(t).has_value(); }},
    };
    // The envelope must decode (ASSERT), so that the failure expected afterwards comes from the
    // service decoder and not from PDU parsing.
    for (const auto& c : cases) {
        const auto pdu = fromHex(c.hex);
        const auto decoded = mms::decodePdu(pdu);
        ASSERT_TRUE(decoded) << c.what;
        EXPECT_FALSE(c.decodes(decoded->serviceElement)) << c.what;
    }
}

}  // namespace

// A fileRead response built around its data where it lies: the octets of the encoder, for every
// length form of the data, the service and the PDU; decoded back as a view of the data.
TEST(FileCodec, ReadResponseBuiltInPlaceAsEncoded) {
    // As BER INTEGERs these ids take one, two, three and five content octets. 128 needs a leading
    // zero, and so does 0xFFFFFFFF.
    for (std::uint32_t invokeId : {0u, 127u, 128u, 65536u, 0xFFFFFFFFu}) {
        // The sizes straddle the short and long length forms: up to 127, one length octet up to
        // 255, two octets up to 65535, and three octets beyond that. Sizes close to a boundary
        // also push the outer lengths across it once the heads are added.
        for (std::size_t size :
             {std::size_t{0}, std::size_t{1}, std::size_t{120}, std::size_t{127}, std::size_t{128}, std::size_t{250},
              std::size_t{256}, std::size_t{65532}, std::size_t{65536}, std::size_t{70000}}) {
            for (const bool more : {false, true}) {
                mms::Bytes data(size);
                // A varying pattern, so that any shifted or missing octet changes the hex.
                for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 5);
                relvaro::ber::FrontWriter writer;
                // start gets the headroom constant and the data size and returns where the data
                // goes. The data is copied in first, because wrapFileReadResponse then writes the
                // heads in front of it.
                std::copy(data.begin(), data.end(), writer.start(mms::kFileReadHeadroom, size));
                mms::wrapFileReadResponse(invokeId, more, writer);
                const mms::Bytes built(writer.view().begin(), writer.view().end());
                // The in-place result must match the ordinary encoder octet for octet. ASSERT
                // stops at the first failing combination, which the message names.
                ASSERT_EQ(toHex(built), toHex(mms::encodeFileReadResponse(invokeId, data, more)))
                    << invokeId << "/" << size << "/" << more;
                // The piece decoder returns the data as a view into built, so it is compared
                // element by element with std::equal while built is still alive.
                const auto piece = mms::decodeFileReadPiece(serviceOf(built, mms::PduType::ConfirmedResponse));
                ASSERT_TRUE(piece);
                EXPECT_TRUE(std::equal(data.begin(), data.end(), piece->data.begin(), piece->data.end()));
                EXPECT_EQ(piece->moreFollows, more);
            }
        }
    }
}
