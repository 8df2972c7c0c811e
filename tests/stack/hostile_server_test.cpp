// A hostile server at each step of the association and of each service: lengths that lie
// (2^31 and beyond), structures nested 10 000 deep, names of 64 KiB, unsolicited PDUs,
// confirmed-errors, rejects, aborts, a closed socket and silence. Every call returns its error
// within the (small, configured) time-out, the connection stays destroyable, and the browser's
// server access (IEC61850Mgr) never hands out a value it did not read.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "iec61850/iso/iso_internal.h"
#include "iec61850/iso/iso_stack.h"
#include "iec61850/mms/mms_pdu.h"
#include "iec61850_client.h"
#include "server/IEC61850Mgr.h"
#include "tests/support/hostile_peer.h"

namespace {

using relvaro::test::Bytes;
using relvaro::test::ByteView;
using relvaro::test::HostilePeer;
using relvaro::test::PeerConnection;
namespace mms = relvaro::mms;
namespace iso = relvaro::iso;
using Names = std::vector<std::string>;

// Generous enough for a loaded machine under sanitizers: every well-behaved answer comes in time.
constexpr std::uint32_t kTimeoutMs = 1000;
// tpktsOf cuts every TSDU the scripted server sends into TPKTs of at most this size. The case that
// floods segments fills ten of them to this size, about 80 KiB, none carrying an end mark.
constexpr std::size_t kTpduSize = 8192;  // what the recorded connect confirm grants
// Depth used by nested() for both the service bodies and the initiate-Response. Each level adds a
// tag octet and a length, so the innermost boolean ends up tens of kilobytes deep.
constexpr int kDeep = 10000;
// Length of the oversized name in NamesOf64KiB. Doubled, it gives the 128 KiB name that goes
// beyond the largest PDU.
constexpr std::size_t k64KiB = 65536;

// --- crafting ---------------------------------------------------------------------------------

Bytes element(std::uint8_t tag, ByteView content) {
    // Builds one BER element as tag, then length, then content. Under BER's short form,
    // element(0xA2, {83 01 01}) gives A2 03 83 01 01.
    Bytes out{tag};
    relvaro::ber::appendLength(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    // Joins the parts in order, so a lying header can be put in front of real content octets.
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A length field claiming `claimed` octets (4 or 5 length octets), whatever follows.
Bytes lyingHeader(std::uint8_t tag, std::uint64_t claimed) {
    Bytes out{tag};
    // A BER long-form length octet 0x80|n announces n length octets, written big-endian. 2^31
    // comes out as 84 80 00 00 00, and 2^32 - 1 as 84 FF FF FF FF. Larger claims get a fifth
    // octet.
    const int octets = claimed > 0xFFFFFFFFULL ? 5 : 4;
    out.push_back(static_cast<std::uint8_t>(0x80 | octets));
    for (int i = octets - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(claimed >> (8 * i)));
    return out;
}

// Structures nested `depth` deep around one boolean.
Bytes nested(int depth) {
    // The innermost element is tag 0x83 with the single content octet 0x01. Each loop wraps
    // everything built so far in a constructed 0xA2 element, so the depth equals the loop count.
    Bytes out{0x83, 0x01, 0x01};
    for (int i = 0; i < depth; ++i) out = element(0xA2, out);
    return out;
}

Bytes confirmedResponse(std::uint32_t invokeId, std::uint8_t serviceTag, ByteView serviceContent) {
    // The invoke id goes in as a universal INTEGER (tag 0x02), with its length written as a single
    // octet. The service element follows it inside the 0xA1 confirmed-response.
    Bytes id{0x02};
    const Bytes value = relvaro::ber::encodeUnsigned(invokeId);
    id.push_back(static_cast<std::uint8_t>(value.size()));
    id.insert(id.end(), value.begin(), value.end());
    return element(0xA1, concat({id, element(serviceTag, serviceContent)}));
}

Bytes tpktsOf(ByteView tsdu) {
    Bytes out;
    // Concatenates all TPKTs into one buffer, so the peer sends a segmented TSDU back to back in a
    // single send.
    for (const Bytes& tpkt : iso::encodeDataTpkts(tsdu, kTpduSize)) out.insert(out.end(), tpkt.begin(), tpkt.end());
    return out;
}

// Any MMS PDU, segmented at the TPDU size (wrapPdu holds one TPKT only).
void sendPdu(PeerConnection& c, ByteView pdu) { c.send(tpktsOf(iso::encodeUserData(pdu))); }

// Session GIVE TOKENS + DATA TRANSFER around presentation bytes of our choosing.
void sendPresentation(PeerConnection& c, ByteView ppdu) {
    // Two SPDUs, each an SI octet 0x01 followed by a zero length. The presentation bytes therefore
    // follow them directly as user data.
    Bytes tsdu{0x01, 0x00, 0x01, 0x00};
    tsdu.insert(tsdu.end(), ppdu.begin(), ppdu.end());
    c.send(tpktsOf(tsdu));
}

Bytes readResponse(std::uint32_t invokeId, MmsValue* value) {
    // readResponse takes the MmsValue over and deletes it after encoding. Callers pass a freshly
    // created value and never touch it again.
    Bytes pdu = mms::encodeReadResponse(invokeId, {value});
    MmsValue_delete(value);
    return pdu;
}

// --- the scripted server ----------------------------------------------------------------------

// The steps of the services the browser uses.
enum class Step { Domains, DomainsContinued, Variables, Read, Write, Other };

// Label prefixed to each case name, so a failure message says which step misbehaved.
const char* nameOf(Step step) {
    switch (step) {
        case Step::Domains: return "domain list";
        case Step::DomainsContinued: return "domain list, second piece";
        case Step::Variables: return "variable list";
        case Step::Read: return "read";
        case Step::Write: return "write";
        default: return "other";
    }
}

// Context tag of the confirmed-service response that bodyWith wraps its hostile content in: read
// [4], write [5], and [1] for all the name-list steps.
std::uint8_t serviceTagOf(Step step) {
    switch (step) {
        case Step::Read: return 0xA4;
        case Step::Write: return 0xA5;
        default: return 0xA1;  // getNameList
    }
}

// Anything other than a confirmed request maps to Other, as does a name-list request that does not
// decode. A domain request with continueAfter set is the second piece. A name-list request of any
// other object class counts as Variables.
Step stepOf(const mms::Pdu& pdu) {
    if (pdu.type != mms::PduType::ConfirmedRequest) return Step::Other;
    switch (pdu.service) {
        case mms::Service::GetNameList: {
            const auto request = mms::decodeGetNameListRequest(pdu.serviceElement);
            if (!request) return Step::Other;
            if (request->objectClass == mms::kDomain)
                return request->continueAfter ? Step::DomainsContinued : Step::Domains;
            return Step::Variables;
        }
        case mms::Service::Read: return Step::Read;
        case mms::Service::Write: return Step::Write;
        default: return Step::Other;
    }
}

// A well-behaved answer: domains LD (first piece) and LD2 (second), LD's variables, a read of
// 7, a write accepted.
void answerNormally(PeerConnection& c, const mms::Pdu& pdu, Step step) {
    // Every caller has already checked invokeId. The scripts return on a PDU without one, and the
    // unsolicited case sets it by hand.
    const std::uint32_t id = *pdu.invokeId;
    switch (step) {
        // The first piece says more follows, so a client asks again with continueAfter. That
        // request is answered as DomainsContinued with LD2 and no more, so a complete device list
        // is LD, LD2.
        case Step::Domains: sendPdu(c, mms::encodeGetNameListResponse(id, {{"LD"}, true})); break;
        case Step::DomainsContinued: sendPdu(c, mms::encodeGetNameListResponse(id, {{"LD2"}, false})); break;
        case Step::Variables: {
            const auto request = mms::decodeGetNameListRequest(pdu.serviceElement);
            Names names;
            // Only LD has variables. LD2, and a Pdu with no service element (whose request does
            // not decode), get an empty list.
            if (request && request->domainId == std::optional<std::string>("LD"))
                names = {"LLN0", "LLN0$ST", "LLN0$ST$Mod", "LLN0$ST$Mod$stVal"};
            sendPdu(c, mms::encodeGetNameListResponse(id, {names, false}));
            break;
        }
        // Every read is answered with 7, whatever object it names. The tests check for 7 to tell
        // this answer from the unsolicited 666.
        case Step::Read: sendPdu(c, readResponse(id, MmsValue_newIntegerFromInt32(7))); break;
        case Step::Write: sendPdu(c, mms::encodeWriteResponse(id, {mms::WriteResult{}})); break;
        // Other requests get the same reject (1, 1) that the "reject: unrecognized service" case
        // expects to surface as SERVICE_NOT_SUPPORTED.
        default: sendPdu(c, mms::encodeReject(id, 1, 1)); break;
    }
}

// What the server does instead of answering; false when the connection is over for it.
using Misbehaviour = std::function<bool(PeerConnection&, std::uint32_t invokeId, Step)>;

struct Served {
    // Counts every write request that arrives, including a misbehaved one. The manager test needs
    // zero whenever the read before a write was refused.
    std::atomic<int> writes{0};  // write requests received
    // Set once the first request of the chosen step arrives. Tests check it to prove the hostile
    // answer was really exercised.
    std::atomic<bool> misbehaved{false};
};

// Associates, then answers every request normally except the first one of `step`.
HostilePeer::Script serve(Step step, Misbehaviour misbehave, Served& served) {
    // Captures served by reference, so the Served must outlive the peer. The tests declare it
    // before the HostilePeer. Its fields are atomic because both the script and the test body
    // touch them.
    return [step, misbehave, &served](PeerConnection& c) {
        // If the association fails, the script simply ends. The test's ASSERT on connect then
        // reports the failure.
        if (!c.associate()) return;
        // Waits up to 10 s for each request. The loop ends when the client closes or stops asking.
        while (const auto request = c.readPdu(std::chrono::seconds(10))) {
            const auto pdu = mms::decodePdu(*request);
            // An undecodable or id-less request ends the script, since there is nothing to answer.
            if (!pdu || !pdu->invokeId) return;
            const Step current = stepOf(*pdu);
            if (current == Step::Write) ++served.writes;
            // Only the first request of the step misbehaves. The test's second run of the same
            // operation is answered normally, which is what connectionSurvives relies on.
            if (current == step && !served.misbehaved) {
                served.misbehaved = true;
                // A false return means the connection is over for the server. It waits for the
                // client to close so that the client, not the server, decides when the socket
                // goes.
                if (!misbehave(c, *pdu->invokeId, current)) {
                    c.waitForClose();
                    return;
                }
                // The misbehaved request gets nothing beyond what misbehave itself sent. Silence
                // therefore really stays silent.
                continue;
            }
            answerNormally(c, *pdu, current);
        }
    };
}

struct Answer {
    const char* name;
    Misbehaviour misbehave;
    // Error the first run must return. For the name-list steps this is the error of the whole
    // device-list call.
    IedClientError expected;
    // When false, the scripted server ends the connection, and the second run must fail at once
    // with IED_ERROR_NOT_CONNECTED.
    bool connectionSurvives;  // a later request of the same connection succeeds
};

// The hostile answers, each usable at every step of every service.
std::vector<Answer> hostileAnswers() {
    // Puts the hostile content where each service's decoder looks: inside [1] for a read, inside
    // [0] for the name-list steps, and unwrapped for a write. It is then framed as a confirmed
    // response with the step's service tag.
    auto bodyWith = [](Bytes content) {
        return [content](PeerConnection& c, std::uint32_t id, Step step) {
            // a read response's results sit in listOfAccessResult [1]; a name list in [0]
            Bytes body = content;
            if (step == Step::Read)
                body = element(0xA1, content);
            else if (step != Step::Write)
                body = element(0xA0, content);
            sendPdu(c, confirmedResponse(id, serviceTagOf(step), body));
            return true;
        };
    };
    // A structure that claims `claimed` octets but holds only one three-octet boolean. The decoder
    // must notice the length runs past the PDU.
    auto lyingBody = [&](std::uint64_t claimed) {
        return bodyWith(concat({lyingHeader(0xA2, claimed), Bytes{0x83, 0x01, 0x01}}));
    };
    return {
        {"confirmed error",
         [](PeerConnection& c, std::uint32_t id, Step) {
             // The error class and code {7, 3} are expected to come out as ACCESS_DENIED. The
             // class 30 of the next case is not mapped and must fall back to UNKNOWN.
             sendPdu(c, mms::encodeConfirmedError(id, {7, 3}));
             return true;
         },
         IED_ERROR_ACCESS_DENIED, true},
        {"confirmed error of an unknown class",
         [](PeerConnection& c, std::uint32_t id, Step) {
             sendPdu(c, mms::encodeConfirmedError(id, {30, 99}));
             return true;
         },
         IED_ERROR_UNKNOWN, true},
        {"reject",
         [](PeerConnection& c, std::uint32_t id, Step) {
             // A reject's codes decide the error: (1, 4) is not mapped and gives UNKNOWN, while
             // (1, 1) gives SERVICE_NOT_SUPPORTED.
             sendPdu(c, mms::encodeReject(id, 1, 4));
             return true;
         },
         IED_ERROR_UNKNOWN, true},
        {"reject: unrecognized service",
         [](PeerConnection& c, std::uint32_t id, Step) {
             sendPdu(c, mms::encodeReject(id, 1, 1));
             return true;
         },
         IED_ERROR_SERVICE_NOT_SUPPORTED, true},
        {"session abort",
         [](PeerConnection& c, std::uint32_t, Step) {
             // Returning false makes serve wait for the client to close. The first run sees
             // CONNECTION_LOST and the second NOT_CONNECTED.
             c.send(tpktsOf(iso::encodeAbort()));
             return false;
         },
         IED_ERROR_CONNECTION_LOST, false},
        {"COTP disconnect",
         [](PeerConnection& c, std::uint32_t, Step) {
             c.send(iso::encodeDisconnectRequest(1, 0));
             return false;
         },
         IED_ERROR_CONNECTION_LOST, false},
        {"closed",
         [](PeerConnection& c, std::uint32_t, Step) {
             c.close();
             return false;
         },
         IED_ERROR_CONNECTION_LOST, false},
        {"silence", [](PeerConnection&, std::uint32_t, Step) { return true; }, IED_ERROR_TIMEOUT, true},
        {"wrong invoke id",
         [](PeerConnection& c, std::uint32_t id, Step) {
             // A confirmed error for an id no request holds. The client must drop it rather than
             // fail the pending request, which then times out.
             sendPdu(c, mms::encodeConfirmedError(id + 1000, {7, 4}));
             return true;
         },
         IED_ERROR_TIMEOUT, true},
        {"answer of another service",
         [](PeerConnection& c, std::uint32_t id, Step step) {
             // The write gets a read response, and every other step gets a write response. Both
             // carry the right invoke id, so the client must reject them by their service.
             sendPdu(c, step == Step::Write ? readResponse(id, MmsValue_newIntegerFromInt32(7))
                                            : mms::encodeWriteResponse(id, {mms::WriteResult{}}));
             return true;
         },
         IED_ERROR_MALFORMED_MESSAGE, true},
        {"unsolicited PDUs, then the answer",
         [](PeerConnection& c, std::uint32_t id, Step step) {
             // Six PDUs the client never asked for come first: a read answer to a request it never
             // sent, a conclude, an initiate-Response, a request, an unconfirmed PDU and a reject
             // without an invoke id. The real answer follows after them, and the call must still
             // succeed with the real values.
             sendPdu(c, readResponse(0xFFFFFFFF, MmsValue_newIntegerFromInt32(666)));  // no such request
             sendPdu(c, mms::encodeConcludeRequest());
             sendPdu(c, mms::encodeInitiateResponse({}));
             sendPdu(c, mms::encodeGetNameListRequest(1, {mms::kDomain, std::nullopt, std::nullopt}));  // a request
             sendPdu(c, Bytes{0xA3, 0x03, 0xA0, 0x01, 0x00});                                           // unconfirmed
             sendPdu(c, mms::encodeReject(std::nullopt, 5, 1));
             // A bare Pdu with only the invoke id set is enough for answerNormally. Its step is
             // already known, and its empty service element yields no variable names.
             mms::Pdu pdu;
             pdu.invokeId = id;
             answerNormally(c, pdu, step);  // (the variable list then holds no names: fine)
             return true;
         },
         IED_ERROR_OK, true},
        {"body length 2^31", lyingBody(0x80000000ULL), IED_ERROR_MALFORMED_MESSAGE, true},
        {"body length 2^32 - 1", lyingBody(0xFFFFFFFFULL), IED_ERROR_MALFORMED_MESSAGE, true},
        {"body length 2^40", lyingBody(1ULL << 40), IED_ERROR_MALFORMED_MESSAGE, true},
        {"10 000 nested structures", bodyWith(nested(kDeep)), IED_ERROR_MALFORMED_MESSAGE, true},
        {"PDU length 2^31",  // undecodable: nothing to attribute it to
         [](PeerConnection& c, std::uint32_t id, Step) {
             // The confirmed-response's own length claims 2^31 octets. The client cannot decode
             // it, so it cannot tell which request it answers, and the call ends by time-out.
             sendPdu(c, concat({lyingHeader(0xA1, 0x80000000ULL), Bytes{0x02, 0x01, static_cast<std::uint8_t>(id)}}));
             return true;
         },
         IED_ERROR_TIMEOUT, true},
        {"TPKT announcing more than the negotiated TPDU size, then silence",
         [](PeerConnection& c, std::uint32_t, Step) {
             // A TPKT header (version 3, length 0xFFFF = 65535) far above the 8192 granted,
             // followed by a COTP data header with the end mark. The client must close rather than
             // wait for 65535 octets.
             c.send(Bytes{0x03, 0x00, 0xFF, 0xFF, 0x02, 0xF0, 0x80});
             return false;
         },
         IED_ERROR_CONNECTION_LOST, false},
        {"presentation length 2^31",
         [](PeerConnection& c, std::uint32_t, Step) {
             // Presentation user data whose outer 0x61 element claims 2^31 octets. It sits inside
             // proper session and transport framing.
             sendPresentation(c, concat({lyingHeader(0x61, 0x80000000ULL), Bytes{0x30, 0x00}}));
             return false;
         },
         IED_ERROR_CONNECTION_LOST, false},
        {"PDV list length 2^32 - 1",
         [](PeerConnection& c, std::uint32_t, Step) {
             // The outer 0x61 element is honest, but the PDV list inside claims 2^32 - 1 octets.
             sendPresentation(c, element(0x61, concat({lyingHeader(0x30, 0xFFFFFFFFULL), Bytes{0x02, 0x01, 0x03}})));
             return false;
         },
         IED_ERROR_CONNECTION_LOST, false},
        {"session length beyond the TSDU",
         [](PeerConnection& c, std::uint32_t, Step) {
             // After GIVE TOKENS, the DATA TRANSFER's length octet 0xFF announces a two-octet
             // length, 0xFFFF. That is far past the two octets that follow.
             c.send(tpktsOf(Bytes{0x01, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0x61, 0x00}));
             return false;
         },
         IED_ERROR_CONNECTION_LOST, false},
        {"segments beyond the largest PDU",
         [](PeerConnection& c, std::uint32_t, Step) {
             // A COTP data header without the end-of-TSDU mark (02 F0 00), padded to one full TPDU
             // of 8192 octets. Ten of these never complete a TSDU.
             Bytes segment{0x02, 0xF0, 0x00};
             segment.resize(kTpduSize, 0x30);
             const Bytes tpkt = iso::encodeTpkt(segment);
             for (int i = 0; i < 10; ++i) c.send(tpkt);  // 80 KiB without an end
             return false;
         },
         IED_ERROR_CONNECTION_LOST, false},
    };
}

// --- the client library under a hostile server ------------------------------------------------

struct Client {
    // The connection is created at construction and destroyed in the destructor. Every case
    // therefore tears it down, even after a failed ASSERT.
    IedConnection connection = IedConnection_create();
    Client() {
        // Both time-outs are set before connect, so silence and half-sent frames end within
        // kTimeoutMs.
        IedConnection_setConnectTimeout(connection, kTimeoutMs);
        IedConnection_setRequestTimeout(connection, kTimeoutMs);
    }
    ~Client() { IedConnection_destroy(connection); }
    IedClientError connect(std::uint16_t port) {
        IedClientError error = IED_ERROR_UNKNOWN;
        // The error starts as UNKNOWN, so a call that never sets it cannot be mistaken for
        // success.
        IedConnection_connect(connection, &error, "127.0.0.1", port);
        return error;
    }
    // The operation that reaches `step`; names or value hold what it returned.
    IedClientError run(Step step, Names& names, std::optional<int>& value) {
        IedClientError error = IED_ERROR_UNKNOWN;
        // Both outputs are cleared first, so a value left by an earlier run cannot pass a later
        // check.
        names.clear();
        value.reset();
        if (step == Step::Read) {
            MmsValue* read = IedConnection_readObject(connection, &error, "LD/LLN0.Mod.stVal", IEC61850_FC_ST);
            // value is set only from a non-null result. A failed read leaves it empty, which the
            // tests require.
            if (read != nullptr) value = MmsValue_toInt32(read);
            MmsValue_delete(read);
        } else if (step == Step::Write) {
            MmsValue* written = MmsValue_newIntegerFromInt32(3);
            IedConnection_writeObject(connection, &error, "LD/LLN0.Mod.stVal", IEC61850_FC_ST, written);
            MmsValue_delete(written);
        } else {
            LinkedList list = IedConnection_getLogicalDeviceList(connection, &error);
            // Iteration starts at the node after the list itself, since the list handle is not an
            // element.
            for (LinkedList e = LinkedList_getNext(list); e != nullptr; e = LinkedList_getNext(e))
                names.emplace_back(static_cast<const char*>(LinkedList_getData(e)));
            // The "(list)" marker tells a null list apart from an empty one. The tests can then
            // require that a failed call returns no list at all.
            if (list != nullptr) names.insert(names.begin(), "(list)");
            LinkedList_destroy(list);
        }
        return error;
    }
};

// Every step except Other. Each is driven by one of Client::run's three operations.
const Step kServiceSteps[] = {Step::Domains, Step::DomainsContinued, Step::Variables, Step::Read, Step::Write};

TEST(HostileServer, EveryServiceStep) {
    for (const Step step : kServiceSteps) {
        for (const Answer& answer : hostileAnswers()) {
            const std::string name = std::string(nameOf(step)) + ": " + answer.name;
            // Declared before the peer, so the script's reference to it stays valid until the peer
            // is gone.
            Served served;
            HostilePeer peer(serve(step, answer.misbehave, served));
            Client client;
            // The misbehaviour starts only after the association, so connecting must always
            // succeed here.
            ASSERT_EQ(client.connect(peer.port()), IED_ERROR_OK) << name;
            Names names;
            std::optional<int> value;
            const IedClientError error = client.run(step, names, value);
            EXPECT_EQ(error, answer.expected) << name;
            EXPECT_TRUE(served.misbehaved) << name;
            // Nothing comes back that was not answered in full.
            if (answer.expected != IED_ERROR_OK) {
                EXPECT_EQ(names, Names{}) << name;
                EXPECT_EQ(value, std::nullopt) << name;
            } else if (step == Step::Read) {
                EXPECT_EQ(value, 7) << name;  // not the unsolicited 666
            }
            // The same connection afterwards: still serving, or refusing at once.
            const IedClientError later = client.run(step, names, value);
            if (answer.connectionSurvives) {
                EXPECT_EQ(later, IED_ERROR_OK) << name;
                if (step == Step::Read) {
                    EXPECT_EQ(value, 7) << name;
                }
                // Checked only after a failing first run. The full list must then be LD and LD2,
                // proving the connection is back to normal.
                if (step != Step::Read && step != Step::Write && answer.expected != IED_ERROR_OK) {
                    EXPECT_EQ(names, (Names{"(list)", "LD", "LD2"})) << name;
                }
            } else {
                // After a connection-ending answer, the second call must refuse immediately
                // instead of timing out.
                EXPECT_EQ(later, IED_ERROR_NOT_CONNECTED) << name;
            }
            IedConnection_close(client.connection);
            IedConnection_close(client.connection);  // twice: nothing happens
        }
    }
}

// --- the association ----------------------------------------------------------------------------

// The client's association request as the server reads it.
std::optional<iso::AssociateRequest> readAssociateRequest(PeerConnection& c) {
    const auto tpkt = c.readTpkt();
    // Skips the 4-octet TPKT header and the 3-octet COTP data header. Anything shorter cannot
    // carry an association request.
    if (!tpkt || tpkt->size() < 7) return std::nullopt;
    return iso::decodeAssociateRequest(ByteView(*tpkt).subspan(7));
}

Bytes acceptCarrying(const iso::AssociateRequest& request, ByteView mmsPdu) {
    return tpktsOf(iso::encodeAssociateAccept(mmsPdu, request));
}

// A session ACCEPT whose user data is the given presentation PDU.
Bytes sessionAccept(ByteView ppdu) {
    // Builds the session ACCEPT by hand around a presentation PDU of our choosing. This lets a
    // malformed presentation accept reach the client inside valid session framing.
    Bytes parameters;
    iso::detail::appendConnectAcceptItems(parameters);
    iso::detail::appendSessionParameter(parameters, iso::detail::kPiUserData, ppdu);
    return tpktsOf(iso::detail::encodeSpdu(iso::detail::kSpduAccept, parameters));
}

struct ConnectCase {
    const char* name;
    // Answers the association request (after the recorded connect confirm).
    std::function<void(PeerConnection&, const iso::AssociateRequest&)> answer;
    IedClientError expected;
};

TEST(HostileServer, EveryAssociationAnswer) {
    // An initiate-Response with a chosen local detail (the PDU size) and the same outstanding-call
    // count in both directions.
    auto initiate = [](std::int32_t localDetail, std::int32_t outstanding) {
        mms::InitiateParams params;
        params.localDetail = localDetail;
        params.maxServOutstandingCalling = outstanding;
        params.maxServOutstandingCalled = outstanding;
        return mms::encodeInitiateResponse(params);
    };
    // Wraps an MMS PDU in an otherwise proper association accept built for the client's own
    // request.
    auto carrying = [](Bytes pdu) {
        return [pdu](PeerConnection& c, const iso::AssociateRequest& request) { c.send(acceptCarrying(request, pdu)); };
    };
    const Bytes recorded = relvaro::test::associateAcceptFrame();
    const std::vector<ConnectCase> cases{
        {"the recorded accept in one-byte pieces",
         [recorded](PeerConnection& c, const iso::AssociateRequest&) {
             // One octet per send, so the client must put the accept together across many reads.
             for (std::uint8_t octet : recorded) c.send(Bytes{octet});
         },
         IED_ERROR_OK},
        {"initiate-Response with a PDU size of 2^31 - 1 and -1 outstanding", carrying(initiate(0x7FFFFFFF, -1)),
         IED_ERROR_OK},
        {"initiate-Response with a negative PDU size", carrying(initiate(-5, 5)), IED_ERROR_OK},
        {"initiate-Error in the accept", carrying(Bytes{0xAA, 0x06, 0x80, 0x01, 0x08, 0x81, 0x01, 0x00}),
         IED_ERROR_CONNECTION_REJECTED},
        {"confirmed error in the accept", carrying(mms::encodeConfirmedError(0, {1, 1})),
         IED_ERROR_CONNECTION_REJECTED},
        {"reject in the accept", carrying(mms::encodeReject(std::nullopt, 5, 1)), IED_ERROR_CONNECTION_REJECTED},
        {"initiate-Response length 2^31", carrying(concat({lyingHeader(0xA9, 0x80000000ULL), Bytes{0x81, 0x01, 0x05}})),
         IED_ERROR_CONNECTION_REJECTED},
        {"initiate-Response nested 10 000 deep", carrying(element(0xA9, nested(kDeep))), IED_ERROR_CONNECTION_REJECTED},
        {"presentation accept length 2^31",
         [](PeerConnection& c, const iso::AssociateRequest&) {
             c.send(sessionAccept(concat({lyingHeader(0x31, 0x80000000ULL), Bytes{0xA0, 0x03, 0x80, 0x01, 0x01}})));
         },
         IED_ERROR_CONNECTION_REJECTED},
        {"presentation refusal (CPR)",
         [](PeerConnection& c, const iso::AssociateRequest&) {
             c.send(sessionAccept(Bytes{0x30, 0x03, 0x80, 0x01, 0x01}));
         },
         IED_ERROR_CONNECTION_REJECTED},
        {"session accept length beyond the TSDU",
         [](PeerConnection& c, const iso::AssociateRequest&) {
             c.send(tpktsOf(Bytes{0x0E, 0xFF, 0xFF, 0xFF, 0x05}));
         },
         IED_ERROR_CONNECTION_REJECTED},
        {"association answered with the AARE rejected",
         [recorded](PeerConnection& c, const iso::AssociateRequest&) {
             // Looks for the AARE result element A2 03 02 01 00 and flips its value octet, four
             // past the match, to 1. If it is not found, the frame goes out unchanged.
             Bytes frame = recorded;
             const Bytes result{0xA2, 0x03, 0x02, 0x01, 0x00};
             const auto at = std::search(frame.begin(), frame.end(), result.begin(), result.end());
             if (at != frame.end()) *(at + 4) = 0x01;  // rejected (permanent)
             c.send(frame);
         },
         IED_ERROR_CONNECTION_REJECTED},
        {"a data PDU before the accept",
         [recorded](PeerConnection& c, const iso::AssociateRequest&) {
             // A data PDU arrives before any accept. The client must not treat the association as
             // open.
             sendPdu(c, readResponse(1, MmsValue_newIntegerFromInt32(666)));
             c.send(recorded);
         },
         IED_ERROR_CONNECTION_REJECTED},
        {"session abort", [](PeerConnection& c, const iso::AssociateRequest&) { c.send(tpktsOf(iso::encodeAbort())); },
         IED_ERROR_CONNECTION_REJECTED},
        {"COTP disconnect",
         [](PeerConnection& c, const iso::AssociateRequest&) { c.send(iso::encodeDisconnectRequest(1, 0)); },
         IED_ERROR_CONNECTION_REJECTED},
        {"TPKT promising more than comes",
         [](PeerConnection& c, const iso::AssociateRequest&) {
             // A TPKT header promising 0x2000 octets, of which only the three COTP octets come.
             // The client waits, and connect ends by time-out.
             c.send(Bytes{0x03, 0x00, 0x20, 0x00, 0x02, 0xF0, 0x80});
         },
         IED_ERROR_TIMEOUT},
        {"half the accept, then silence",
         [recorded](PeerConnection& c, const iso::AssociateRequest&) {
             // The first half of the recorded accept, with the rest never sent, so connect must
             // time out.
             c.send(Bytes(recorded.begin(), recorded.begin() + static_cast<std::ptrdiff_t>(recorded.size() / 2)));
         },
         IED_ERROR_TIMEOUT},
    };
    for (const ConnectCase& test : cases) {
        // Reads the connect request, confirms it with the recorded frame and reads the association
        // request. It answers with the case's answer, then serves normally any PDUs that still
        // come.
        HostilePeer peer([&](PeerConnection& c) {
            if (!c.readTpkt()) return;  // CR
            c.send(relvaro::test::connectConfirmFrame());
            const auto request = readAssociateRequest(c);
            if (!request) return;
            test.answer(c, *request);
            // a connection that got through is served normally
            while (const auto pdu = c.readPdu()) {
                const auto decoded = mms::decodePdu(*pdu);
                if (!decoded || !decoded->invokeId) return;
                answerNormally(c, *decoded, stepOf(*decoded));
            }
        });
        Client client;
        // The outcome of connect alone decides the case. The read afterwards must then succeed
        // with 7 or be refused at once.
        EXPECT_EQ(client.connect(peer.port()), test.expected) << test.name;
        Names names;
        std::optional<int> value;
        const IedClientError later = client.run(Step::Read, names, value);
        if (test.expected == IED_ERROR_OK) {
            EXPECT_EQ(later, IED_ERROR_OK) << test.name;
            EXPECT_EQ(value, 7) << test.name;
        } else {
            EXPECT_EQ(later, IED_ERROR_NOT_CONNECTED) << test.name;
            EXPECT_EQ(value, std::nullopt) << test.name;
        }
    }
}

TEST(HostileServer, ConnectStepAnswers) {
    const std::vector<std::pair<const char*, std::function<void(PeerConnection&)>>> cases{
        {"session abort instead of the confirm", [](PeerConnection& c) { c.send(tpktsOf(iso::encodeAbort())); }},
        {"COTP error TPDU",
         [](PeerConnection& c) {
             // A COTP error TPDU instead of a connect confirm.
             c.send(iso::encodeTpkt(Bytes{0x04, 0x70, 0x00, 0x00, 0x01}));
         }},
        {"confirm with a TPDU size code of 2^31",
         [](PeerConnection& c) {
             Bytes confirm = relvaro::test::connectConfirmFrame();
             // The recorded confirm's TPDU-size code (c0 01 <code>). The size is 2 to the power of
             // the code, so 0x1F claims 2^31.
             confirm[13] = 0x1F;  // c0 01 <code>
             c.send(confirm);
         }},
        {"confirm with user data",
         [](PeerConnection& c) {
             const Bytes confirm = relvaro::test::connectConfirmFrame();
             // Drops the 4-octet TPKT header and appends one octet of user data after the
             // confirm's parameters. encodeTpkt then frames it again.
             Bytes tpdu(confirm.begin() + 4, confirm.end());
             tpdu.push_back(0x00);
             c.send(iso::encodeTpkt(tpdu));
         }},
    };
    for (const auto& test : cases) {
        const char* name = test.first;
        HostilePeer peer([&](PeerConnection& c) {
            if (!c.readTpkt()) return;
            test.second(c);
            // Keeps the peer open until the client gives up, so the client's verdict comes from
            // the answer, not from a closed socket.
            c.waitForClose();
        });
        Client client;
        EXPECT_EQ(client.connect(peer.port()), IED_ERROR_CONNECTION_REJECTED) << name;
    }
}

// --- names and values of 64 KiB ---------------------------------------------------------------

TEST(HostileServer, NamesOf64KiB) {
    // A single name of 64 KiB, made of one repeated letter.
    const std::string huge(k64KiB, 'N');
    struct Case {
        const char* name;
        std::function<void(PeerConnection&, const mms::Pdu&, Step)> answer;
        IedClientError expected;
        Names devices;
    };
    const std::vector<Case> cases{
        // the next request would have to carry the name: too large for the negotiated PDU size
        {"a domain of 64 KiB",
         [&](PeerConnection& c, const mms::Pdu& pdu, Step step) {
             if (step == Step::Domains)
                 sendPdu(c, mms::encodeGetNameListResponse(*pdu.invokeId, {{huge}, false}));
             else
                 answerNormally(c, pdu, step);
         },
         IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT,
         {}},
        {"a variable of 64 KiB, more following",
         [&](PeerConnection& c, const mms::Pdu& pdu, Step step) {
             // More follows, so the continuation request would have to carry this 64 KiB name as
             // its continue-after point.
             if (step == Step::Variables)
                 sendPdu(c, mms::encodeGetNameListResponse(*pdu.invokeId, {{huge}, true}));
             else
                 answerNormally(c, pdu, step);
         },
         IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT,
         {}},
        // read in full: kept as it came
        {"a variable of 64 KiB, the last",
         [&](PeerConnection& c, const mms::Pdu& pdu, Step step) {
             // The last piece, so no request needs to carry the name. The device list stays LD,
             // LD2, and LD's directory must give the name back whole.
             if (step == Step::Variables)
                 sendPdu(c, mms::encodeGetNameListResponse(*pdu.invokeId, {{huge}, false}));
             else
                 answerNormally(c, pdu, step);
         },
         IED_ERROR_OK,
         {"LD", "LD2"}},
        {"a name beyond the largest PDU",
         [&](PeerConnection& c, const mms::Pdu& pdu, Step step) {
             // A 128 KiB name in the first domain answer. The client is expected to drop the
             // connection.
             if (step == Step::Domains)
                 sendPdu(c, mms::encodeGetNameListResponse(*pdu.invokeId, {{huge + huge}, false}));
             else
                 answerNormally(c, pdu, step);
         },
         IED_ERROR_CONNECTION_LOST,
         {}},
    };
    for (const Case& test : cases) {
        HostilePeer peer([&](PeerConnection& c) {
            if (!c.associate()) return;
            while (const auto request = c.readPdu()) {
                const auto pdu = mms::decodePdu(*request);
                if (!pdu || !pdu->invokeId) return;
                test.answer(c, *pdu, stepOf(*pdu));
            }
        });
        Client client;
        ASSERT_EQ(client.connect(peer.port()), IED_ERROR_OK) << test.name;
        IedClientError error = IED_ERROR_UNKNOWN;
        // Calls the library directly, so the error and the list come from one call with nothing in
        // between.
        LinkedList list = IedConnection_getLogicalDeviceList(client.connection, &error);
        EXPECT_EQ(error, test.expected) << test.name;
        Names devices;
        for (LinkedList e = LinkedList_getNext(list); e != nullptr; e = LinkedList_getNext(e))
            devices.emplace_back(static_cast<const char*>(LinkedList_getData(e)));
        LinkedList_destroy(list);
        EXPECT_EQ(devices, test.devices) << test.name;
        if (test.expected == IED_ERROR_OK) {
            // Runs only after a successful list: LD's directory must start with the full 64 KiB
            // name.
            list = IedConnection_getLogicalDeviceDirectory(client.connection, &error, "LD");
            ASSERT_NE(LinkedList_getNext(list), nullptr) << test.name;
            EXPECT_EQ(std::string(static_cast<const char*>(LinkedList_getData(LinkedList_getNext(list)))), huge);
            LinkedList_destroy(list);
        }
    }
}

// --- the browser's server access ---------------------------------------------------------------

// The opening step as the window performs it, with small time-outs.
void open(IEC61850Mgr& manager) {
    // Mirrors the window's opening, but with kTimeoutMs. The outcome lands in m_error, which the
    // tests check.
    manager.m_connection = IedConnection_create();
    IedConnection_setConnectTimeout(manager.m_connection, kTimeoutMs);
    IedConnection_setRequestTimeout(manager.m_connection, kTimeoutMs);
    IedConnection_connect(manager.m_connection, &manager.m_error, manager.m_host.c_str(), manager.m_port);
}

enum class Operation { DeviceList, DeviceDirectory, NodeDirectory, ReadValue, WriteValue };

struct ManagerCase {
    const char* name;
    Operation operation;
    Step step;
};

TEST(HostileServer, ManagerShowsOnlyWhatItRead) {
    // Each operation is paired with the one request that will misbehave. WriteValue is tried
    // twice, with its read refused and with its write refused.
    const std::vector<ManagerCase> operations{
        {"device list, domains refused", Operation::DeviceList, Step::Domains},
        {"device list, second piece refused", Operation::DeviceList, Step::DomainsContinued},
        {"device directory, variables refused", Operation::DeviceDirectory, Step::Variables},
        {"node directory, variables refused", Operation::NodeDirectory, Step::Variables},
        {"read", Operation::ReadValue, Step::Read},
        {"write, its read refused", Operation::WriteValue, Step::Read},
        {"write, the write refused", Operation::WriteValue, Step::Write},
    };
    // Sentinel put into every output before the call. Each output must still hold it afterwards.
    const std::string untouched = "untouched";
    for (const ManagerCase& operation : operations) {
        for (const Answer& answer : hostileAnswers()) {
            // Answers that end in success are skipped, because this test is about failures only.
            if (answer.expected == IED_ERROR_OK) continue;
            const std::string name = std::string(operation.name) + ": " + answer.name;
            Served served;
            HostilePeer peer(serve(operation.step, answer.misbehave, served));
            {
                IEC61850Mgr manager("127.0.0.1", peer.port());
                open(manager);
                ASSERT_EQ(manager.m_error, IED_ERROR_OK) << name;
                std::vector<std::string> devices{untouched};
                NameMap map;
                std::string value = untouched;
                bool ok = true;
                switch (operation.operation) {
                    case Operation::DeviceList: ok = manager.GetLogicalDeviceList(devices); break;
                    case Operation::DeviceDirectory: ok = manager.GetLogicalDeviceDirectory("LD", map); break;
                    case Operation::NodeDirectory: ok = manager.GetLogicalNodeDirectory("LD", "LLN0", map); break;
                    case Operation::ReadValue:
                        ok = manager.ReadValue("LD/LLN0.Mod.stVal", IEC61850_FC_ST, &value);
                        break;
                    case Operation::WriteValue:
                        ok = manager.WriteValue("LD/LLN0.Mod.stVal", IEC61850_FC_ST, "5");
                        break;
                }
                EXPECT_FALSE(ok) << name;
                EXPECT_TRUE(served.misbehaved) << name;
                // None of the outputs may change when the call fails. This covers the device list,
                // the name map and the read value.
                EXPECT_EQ(devices, std::vector<std::string>{untouched}) << name;
                EXPECT_TRUE(map.empty()) << name;
                EXPECT_EQ(value, untouched) << name;
                if (operation.step == Step::Read) {
                    // When the read step misbehaves, no write request may ever reach the server.
                    EXPECT_EQ(served.writes, 0) << name << ": wrote without a read";
                }
            }  // the manager closes and destroys its connection here
        }
    }
}

TEST(HostileServer, ManagerAfterFailedOpening) {
    HostilePeer peer([](PeerConnection& c) {
        if (!c.readTpkt()) return;
        c.send(relvaro::test::connectConfirmFrame());
        // Reads the association request and ignores it. The abort that follows answers it instead
        // of an accept.
        c.readTpkt();
        c.send(tpktsOf(iso::encodeAbort()));
        c.waitForClose();
    });
    IEC61850Mgr manager("127.0.0.1", peer.port());
    open(manager);
    // The association fails. The calls below must each return false and leave their outputs as
    // they were.
    EXPECT_EQ(manager.m_error, IED_ERROR_CONNECTION_REJECTED);
    std::vector<std::string> devices;
    NameMap map;
    std::string value = "untouched";
    EXPECT_FALSE(manager.GetLogicalDeviceList(devices));
    EXPECT_FALSE(manager.GetLogicalDeviceDirectory("LD", map));
    EXPECT_FALSE(manager.ReadValue("LD/LLN0.Mod.stVal", IEC61850_FC_ST, &value));
    EXPECT_FALSE(manager.WriteValue("LD/LLN0.Mod.stVal", IEC61850_FC_ST, "1"));
    EXPECT_TRUE(devices.empty());
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(value, "untouched");
}

// --- close and destroy racing an answer in flight -----------------------------------------------

TEST(ClientRace, CloseWhileAnAnswerIsInFlight) {
    // Twenty rounds vary when the close lands relative to the answer.
    for (int round = 0; round < 20; ++round) {
        // Set by the script once the read request is in. It lets the test close while the answer
        // is being sent.
        std::atomic<bool> requested{false};
        HostilePeer peer([&](PeerConnection& c) {
            if (!c.associate()) return;
            const auto request = c.readPdu();
            if (!request) return;
            requested = true;
            // The invoke id is taken from the raw request. The answer of 7 is sent only when one
            // is found.
            const auto id = relvaro::test::invokeIdOf(*request);
            if (id) sendPdu(c, readResponse(*id, MmsValue_newIntegerFromInt32(7)));
            c.waitForClose();
        });
        Client client;
        ASSERT_EQ(client.connect(peer.port()), IED_ERROR_OK);
        IedClientError error = IED_ERROR_UNKNOWN;
        std::optional<int> value;
        std::thread reader([&] {
            MmsValue* read = IedConnection_readObject(client.connection, &error, "LD/LLN0.Mod.stVal", IEC61850_FC_ST);
            if (read != nullptr) value = MmsValue_toInt32(read);
            MmsValue_delete(read);
        });
        // Spins until the request has arrived, or the script has ended without one.
        while (!requested && !peer.waitDone(std::chrono::milliseconds(1))) {}
        IedConnection_close(client.connection);
        reader.join();
        // either the answer made it or the connection was gone first
        if (error == IED_ERROR_OK) {
            EXPECT_EQ(value, 7);
        } else {
            // Only two outcomes are allowed: the read returned 7, or it failed with
            // CONNECTION_LOST.
            EXPECT_EQ(error, IED_ERROR_CONNECTION_LOST) << "round " << round;
        }
    }
}

TEST(ClientRace, DestroyWhileAnswersPourIn) {
    for (int round = 0; round < 20; ++round) {
        HostilePeer peer([](PeerConnection& c) {
            if (!c.associate()) return;
            // answers to nothing, as fast as the socket takes them, until the client is gone
            const Bytes pdu = tpktsOf(iso::encodeUserData(readResponse(0xFFFF, MmsValue_newIntegerFromInt32(1))));
            Bytes burst;
            for (int i = 0; i < 64; ++i) burst.insert(burst.end(), pdu.begin(), pdu.end());
            // Keeps sending 64 copies per burst until a send fails, which happens once the client
            // is gone.
            while (c.send(burst)) {}
        });
        IedConnection connection = IedConnection_create();
        // 200 ms bounds the reader's wait in the rounds where nothing closes the connection.
        IedConnection_setRequestTimeout(connection, 200);  // its answer never comes
        IedClientError error = IED_ERROR_UNKNOWN;
        IedConnection_connect(connection, &error, "127.0.0.1", peer.port());
        ASSERT_EQ(error, IED_ERROR_OK);
        std::thread reader([&] {
            IedClientError readError = IED_ERROR_OK;
            MmsValue_delete(IedConnection_readObject(connection, &readError, "LD/LLN0.Mod.stVal", IEC61850_FC_ST));
        });
        // In even rounds the close ends the reader. In odd rounds the reader ends by time-out amid
        // the flood.
        if (round % 2 == 0) IedConnection_close(connection);  // the reader's answer never comes
        reader.join();
        // Destroyed only after the reader has joined, so no thread uses the connection once it is
        // freed.
        IedConnection_destroy(connection);
    }
}

}  // namespace
