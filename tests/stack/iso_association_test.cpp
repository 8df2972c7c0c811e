// The association: session CONNECT/ACCEPT + presentation CP/CPA + ACSE AARQ/AARE against the
// recorded conversations, rejections, and inputs that must be refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "iec61850/ber/ber.h"
#include "iec61850/iso/iso_stack.h"
#include "tests/support/test_support.h"

namespace relvaro::iso {
namespace {

using test::fromHex;
using test::recordedFrame;
using test::toHex;

// The TSDU of a single-TPDU frame: without TPKT header and COTP DT header.
Bytes tsduOf(const Bytes& frame) { return Bytes(frame.begin() + 7, frame.end()); }

// The MMS PDU closes the TSDU: the first element with this tag that runs exactly to the end.
Bytes trailingElement(const Bytes& tsdu, std::uint8_t tag) {
    // Tries each offset from the front and takes the first one holding the tag that decodes as an
    // element, so the match is the earliest such start, not necessarily the innermost one.
    for (std::size_t i = 0; i < tsdu.size(); ++i) {
        if (tsdu[i] == tag && ber::decodeSingle(ByteView(tsdu).subspan(i))) return Bytes(tsdu.begin() + i, tsdu.end());
    }
    // No match yields an empty buffer, which the tests check with ASSERT_FALSE before using the
    // result.
    return {};
}

// Replaces every occurrence of one hex sequence with another.
Bytes patched(const Bytes& bytes, const std::string& fromHexText, const std::string& toHexText) {
    // Patterns are matched against the hex text, so they are written in the same unspaced form
    // toHex produces, and a replacement may change the byte count.
    std::string hex = toHex(bytes);
    std::size_t count = 0;
    // The increment skips past the inserted text, so a replacement that itself contains the
    // pattern is not matched again.
    for (std::size_t at = 0; (at = hex.find(fromHexText, at)) != std::string::npos; at += toHexText.size(), ++count) {
        // A hit at an odd hex index straddles two octets and is not a real byte sequence, so it is
        // left alone.
        if (at % 2 != 0) {
            // Together with the loop increment this advances by just one character in unsigned
            // arithmetic: for example, at 5 with a 10-character replacement, 5 minus 9 plus 10
            // gives 6.
            at -= toHexText.size() - 1;
            continue;
        }
        hex.replace(at, fromHexText.size(), toHexText);
    }
    // EXPECT rather than ASSERT: a pattern that is not found fails the test, but the bytes are
    // still returned and used.
    EXPECT_GT(count, 0u) << fromHexText;
    return fromHex(hex);
}

bool containsHex(const Bytes& bytes, const std::string& hex) {
    const std::string all = toHex(bytes);
    // Each occurrence is tried with a one-character step, so an octet-aligned match that follows a
    // misaligned one is still found.
    for (std::size_t at = all.find(hex); at != std::string::npos; at = all.find(hex, at + 1))
        if (at % 2 == 0) return true;
    return false;
}

// One recorded association: the recording's name, its CONNECT and ACCEPT frame numbers, and the
// localDetailCalling value its MMS initiate-Request carries.
struct Recorded {
    const char* name;
    int request;  // frame numbers in the recording of that name
    int response;
    // Compared against the content octets that follow the initiate-Request tag, its length, the
    // [0] tag and that tag's length.
    std::uint32_t localDetail;
};
// Both recordings use frames 8 and 9 and differ in localDetailCalling, so the field-width check
// runs on two different values.
const Recorded kRecorded[] = {
    {"session", 8, 9, 65000},
    {"continuation", 8, 9, 1000},
};

// Each recording is checked in both directions: the client encoders must reproduce the recorded
// bytes, and the server decoders must recover every parameter.
TEST(IsoAssociation, RecordedRequestAndAccept) {
    for (const auto& rec : kRecorded) {
        SCOPED_TRACE(rec.name);
        // tsduOf strips the first 7 octets: the 4-octet TPKT header and the 3-octet COTP DT
        // header.
        const Bytes requestTsdu = tsduOf(recordedFrame(rec.name, rec.request));
        const Bytes responseTsdu = tsduOf(recordedFrame(rec.name, rec.response));
        // 0xA8 and 0xA9 are the MMS initiate-Request and initiate-Response tags; the test needs
        // them to reproduce the frames from the MMS PDU alone.
        const Bytes initiateRequest = trailingElement(requestTsdu, 0xA8);
        const Bytes initiateResponse = trailingElement(responseTsdu, 0xA9);
        ASSERT_FALSE(initiateRequest.empty());
        ASSERT_FALSE(initiateResponse.empty());
        // localDetailCalling, the first field of the initiate-Request
        const Bytes detail = ber::encodeUnsigned(rec.localDetail);
        // Offset 4 assumes one-octet lengths for both the initiate element and its first field.
        EXPECT_EQ(Bytes(initiateRequest.begin() + 4, initiateRequest.begin() + 4 + static_cast<long>(detail.size())),
                  detail);

        // Client: the request byte for byte.
        EXPECT_EQ(toHex(encodeAssociateRequest(initiateRequest)), toHex(requestTsdu));

        // Server: what the request says.
        const auto request = decodeAssociateRequest(requestTsdu);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->mmsPdu, initiateRequest);
        const AssociationParams& p = request->params;
        EXPECT_EQ(p.callingSessionSelector, (Bytes{0x00, 0x01}));
        EXPECT_EQ(p.calledSessionSelector, (Bytes{0x00, 0x01}));
        EXPECT_EQ(p.callingPresentationSelector, (Bytes{0, 0, 0, 1}));
        EXPECT_EQ(p.calledPresentationSelector, (Bytes{0, 0, 0, 1}));
        EXPECT_EQ(p.calledApTitle, (std::vector<std::uint32_t>{1, 1, 1, 999, 1}));
        EXPECT_EQ(p.callingApTitle, (std::vector<std::uint32_t>{1, 1, 1, 999}));
        EXPECT_EQ(p.calledAeQualifier, 12);
        EXPECT_EQ(p.callingAeQualifier, 12);
        EXPECT_EQ(p.acseContextId, 1u);
        EXPECT_EQ(p.mmsContextId, 3u);
        ASSERT_EQ(request->contexts.size(), 2u);
        EXPECT_EQ(request->contexts[0].id, 1u);
        EXPECT_EQ(request->contexts[0].abstractSyntax, fromHex("52 01 00 01"));  // 2.2.1.0.1
        EXPECT_EQ(request->contexts[1].id, 3u);
        EXPECT_EQ(request->contexts[1].abstractSyntax, fromHex("28 ca 22 02 01"));  // 1.0.9506.2.1
        // Both proposed contexts must be marked as offering BER as their transfer syntax.
        EXPECT_TRUE(request->contexts[0].berOffered && request->contexts[1].berOffered);

        // Server: the accept byte for byte (no responding AP title, as recorded).
        EXPECT_EQ(toHex(encodeAssociateAccept(initiateResponse, *request)), toHex(responseTsdu));

        // Client: the accept.
        const auto response = decodeAssociateResponse(responseTsdu);
        EXPECT_EQ(response.outcome, AssociateOutcome::Accepted);
        EXPECT_EQ(response.mmsPdu, initiateResponse);
    }
}

// Every way the response side can refuse must read as Rejected. The AARE result is 0 for accepted,
// 1 for rejected-permanent and 2 for rejected-transient. The context-result patch turns the second
// context's acceptance (0) into provider-rejection (2).
TEST(IsoAssociation, Rejections) {
    const Bytes accept = tsduOf(recordedFrame("session", 9));
    const Bytes initiateResponse = trailingElement(accept, 0xA9);
    const struct {
        const char* name;
        Bytes tsdu;
        // Set when the refusal travels inside an AARE in an ACCEPT, so the initiate-Response is
        // still extracted; session-level refusals and aborts carry none.
        bool keepsMms;
    } cases[] = {
        {"session REFUSE", encodeAssociateRefuse(), false},
        {"session REFUSE, other reason", fromHex("0c 03 32 01 81"), false},
        {"session ABORT", encodeAbort(), false},
        {"CPR-PPDU in ACCEPT", fromHex("0e 0f 05 06 13 01 00 16 01 02 c1 05 30 03 8a 01 01"), false},
        {"AARE rejected-permanent", patched(accept, "a203020100", "a203020101"), true},
        {"AARE rejected-transient", patched(accept, "a203020100", "a203020102"), true},
        {"presentation context refused",
         patched(accept, "a5123007800100810251013007800100810251", "a5123007800100810251013007800102810251"), true},
    };
    for (const auto& c : cases) {
        const auto response = decodeAssociateResponse(c.tsdu);
        EXPECT_EQ(response.outcome, AssociateOutcome::Rejected) << c.name;
        EXPECT_EQ(response.mmsPdu, c.keepsMms ? initiateResponse : Bytes{}) << c.name;
    }
}

// Anything that is not a complete, well-formed ACCEPT or refusal must come out as Malformed, not
// as Rejected.
TEST(IsoAssociation, MalformedResponses) {
    const Bytes accept = tsduOf(recordedFrame("session", 9));
    // Every proper prefix, from zero octets up to one short of the whole, must be refused.
    for (std::size_t length = 0; length < accept.size(); ++length)
        EXPECT_EQ(decodeAssociateResponse(ByteView(accept).first(length)).outcome, AssociateOutcome::Malformed)
            << "cut at " << length;

    Bytes trailing = accept;
    trailing.push_back(0x00);
    // The length patches point one octet or far past the end, use BER four-octet long forms near
    // 2^31 and 2^32, or switch to the indefinite form.
    const struct {
        const char* name;
        Bytes tsdu;
    } cases[] = {
        {"garbage", fromHex("de ad be ef")},
        {"data phase", fromHex("01 00 01 00 61 03 30 01 00")},
        {"CONNECT", tsduOf(recordedFrame("session", 8))},
        {"trailing byte", trailing},
        {"SPDU length past the end", patched(accept, "0e86", "0e87")},
        {"SPDU length FF form past the end", patched(accept, "0e86", "0eff0087")},
        {"user data length past the end", patched(accept, "c174", "c1ff7fff")},
        {"CPA length 2^31", patched(accept, "3172", "318480000000")},
        {"user data length 2^32-1", patched(accept, "614f", "6184ffffffff")},
        {"AARE length 2^31-1", patched(accept, "6146", "61847fffffff")},
        {"indefinite length", patched(accept, "6146", "6180")},
        {"not normal mode", patched(accept, "a003800101", "a003800100")},
        {"no user data", fromHex("0e 0a 05 06 13 01 00 16 01 02 14 02 00 02")},
        {"AARE result not an integer", patched(accept, "a203020100", "a203040100")},
        {"PDV of arbitrary encoding", patched(accept, "020101a048", "020101a248")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeAssociateResponse(c.tsdu).outcome, AssociateOutcome::Malformed) << c.name;
}

// The server-side decoder must return nothing for truncated or inconsistent CONNECTs, a missing
// MMS or BER context, or malformed AP titles and AE qualifiers.
TEST(IsoAssociation, MalformedRequests) {
    const Bytes connect = tsduOf(recordedFrame("session", 8));
    for (std::size_t length = 0; length < connect.size(); ++length)
        EXPECT_FALSE(decodeAssociateRequest(ByteView(connect).first(length))) << "cut at " << length;

    // The OID patches work as follows: MMS abstract syntax arc 1 becomes 9, transfer syntax 2.1.1
    // becomes 2.1.2, and 0x80 gives an arc a non-minimal lead octet.
    const struct {
        const char* name;
        Bytes tsdu;
    } cases[] = {
        {"ACCEPT", tsduOf(recordedFrame("session", 9))},
        {"SPDU length past the end", patched(connect, "0db2", "0db3")},
        {"user data length FF form past the end", patched(connect, "c19c", "c1ff009d")},
        {"CP length 2^31", patched(connect, "318199", "318480000000")},
        {"no MMS context", patched(connect, "060528ca220201", "060528ca220209")},
        {"no BER transfer syntax", patched(connect, "3004060251013010", "3004060251023010")},
        {"AARQ in the MMS context", patched(connect, "305c020101a057", "305c020103a057")},
        {"AP title not in shortest form", patched(connect, "a20706052901876701", "a20706058001876701")},
        {"AP title arc beyond 32 bits", patched(connect, "a20706052901876701", "a2070605ffffffff7f")},
        {"AP title ends inside an arc", patched(connect, "a20706052901876701", "a20706052901876781")},
        {"AE qualifier beyond 32 bits", patched(connect, "a606060429018767a70302010c", "a7070205010000000080020780")},
        {"AE qualifier of nine octets", patched(connect, "a606060429018767a70302010c", "a70b0209010000000000000000")},
        {"no user information", patched(connect, "be2f282d", "bf2f282d")},
    };
    // In the other OID patches, five 0xFF/0x7F octets give an arc over 32 bits, and a final octet
    // with its high bit set leaves an arc open.
    for (const auto& c : cases) EXPECT_FALSE(decodeAssociateRequest(c.tsdu)) << c.name;
}

TEST(IsoAssociation, RoundTripsWithOtherParameters) {
    // Empty selectors and AP titles, with context identifiers other than the recorded 1 and 3.
    AssociationParams bare;
    bare.callingSessionSelector.clear();
    bare.calledSessionSelector.clear();
    bare.callingPresentationSelector.clear();
    bare.calledPresentationSelector.clear();
    bare.calledApTitle.clear();
    bare.callingApTitle.clear();
    bare.acseContextId = 5;
    bare.mmsContextId = 7;

    // Extreme values: a 16-octet session selector, a one-octet presentation selector, a 2^32-1 arc
    // and AE qualifier extremes.
    AssociationParams wide;
    wide.callingSessionSelector = Bytes(16, 0x5A);
    wide.calledPresentationSelector = {0x12};
    wide.calledApTitle = {2, 999, 4294967295u, 0};
    // INT32_MIN is written as a subtraction because 2147483648 does not fit in an int literal.
    wide.calledAeQualifier = -2147483647 - 1;
    wide.callingApTitle = {0, 39, 128};
    wide.callingAeQualifier = 2147483647;
    wide.acseContextId = 201;
    wide.mmsContextId = 4294967295u;

    // Default parameters, the bare set and the wide set, each round-tripped at every size.
    for (const AssociationParams& params : {AssociationParams{}, bare, wide}) {
        // Sizes around the short session length (254) and the CONNECT user data limit (512).
        for (std::size_t size : {1u, 60u, 100u, 200u, 300u, 400u, 600u, 9000u}) {
            SCOPED_TRACE(size);
            Bytes initiate(size, 0x42);
            // Differs from the request in size and fill, so the accept's PDU cannot be mistaken
            // for the request's.
            Bytes answer(size / 2 + 1, 0x24);
            const Bytes tsdu = encodeAssociateRequest(initiate, params);
            // Once the TSDU exceeds 256 octets, its body is at least 255 and cannot use the
            // one-octet length. A 300-octet TSDU, for example, must start 0x0D 0xFF with 296 in
            // the next two octets.
            if (tsdu.size() > 256) {
                EXPECT_EQ(tsdu[1], 0xFF);  // SPDU length in its three-octet form
                EXPECT_EQ(std::size_t{tsdu[2]} << 8 | tsdu[3], tsdu.size() - 4);
            }
            const auto request = decodeAssociateRequest(tsdu);
            ASSERT_TRUE(request);
            EXPECT_EQ(request->mmsPdu, initiate);
            const AssociationParams& got = request->params;
            EXPECT_EQ(got.callingSessionSelector, params.callingSessionSelector);
            EXPECT_EQ(got.calledSessionSelector, params.calledSessionSelector);
            EXPECT_EQ(got.callingPresentationSelector, params.callingPresentationSelector);
            EXPECT_EQ(got.calledPresentationSelector, params.calledPresentationSelector);
            EXPECT_EQ(got.calledApTitle, params.calledApTitle);
            EXPECT_EQ(got.callingApTitle, params.callingApTitle);
            if (!params.calledApTitle.empty()) {
                EXPECT_EQ(got.calledAeQualifier, params.calledAeQualifier);
            }
            if (!params.callingApTitle.empty()) {
                EXPECT_EQ(got.callingAeQualifier, params.callingAeQualifier);
            }
            EXPECT_EQ(got.acseContextId, params.acseContextId);
            EXPECT_EQ(got.mmsContextId, params.mmsContextId);

            // The accept is built from the decoded request, as a server would build it, then read
            // back by the client decoder.
            const auto response = decodeAssociateResponse(encodeAssociateAccept(answer, *request));
            EXPECT_EQ(response.outcome, AssociateOutcome::Accepted);
            EXPECT_EQ(response.mmsPdu, answer);
        }
    }
}

// The accept's result list must answer all four proposals in proposal order. Two are acceptances
// (result 0) with BER 2.1.1. The others are provider-rejections (result 2): reason 1 for the
// unknown abstract syntax and reason 2 for MMS without BER.
TEST(IsoAssociation, AcceptAnswersEveryProposedContext) {
    AssociateRequest request;
    request.contexts = {
        {1, fromHex("52 01 00 01"), true},      // ACSE
        {3, fromHex("28 ca 22 02 01"), true},   // MMS
        {5, fromHex("2b 06 01"), true},         // something else
        {7, fromHex("28 ca 22 02 01"), false},  // MMS, but not in BER
    };
    // An empty initiate-Response element is enough, since only the result list is inspected.
    const Bytes accept = encodeAssociateAccept(fromHex("a9 00"), request);
    EXPECT_TRUE(containsHex(accept,
                            "a522"
                            "3007800100810251013007800100810251"
                            "01300680010282010130068001028201"
                            "02"));
}

// Every octet of the recorded association replaced by telling values: every decoder stays
// within its input (the sanitizer build watches), and an accept always carries its MMS PDU.
TEST(IsoAssociation, EveryOctetAltered) {
    const Bytes inputs[] = {tsduOf(recordedFrame("session", 8)), tsduOf(recordedFrame("session", 9))};
    for (const Bytes& original : inputs) {
        for (std::size_t at = 0; at < original.size(); ++at) {
            const std::uint8_t own = original[at];
            // The values cover zero, the 7-bit limits, BER length-form leads (0x80, 0x81, 0x82,
            // 0x84) and 0xFF, plus two near the original; own + 1 wraps 0xFF to 0x00.
            for (std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0x01}, std::uint8_t{0x7F}, std::uint8_t{0x80},
                                       std::uint8_t{0x81}, std::uint8_t{0x82}, std::uint8_t{0x84}, std::uint8_t{0xFF},
                                       static_cast<std::uint8_t>(own ^ 0x01), static_cast<std::uint8_t>(own + 1)}) {
                Bytes altered = original;
                altered[at] = value;
                // Both decoders and the lower-layer decoders run on every altered buffer, whether
                // it began as a CONNECT or an ACCEPT.
                const auto request = decodeAssociateRequest(altered);
                const auto response = decodeAssociateResponse(altered);
                if (response.outcome == AssociateOutcome::Accepted) {
                    EXPECT_FALSE(response.mmsPdu.empty()) << at << "=" << int(value);
                }
                (void)request;
                (void)decodeUserData(altered);
                (void)decodeCotp(altered);
            }
        }
    }
}

