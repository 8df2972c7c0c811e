// The ISO layers under MMS: TPKT (RFC 1006), COTP class 0 (ISO 8073), session kernel
// (ISO 8327), presentation kernel (ISO 8823) and ACSE (ISO 8650).
//
// Pure encoders and bounded decoders: sockets live in the client and server. The data path
// is: TPKT frames -> COTP DT segments -> reassembled SPDUs -> presentation user data -> MMS PDU.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "iec61850/ber/ber.h"
#include "iec61850/iso/authentication.h"

namespace relvaro::iso {

using ber::Bytes;
using ber::ByteView;

// --- TPKT -------------------------------------------------------------------------------

inline constexpr std::size_t kTpktHeaderSize = 4;

// Wraps one COTP TPDU in a TPKT header.
Bytes encodeTpkt(ByteView tpdu);

// Cuts a TCP byte stream into TPKTs. A header with a version other than 3, a length below 7
// or above maxTpktSize marks the stream as broken.
class TpktFramer {
public:
    enum class Result { NeedMore, Frame, Error };

    explicit TpktFramer(std::size_t maxTpktSize = 65535) : maxTpktSize_(maxTpktSize) {}

    // Once a TPDU size is negotiated, a header announcing more is an error at once.
    void setMaxTpktSize(std::size_t maxTpktSize) { maxTpktSize_ = maxTpktSize; }

    // Call next() until it stops returning Frame after every feed: the buffer then never holds
    // more than one partial TPKT plus the bytes of the last feed. After an Error, input is dropped.
    void feed(ByteView bytes);
    // The same without a copy: room for up to `size` octets to receive into, then commit() of
    // what was received there (nothing else in between).
    std::span<std::uint8_t> prepare(std::size_t size);
    void commit(std::size_t received);
    // On Frame, tpdu holds the COTP TPDU (the TPKT header removed).
    Result next(Bytes& tpdu);
    // The same without a copy: tpdu views the framer's buffer until the next feed().
    Result next(ByteView& tpdu);

private:
    std::size_t maxTpktSize_;
    Bytes buffer_;  // the stream's octets in [start_, end_)
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool broken_ = false;
};

// --- COTP class 0 -----------------------------------------------------------------------

struct CotpConnectParams {
    std::uint16_t dstRef = 0;
    std::uint16_t srcRef = 1;
    std::uint8_t tpduSizeCode = 0x0D;  // 2^13 = 8192
    Bytes callingTsap{0x00, 0x01};
    Bytes calledTsap{0x00, 0x01};

