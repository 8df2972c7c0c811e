// Building blocks shared by the ISO layer sources: session SPDUs, presentation PDV lists,
// ACSE APDUs and object identifiers. Not part of the stack's interface.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "iec61850/iso/iso_stack.h"

namespace relvaro::iso::detail {

// --- object identifiers (content octets of an OBJECT IDENTIFIER) ----------------------

Bytes encodeOid(const std::vector<std::uint32_t>& arcs);
std::optional<std::vector<std::uint32_t>> decodeOid(ByteView content);

inline constexpr std::uint8_t kOidAcseAbstractSyntax[] = {0x52, 0x01, 0x00, 0x01};           // 2.2.1.0.1
inline constexpr std::uint8_t kOidBerTransferSyntax[] = {0x51, 0x01};                        // 2.1.1
inline constexpr std::uint8_t kOidMmsAbstractSyntax[] = {0x28, 0xCA, 0x22, 0x02, 0x01};      // 1.0.9506.2.1
inline constexpr std::uint8_t kOidMmsApplicationContext[] = {0x28, 0xCA, 0x22, 0x02, 0x03};  // 1.0.9506.2.3

bool sameBytes(ByteView a, ByteView b);

// Unsigned INTEGER content that fits 32 bits.
std::optional<std::uint32_t> decodeUint32(ByteView content);

// --- session SPDUs ----------------------------------------------------------------------

inline constexpr std::uint8_t kSpduGiveTokens = 0x01;
inline constexpr std::uint8_t kSpduDataTransfer = 0x01;
inline constexpr std::uint8_t kSpduFinish = 0x09;
inline constexpr std::uint8_t kSpduDisconnect = 0x0A;
inline constexpr std::uint8_t kSpduRefuse = 0x0C;
inline constexpr std::uint8_t kSpduConnect = 0x0D;
inline constexpr std::uint8_t kSpduAccept = 0x0E;
inline constexpr std::uint8_t kSpduAbort = 0x19;
inline constexpr std::uint8_t kSpduAbortAccept = 0x1A;

inline constexpr std::uint8_t kPiConnectAcceptItem = 0x05;
inline constexpr std::uint8_t kPiTransportDisconnect = 0x11;
inline constexpr std::uint8_t kPiProtocolOptions = 0x13;
inline constexpr std::uint8_t kPiSessionRequirement = 0x14;
inline constexpr std::uint8_t kPiVersionNumber = 0x16;
inline constexpr std::uint8_t kPiReasonCode = 0x32;
inline constexpr std::uint8_t kPiCallingSessionSelector = 0x33;
inline constexpr std::uint8_t kPiCalledSessionSelector = 0x34;  // responding selector in ACCEPT
inline constexpr std::uint8_t kPiUserData = 0xC1;
inline constexpr std::uint8_t kPiExtendedUserData = 0xC2;

// LI octets: one octet up to 254, otherwise FF and two octets. Throws std::length_error
// beyond 65535.
void appendSessionLength(Bytes& out, std::size_t length);
void appendSessionParameter(Bytes& out, std::uint8_t code, ByteView value);
// SI, LI and the parameters.
Bytes encodeSpdu(std::uint8_t si, ByteView parameters);

struct Spdu {
    std::uint8_t si = 0;
    ByteView parameters;  // what LI covers
    ByteView rest;        // what follows the SPDU in the buffer
};
std::optional<Spdu> readSpdu(ByteView data);

struct SessionParameter {
    std::uint8_t code = 0;
    ByteView value;
};
// One level of PI / PGI units; nullopt when a length runs past the buffer.
std::optional<std::vector<SessionParameter>> readSessionParameters(ByteView parameters);

// The Connect Accept Item and Session Requirement that CONNECT and ACCEPT carry: protocol
// options 0, version 2, duplex functional unit.
void appendConnectAcceptItems(Bytes& out);

// --- presentation -----------------------------------------------------------------------

struct PresentationData {
    std::uint32_t contextId = 0;
    ByteView data;  // single-ASN1-type content or octet-aligned octets
};

// 61 { 30 { 02 ctx, A0 { data } } }
void writeFullyEncodedData(ber::Writer& writer, std::uint32_t contextId, ByteView data);
// Reads the content of a fully-encoded-data element holding exactly one PDV-list.
std::optional<PresentationData> readFullyEncodedData(ByteView content);

// --- ACSE -------------------------------------------------------------------------------

Bytes encodeAarq(const AssociationParams& params, ByteView mmsPdu);
Bytes encodeAare(std::uint32_t mmsContextId, ByteView mmsPdu);
// An AARE refusing with result rejected-permanent and the diagnostic, without user information.
Bytes encodeAareReject(int diagnostic);

struct Aarq {
    std::vector<std::uint32_t> calledApTitle;
    std::int32_t calledAeQualifier = 0;
    std::vector<std::uint32_t> callingApTitle;
    std::int32_t callingAeQualifier = 0;
    AcseAuthentication authentication;
    ByteView mmsPdu;
};
std::optional<Aarq> decodeAarq(ByteView apdu);

struct Aare {
    std::int64_t result = -1;
    std::optional<int> diagnostic;  // acse-service-user
    std::optional<ByteView> mmsPdu;
};
std::optional<Aare> decodeAare(ByteView apdu);

}  // namespace relvaro::iso::detail