// ACSE password authentication, against the recorded session: the request with the right
// password and its accept byte for byte; what the server reads from each recorded request.
TEST(IsoAssociation, RecordedPasswordAuthentication) {
    // These frames go to the decoders without tsduOf, so they are used as TSDUs as they stand.
    const Bytes requestTsdu = recordedFrame("password-auth", 8);
    const Bytes acceptTsdu = recordedFrame("password-auth", 9);
    const Bytes initiateRequest = trailingElement(requestTsdu, 0xA8);
    const Bytes initiateResponse = trailingElement(acceptTsdu, 0xA9);
    ASSERT_FALSE(initiateRequest.empty());
    ASSERT_FALSE(initiateResponse.empty());

    AssociationParams params;
    params.authentication = {AuthenticationMechanism::Password, Secret(std::string_view("user2@testpw"))};
    EXPECT_EQ(toHex(encodeAssociateRequest(initiateRequest, params)), toHex(requestTsdu));

    // Frames 8, 26 and 37 carry the right password, a wrong one and no authentication, all around
    // the same initiate-Request.
    const struct {
        int frame;
        AuthenticationMechanism mechanism;
        std::string password;
    } requests[] = {
        {8, AuthenticationMechanism::Password, "user2@testpw"},
        {26, AuthenticationMechanism::Password, "wrong@testpw"},
        {37, AuthenticationMechanism::None, ""},
    };
    for (const auto& r : requests) {
        SCOPED_TRACE(r.frame);
        const auto request = decodeAssociateRequest(recordedFrame("password-auth", r.frame));
        ASSERT_TRUE(request);
        EXPECT_EQ(request->params.authentication.mechanism, r.mechanism);
        // Without authentication the value is expected to be empty, so it compares equal to the
        // empty string.
        const ByteView value = request->params.authentication.value.view();
        EXPECT_EQ(std::string(value.begin(), value.end()), r.password);
        EXPECT_EQ(request->mmsPdu, initiateRequest);
    }

    // The accept is the same as without authentication.
    const auto request = decodeAssociateRequest(requestTsdu);
    ASSERT_TRUE(request);
    EXPECT_EQ(toHex(encodeAssociateAccept(initiateResponse, *request)), toHex(acceptTsdu));
}