    std::size_t tpduSize() const;  // 2^code, clamped to 128..65531
};

enum class CotpType { ConnectRequest, ConnectConfirm, Data, DisconnectRequest, Error, Other };

struct CotpTpdu {
    CotpType type = CotpType::Other;
    bool endOfTsdu = false;     // DT: last segment
    ByteView userData;          // DT: this segment's data (a view into the decoded TPDU)
    CotpConnectParams connect;  // CR / CC
};

// TPKT-framed CR and CC (CC echoes the request's TSAPs and size, with its own src-ref).
Bytes encodeConnectRequest(const CotpConnectParams& params);
Bytes encodeConnectConfirm(const CotpConnectParams& request, std::uint16_t srcRef);
Bytes encodeDisconnectRequest(std::uint16_t dstRef, std::uint16_t srcRef);

std::optional<CotpTpdu> decodeCotp(ByteView tpdu);

// Splits a TSDU into TPKT-framed DT TPDUs of at most tpduSize bytes each (3-byte DT header
// included); the last carries EOT.
std::vector<Bytes> encodeDataTpkts(ByteView tsdu, std::size_t tpduSize);
// The same frames appended to out, one after the other.
void appendDataTpkts(ByteView tsdu, std::size_t tpduSize, Bytes& out);

// Joins DT segments into one TSDU; refuses to grow beyond maxTsduSize.
class CotpReassembler {
public:
    // Fail: a TSDU growing beyond the size fails add(). KeepHead: its first maxTsduSize octets
    // are kept and the rest of its segments dropped unstored, so that a peer may be answered
    // and the connection go on; overflowed() tells such a TSDU once complete.
    enum class Overflow { Fail, KeepHead };
    explicit CotpReassembler(std::size_t maxTsduSize, Overflow overflow = Overflow::Fail)
        : maxTsduSize_(maxTsduSize), overflow_(overflow) {}
    // False when the TSDU would grow too large (the caller drops the connection), or for a
    // TPDU that is no DT.
    bool add(const CotpTpdu& dataTpdu);
    bool complete() const { return complete_; }
    // The finished TSDU was larger than the size: only its head is kept.
    bool overflowed() const { return overflowed_; }
    Bytes take();  // the finished TSDU (its storage handed over); resets
    // The finished TSDU without a copy, valid until the next add(); the buffer is kept for it.
    ByteView tsdu() const { return tsdu_; }

private:
    std::size_t maxTsduSize_;
    Overflow overflow_;
    Bytes tsdu_;
    bool complete_ = false;
    bool overflowed_ = false;
};

// --- association: session CONNECT/ACCEPT + presentation CP/CPA + ACSE AARQ/AARE ---------

// Defaults are what the reference client sends.
struct AssociationParams {
    Bytes callingSessionSelector{0x00, 0x01};
    Bytes calledSessionSelector{0x00, 0x01};
    Bytes callingPresentationSelector{0x00, 0x00, 0x00, 0x01};
    Bytes calledPresentationSelector{0x00, 0x00, 0x00, 0x01};
    std::vector<std::uint32_t> calledApTitle{1, 1, 1, 999, 1};
    std::int32_t calledAeQualifier = 12;
    std::vector<std::uint32_t> callingApTitle{1, 1, 1, 999};
    std::int32_t callingAeQualifier = 12;
    // Presentation context identifiers of ACSE and MMS.
    std::uint32_t acseContextId = 1;
    std::uint32_t mmsContextId = 3;
    // Sent in the AARQ when a mechanism is set; as received on the server side.
    AcseAuthentication authentication;
};

// The TSDU of the association request: session CONNECT carrying CP carrying AARQ carrying
// the MMS initiate-Request.
Bytes encodeAssociateRequest(ByteView mmsInitiateRequest, const AssociationParams& params = {});

enum class AssociateOutcome { Accepted, Rejected, Malformed };

struct AssociateResponse {
    AssociateOutcome outcome = AssociateOutcome::Malformed;
    Bytes mmsPdu;  // the initiate-Response (or initiate-Error) when there is one
    // The AARE's acse-service-user diagnostic (acse_diagnostic), when a rejecting AARE gave one.
    std::optional<int> diagnostic;
};

// Reads ACCEPT/CPA/AARE; REFUSE, ABORT, CPR or an AARE result other than 0 is Rejected. A
// REFUSE or CPR carrying an AARE gives its diagnostic.
AssociateResponse decodeAssociateResponse(ByteView tsdu);

// Server side.
struct ProposedContext {
    std::uint32_t id = 0;
    Bytes abstractSyntax;     // OID content octets
    bool berOffered = false;  // 2.1.1 among the transfer syntaxes
};

struct AssociateRequest {
    Bytes mmsPdu;              // the initiate-Request
    AssociationParams params;  // selectors, AP titles, AE qualifiers and context ids as received
    // The proposed presentation contexts in order; the accept answers each of them (when empty,
    // it accepts params.acseContextId and params.mmsContextId).
    std::vector<ProposedContext> contexts;
};
std::optional<AssociateRequest> decodeAssociateRequest(ByteView tsdu);
Bytes encodeAssociateAccept(ByteView mmsInitiateResponse, const AssociateRequest& request);
Bytes encodeAssociateRefuse();
// Refuses the association at the ACSE level: a session REFUSE carrying a presentation CPR
// carrying an AARE rejected-permanent with the given acse-service-user diagnostic.
Bytes encodeAssociateReject(const AssociateRequest& request, int diagnostic);

// --- data phase -------------------------------------------------------------------------

// Session GT + DT, presentation fully-encoded-data (context 3) around one MMS PDU.
Bytes encodeUserData(ByteView mmsPdu);
// The same with another presentation context for MMS (what the peer proposed).
Bytes encodeUserData(ByteView mmsPdu, std::uint32_t mmsContextId);
// The same headers put in front of the MMS PDU that pdu holds (kUserDataHeadroom octets of room).
inline constexpr std::size_t kUserDataHeadroom = 32;
void prependUserData(ber::FrontWriter& pdu, std::uint32_t mmsContextId);

enum class SpduKind { Data, Abort, Finish, Disconnect, Refuse, Other };

struct UserData {
    SpduKind kind = SpduKind::Other;
    Bytes mmsPdu;                 // for Data
    std::uint32_t contextId = 0;  // for Data: the presentation context it came in
};

// nullopt when malformed.
std::optional<UserData> decodeUserData(ByteView tsdu);

// The same, the MMS PDU a view into the TSDU.
struct UserDataView {
    SpduKind kind = SpduKind::Other;
    ByteView mmsPdu;
    std::uint32_t contextId = 0;
};
std::optional<UserDataView> viewUserData(ByteView tsdu);

// Session ABORT (what a peer may send instead of an answer).
Bytes encodeAbort();

}  // namespace relvaro::iso