// Authentication fields in forms other than a password charstring are read as another
// mechanism, never as a password.
TEST(IsoAssociation, AuthenticationFieldsOfOtherForms) {
    const Bytes recorded = recordedFrame("password-auth", 8);
    const struct {
        const char* name;
        std::string from, to;
        AuthenticationMechanism mechanism;
    } cases[] = {
        {"another mechanism", "8b03520301", "8b03520302", AuthenticationMechanism::Other},
        {"a bit string value", "ac0e800c", "ac0e810c", AuthenticationMechanism::Other},
        {"requirements without the authentication bit", "8a020480", "8a020400", AuthenticationMechanism::Password},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto request = decodeAssociateRequest(patched(recorded, c.from, c.to));
        ASSERT_TRUE(request);
        EXPECT_EQ(request->params.authentication.mechanism, c.mechanism);
    }
}

// The server's refusal for an authentication: session REFUSE carrying CPR carrying an AARE
// rejected-permanent; the client reads the diagnostic back.
TEST(IsoAssociation, AuthenticationRefusalCarriesItsDiagnostic) {
    // Frame 37 carries no authentication, so it is a request a password-requiring server would
    // refuse.
    const auto request = decodeAssociateRequest(recordedFrame("password-auth", 37));
    ASSERT_TRUE(request);
    for (const int diagnostic : {acse_diagnostic::kAuthenticationRequired, acse_diagnostic::kAuthenticationFailure,
                                 acse_diagnostic::kAuthenticationMechanismNotRecognised}) {
        SCOPED_TRACE(diagnostic);
        // Each refusal must carry its diagnostic back to the client and no MMS PDU.
        const Bytes refusal = encodeAssociateReject(*request, diagnostic);
        EXPECT_EQ(refusal.front(), 0x0C);  // REFUSE
        const auto response = decodeAssociateResponse(refusal);
        EXPECT_EQ(response.outcome, AssociateOutcome::Rejected);
        EXPECT_EQ(response.diagnostic, diagnostic);
        EXPECT_TRUE(response.mmsPdu.empty());
    }
    // A REFUSE without user data and an AARE refusing in an ACCEPT: rejected, no diagnostic
    // beyond what the AARE gives.
    EXPECT_EQ(decodeAssociateResponse(encodeAssociateRefuse()).diagnostic, std::nullopt);
    const Bytes accept = recordedFrame("password-auth", 9);
    const auto refusedInAccept =
        decodeAssociateResponse(patched(accept, "a203020100a305a103020100", "a203020101a305a10302010d"));
    EXPECT_EQ(refusedInAccept.outcome, AssociateOutcome::Rejected);
    EXPECT_EQ(refusedInAccept.diagnostic, acse_diagnostic::kAuthenticationFailure);
}

// A prefix, an extension, a case change and a different last character must all fail; only the
// identical byte sequence matches.
TEST(IsoAssociation, SecretsCompareWhole) {
    // Builds raw bytes from text, with no terminator, so lengths match the visible characters.
    const auto bytes = [](std::string_view text) { return Bytes(text.begin(), text.end()); };
    const Bytes secret = bytes("user2@testpw");
    EXPECT_TRUE(sameSecret(secret, bytes("user2@testpw")));
    for (const char* offered : {"", "user2@testp", "user2@testpwx", "User2@testpw", "user2@testpv"})
        EXPECT_FALSE(sameSecret(secret, bytes(offered))) << offered;
    EXPECT_FALSE(sameSecret({}, {}));  // no password is never a match
}

}  // namespace
}  // namespace relvaro::iso
