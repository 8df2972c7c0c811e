// The bodies of the fuzz targets: every decoder that reads bytes from the network, fed with
// arbitrary input. Each returns nullptr when the input was handled as it must be, or a short
// description of a broken invariant (an answer that does not survive its own encoder, frames
// that depend on how the stream was cut, ...). Crashes, over-reads and undefined behaviour are
// left to the sanitizers.
//
// Header-only so that the libFuzzer entry points (fuzz/fuzz_main.cpp) and the regression test
// that replays saved inputs (tests/stack/fuzz_regression_test.cpp) run the very same code.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "comtrade/comtrade_reader.h"
#include "iec61850/ber/ber.h"
#include "iec61850/client/connection.h"
#include "iec61850/client/controls.h"
#include "iec61850/client/reports.h"
#include "iec61850/client/variable_access.h"
#include "iec61850/iso/iso_stack.h"
#include "iec61850/mms/data_codec.h"
#include "iec61850/mms/file_services.h"
#include "iec61850/mms/identify.h"
#include "iec61850/mms/information_report.h"
#include "iec61850/mms/mms_pdu.h"
#include "iec61850/mms/name_list.h"
#include "iec61850/mms/report_layout.h"
#include "iec61850/mms/type_specification.h"
#include "iec61850/mms/variable_list.h"
#include "iec61850/scl/scl_reader.h"
#include "iec61850/server/served_model.h"
#include "iec61850/server/server_association.h"
#include "mms_value.h"
#include "mms_variable_specification.h"

namespace relvaro::fuzz {

using ber::Bytes;
using ber::ByteView;
using Outcome = const char*;

namespace detail {

// This comes to 69096 octets. It bounds the reassembler and is the limit each reassembled TSDU is
// checked against.
inline constexpr std::size_t kMaxTsdu = 65000 + 4096;  // what the client accepts

// Encodes one value with the MMS Data encoder into a fresh writer and returns its bytes. The round
// trips use it, and so does the write path over values changed by the setters.
inline Bytes encodeData(const MmsValue& value) {
    ber::Writer writer;
    mms::encodeData(writer, value);
    return writer.take();
}

// Walks a decoded value the way the browser shows and writes it: every accessor of its type,
// a copy, and the setters the write path uses on a value read from the server.
inline void exercise(const MmsValue* value, int depth = 0) {
    // Null elements are skipped, and the walk stops after 101 levels, so deeply nested arrays or
    // structures cannot exhaust the stack.
    if (value == nullptr || depth > 100) return;
    // Volatile so that the optimiser keeps every accessor's read. The sum itself is never looked
    // at.
    volatile std::uint64_t sink = 0;
    const MmsType type = MmsValue_getType(value);
    switch (type) {
        case MMS_ARRAY:
        case MMS_STRUCTURE:
            // Arrays and structures share the element accessor. The size is read again on each
            // step, and each element goes one level deeper.
            for (int i = 0; i < MmsValue_getArraySize(value); ++i) exercise(MmsValue_getElement(value, i), depth + 1);
            break;
        case MMS_BOOLEAN: sink = sink + MmsValue_getBoolean(value); break;
        case MMS_BIT_STRING:
            sink = sink + MmsValue_getBitStringAsInteger(value) +
                   static_cast<std::uint64_t>(MmsValue_getBitStringSize(value));
            // Probes one bit before the first and one past the last, capped below 64. For a 3-bit
            // string the loop asks for bits -1, 0, 1, 2 and 3, so the getter also sees indexes out
            // of range.
            for (int bit = -1; bit <= MmsValue_getBitStringSize(value) && bit < 64; ++bit)
                sink = sink + MmsValue_getBitStringBit(value, bit);
            break;
        case MMS_INTEGER:
        case MMS_UNSIGNED:
        case MMS_BCD:
            // All three integer views are read whatever the width, so wide BCD, integer and
            // unsigned values are narrowed as well.
            sink = sink + static_cast<std::uint64_t>(MmsValue_toInt32(value)) + MmsValue_toUint32(value) +
                   static_cast<std::uint64_t>(MmsValue_toInt64(value));
            break;
        case MMS_FLOAT:
            // Only whether each value is zero goes into the sum, because converting a NaN or an
            // out-of-range float to an integer would be undefined behaviour in this code itself.
            sink = sink + static_cast<std::uint64_t>(MmsValue_toFloat(value) != 0.0f) +
                   static_cast<std::uint64_t>(MmsValue_toDouble(value) != 0.0) + MmsValue_getFloatExponentWidth(value);
            break;
        case MMS_UTC_TIME: sink = sink + MmsValue_toUnixTimestamp(value) + MmsValue_getUtcTimeInMs(value); break;
        case MMS_BINARY_TIME: sink = sink + MmsValue_getBinaryTimeAsUtcMs(value); break;
        case MMS_OCTET_STRING:
        case MMS_OBJ_ID: {
            const int size = MmsValue_getOctetStringSize(value);
            const std::uint8_t* buffer = MmsValue_getOctetStringBuffer(value);
            // A null buffer ends the loop at once, whatever size was reported.
            for (int i = 0; i < size && buffer != nullptr; ++i) sink = sink + buffer[i];
            break;
        }
        case MMS_VISIBLE_STRING:
        case MMS_STRING:
        case MMS_GENERALIZED_TIME: {
            const char* text = MmsValue_toString(value);
            // Only the length is summed. The walk to the terminator is what reads the whole text.
            if (text != nullptr) sink = sink + std::string_view(text).size();
            break;
        }
        case MMS_DATA_ACCESS_ERROR: sink = sink + static_cast<std::uint64_t>(MmsValue_getDataAccessError(value)); break;
    }
    (void)sink;

    // The write path: a copy of the value read, changed by the setter its type and width take.
    MmsValue* copy = MmsValue_clone(value);
    // A failed clone ends the walk. Otherwise the copy belongs to this function and is deleted
    // below, and the caller's value is never changed.
    if (copy == nullptr) return;
    switch (type) {
        case MMS_BOOLEAN: MmsValue_setBoolean(copy, true); break;
        case MMS_INTEGER:
        case MMS_UNSIGNED: {
            const Asn1PrimitiveValue* store = MmsValue_getIntegerPart(copy);
            // The width of the copy's integer storage picks the signed setter. Capacity 8 or more
            // takes INT64_MIN, 4 to 7 takes INT32_MIN, 2 or 3 takes -1 as Int16, and 1 takes -1 as
            // Int8. A capacity of 0, or no storage at all, leaves the value as it is.
            const int capacity = store != nullptr ? Asn1PrimitiveValue_getMaxSize(store) : 0;
            if (type == MMS_INTEGER) {
                if (capacity >= 8)
                    MmsValue_setInt64(copy, INT64_MIN);
                else if (capacity >= 4)
                    MmsValue_setInt32(copy, INT32_MIN);
                else if (capacity >= 2)
                    MmsValue_setInt16(copy, -1);
                else if (capacity == 1)
                    MmsValue_setInt8(copy, -1);
            } else {
                // Unsigned storages of 4 or more octets take the 32-bit setter with UINT32_MAX, 2
                // or 3 take 0xFFFF, 1 takes 0xFF, and 0 is left unchanged.
                if (capacity >= 4)
                    MmsValue_setUint32(copy, UINT32_MAX);
                else if (capacity >= 2)
                    MmsValue_setUint16(copy, 0xFFFF);
                else if (capacity == 1)
                    MmsValue_setUint8(copy, 0xFF);
            }
            break;
        }
        // Set as a double whatever the value's exponent width.
        case MMS_FLOAT: MmsValue_setDouble(copy, -1.5); break;
        case MMS_VISIBLE_STRING: MmsValue_setVisibleString(copy, "x"); break;
        case MMS_STRING: MmsValue_setMmsString(copy, "\xE5\x8F\x98"); break;
        default: break;
    }
    (void)detail::encodeData(*copy);
    // The changed copy has just been encoded, so every setter's result must stay encodable. Only
    // then is it freed.
    MmsValue_delete(copy);
}

}  // namespace detail

// --- TPKT framing, COTP, reassembly and the data phase: the client's receive path ----------

inline Outcome tpktCotp(ByteView data) {
    // The same stream cut in two ways must give the same frames.
    // The copying next() on the whole stream, the viewing one (what the client uses) on pieces.
    auto frames = [&](std::size_t piece) {
        std::vector<Bytes> out;
        iso::TpktFramer framer;
        Bytes tpdu;
        ByteView view;
        std::size_t at = 0;
        bool broken = false;
        do {
            // Each round feeds at most piece octets, and a piece beyond the data size feeds the
            // whole stream at once. The do-while means an empty stream still runs one feed and one
            // drain.
            const std::size_t n = std::min(piece, data.size() - at);
            framer.feed(data.subspan(at, n));
            at += n;
            for (;;) {
                // A piece larger than the data marks the whole-stream run, which uses the copying
                // next(). The pieced run uses the viewing next(), and its bytes are copied into
                // out before anything more is fed.
                const auto result = piece > data.size() ? framer.next(tpdu) : framer.next(view);
                if (result == iso::TpktFramer::Result::Frame) {
                    out.push_back(piece > data.size() ? tpdu : Bytes(view.begin(), view.end()));
                    continue;
                }
                // An error stops draining for this round only. Feeding goes on, and once set the
                // flag is never cleared.
                broken = broken || result == iso::TpktFramer::Result::Error;
                break;
            }
        } while (at < data.size());
        if (broken) out.push_back(Bytes{0xEE});  // marks the error's place in the sequence
        return out;
    };
    // Between 1 and 13 octets, picked by the first octet: 200 gives 200 % 13 + 1 = 6. An empty
    // input gets 1.
    const std::size_t piece = data.empty() ? 1 : data[0] % 13 + 1;
    // data.size() + 1 exceeds the stream, so this run feeds everything in one round through the
    // copying next(). Its frames are then the reference for the pieced run.
    const auto whole = frames(data.size() + 1);
    if (whole != frames(piece)) return "TPKT frames depend on how the stream is cut";

    // The reassembler gets the whole-stream frames in order, bounded by the same limit the client
    // uses.
    iso::CotpReassembler reassembler(detail::kMaxTsdu);
    for (const Bytes& tpdu : whole) {
        // A frame plus its TPKT header must fit in 65535 octets, the most a 16-bit TPKT length
        // field can state.
        if (tpdu.size() + iso::kTpktHeaderSize > 65535) return "TPKT frame larger than its length field";
        const auto cotp = iso::decodeCotp(tpdu);
        // Frames that do not decode, including the error marker, and TPDUs other than Data are
        // skipped before reassembly.
        if (!cotp) continue;
        if (cotp->type != iso::CotpType::Data) continue;
        // The decoded user data is a view. It must lie wholly inside the frame it was read from,
        // or any read of it would leave that buffer.
        if (!cotp->userData.empty() && (cotp->userData.data() < tpdu.data() ||
                                        cotp->userData.data() + cotp->userData.size() > tpdu.data() + tpdu.size()))
            return "COTP user data outside its TPDU";
        if (!reassembler.add(*cotp)) return nullptr;  // the connection would be dropped here
        // An incomplete TSDU waits for further Data TPDUs.
        if (!reassembler.complete()) continue;
        const ByteView tsdu = reassembler.tsdu();  // decoded in place, as the client does
        if (tsdu.size() > detail::kMaxTsdu) return "reassembled TSDU beyond its bound";
        const auto user = iso::decodeUserData(tsdu);
        // Only data SPDUs carry an MMS PDU. Its decode runs for the sanitizers, and the result is
        // ignored.
        if (user && user->kind == iso::SpduKind::Data) (void)mms::decodePdu(user->mmsPdu);
    }
    return nullptr;
}

// --- session and presentation of the data phase ---------------------------------------------

inline Outcome session(ByteView data) {
    const auto user = iso::decodeUserData(data);
    // Only a data SPDU with a non-empty MMS PDU is round-tripped. Any other input passes
    // unchecked.
    if (!user || user->kind != iso::SpduKind::Data || user->mmsPdu.empty()) return nullptr;
    // Encodes again with the decoded presentation context id. The kind, the PDU octets and the
    // context id must all come back unchanged.
    const auto again = iso::decodeUserData(iso::encodeUserData(user->mmsPdu, user->contextId));
    if (!again || again->kind != iso::SpduKind::Data || again->mmsPdu != user->mmsPdu ||
        again->contextId != user->contextId)
        return "user data does not survive its encoder";
    return nullptr;
}

// --- the association: CONNECT / CP / AARQ and ACCEPT / CPA / AARE (and refusals) ------------

inline Outcome association(ByteView data) {
    // As the server reads it: a request must be answerable with an accept the client reads.
    if (const auto request = iso::decodeAssociateRequest(data)) {
        // The server's answer is built from default initiate parameters. These exact octets must
        // come back inside the accept the client reads.
        const Bytes initiate = mms::encodeInitiateResponse(mms::InitiateParams{});
        Bytes accept;
        try {
            accept = iso::encodeAssociateAccept(initiate, *request);
        } catch (const std::length_error&) {
            accept.clear();  // selectors too long to echo: the server drops the peer
        }
        // An empty accept means the encoder threw, and the round trip is skipped.
        if (!accept.empty()) {
            // The client's decoder returns a value with an outcome, not an optional, so an
            // unreadable accept shows up as Malformed.
            const auto answer = iso::decodeAssociateResponse(accept);
            bool allSupported = true;
            // A context counts as supported only if it offers BER and names one of the two
            // abstract syntaxes compared below. A single unsupported context lifts the demand that
            // the accept carry the initiate-Response, but not the ban on a malformed one.
            for (const auto& context : request->contexts) {
                const ByteView oid(context.abstractSyntax);
                const bool acse =
                    oid.size() == 4 && oid[0] == 0x52 && oid[1] == 0x01 && oid[2] == 0x00 && oid[3] == 0x01;
                const bool mmsSyntax = oid.size() == 5 && oid[0] == 0x28 && oid[1] == 0xCA && oid[2] == 0x22 &&
                                       oid[3] == 0x02 && oid[4] == 0x01;
                allSupported = allSupported && context.berOffered && (acse || mmsSyntax);
            }
            // Malformed fails for every request. A refusal or another outcome is allowed when some
            // context is unsupported.
            if (answer.outcome == iso::AssociateOutcome::Malformed) return "the server's accept is malformed";
            if (allSupported && (answer.outcome != iso::AssociateOutcome::Accepted || answer.mmsPdu != initiate))
                return "the server's accept does not carry its initiate-Response";
        }
        (void)mms::decodeInitiateRequest(request->mmsPdu);
    }
    // As the client reads it.
    const auto response = iso::decodeAssociateResponse(data);
    // Whatever else the client reads, an accept must bring an MMS PDU. The initiate-Response
    // decoder then runs on whatever came, even on empty bytes.
    if (response.outcome == iso::AssociateOutcome::Accepted && response.mmsPdu.empty())
        return "accepted without an MMS PDU";
    (void)mms::decodeInitiateResponse(response.mmsPdu);
    return nullptr;
}

// --- ACSE authentication: the AARQ's fields as the server reads and judges them ---------------

inline Outcome acseAuthentication(ByteView data) {
    const auto request = iso::decodeAssociateRequest(data);
    // Input that is not an association request has nothing to judge and passes.
    if (!request) return nullptr;
    const iso::AcseAuthentication& offered = request->params.authentication;
    // Only the password mechanism may leave a value behind, so no other mechanism's octets reach
    // the password comparison.
    if (offered.mechanism != iso::AuthenticationMechanism::Password && !offered.value.empty())
        return "a value of another mechanism is taken for a password";
    (void)iso::sameSecret(Bytes{'p', 'w'}, offered.value.view());  // the server's judgement
    // Both encoders below can throw std::length_error. The handler at the end turns that into a
    // pass.
    try {
        if (offered.mechanism == iso::AuthenticationMechanism::Password) {
            // The client sends what the server read.
            iso::AssociationParams params;
            params.authentication = offered;
            // Encodes a new request that carries over only the MMS PDU and the authentication,
            // then decodes it as the server would. Mechanism and password octets must match.
            const auto again = iso::decodeAssociateRequest(iso::encodeAssociateRequest(request->mmsPdu, params));
            if (!again || again->params.authentication.mechanism != iso::AuthenticationMechanism::Password ||
                !std::ranges::equal(offered.value.view(), again->params.authentication.value.view()))
                return "a password does not survive the association request's encoder";
        }
        // The refusal the server would send reads back with its diagnostic.
        const auto refusal = iso::decodeAssociateResponse(
            iso::encodeAssociateReject(*request, iso::acse_diagnostic::kAuthenticationFailure));
        // The reject is built for the decoded request and must read back as Rejected with the
        // authentication-failure diagnostic.
        if (refusal.outcome != iso::AssociateOutcome::Rejected ||
            refusal.diagnostic != iso::acse_diagnostic::kAuthenticationFailure)
            return "the refusal does not carry its diagnostic";
    } catch (const std::length_error&) {
        // selectors or a password too long for one SPDU: the server drops such a peer
    }
    return nullptr;
}

// --- MMS ----------------------------------------------------------------------------------------

namespace detail {

// The envelope of an encoded PDU; its views point into `encoded`, which must outlive them.
inline std::optional<mms::Pdu> reparse(const Bytes& encoded) { return mms::decodePdu(encoded); }
// Deleted so that a temporary cannot be passed in, because the returned PDU's views would then
// point into freed bytes.
inline std::optional<mms::Pdu> reparse(Bytes&&) = delete;

// Tries the raw input as a request and then as a response. For each that decodes, its encoding
// must decode again, and encoding that result must give the same octets, so one round reaches a
// fixed point.
inline Outcome initiate(ByteView pdu) {
    for (const bool request : {true, false}) {
        const auto params = request ? mms::decodeInitiateRequest(pdu) : mms::decodeInitiateResponse(pdu);
        if (!params) continue;
        const Bytes once = request ? mms::encodeInitiateRequest(*params) : mms::encodeInitiateResponse(*params);
        const auto again = request ? mms::decodeInitiateRequest(once) : mms::decodeInitiateResponse(once);
        if (!again) return "initiate does not survive its encoder";
        const Bytes twice = request ? mms::encodeInitiateRequest(*again) : mms::encodeInitiateResponse(*again);
        if (once != twice) return "initiate encoding is not stable";
    }
    return nullptr;
}

// Each service check takes the same element. A decoder that refuses it returns nothing, and that
// part of the check is skipped.
inline Outcome getNameList(const ber::Tlv& element) {
    if (const auto request = mms::decodeGetNameListRequest(element)) {
        // Invoke id 7 is a fixed choice, here and in the other services. Only the service element
        // of the re-parsed PDU is compared.
        const Bytes encoded = mms::encodeGetNameListRequest(7, *request);
        const auto pdu = reparse(encoded);
        const auto again = pdu ? mms::decodeGetNameListRequest(pdu->serviceElement) : std::nullopt;
        if (!again || again->objectClass != request->objectClass || again->domainId != request->domainId ||
            again->continueAfter != request->continueAfter)
            return "getNameList request does not survive its encoder";
    }
    // The directory's decoder appends in place: the same names, or nothing at all.
    const auto response = mms::decodeGetNameListResponse(element);
    // Seeded with one name so the check can tell appending from replacing. On success the seed
    // stays first and the rest must equal the standalone decoder's identifiers. On failure the
    // list must still hold only the seed.
    mms::NameList appended{"before"};
    // Starts at true. It is compared with the standalone moreFollows only when the append
    // succeeded.
    bool moreFollows = true;
    const bool ok = mms::appendGetNameListResponse(element, appended, moreFollows);
    // Both decoders must accept and refuse the same elements.
    if (ok != response.has_value()) return "getNameList decoders disagree on a response";
    if (!ok && (appended.size() != 1 || appended[0] != "before")) return "failed getNameList append kept names";
    if (ok) {
        auto names = appended.toStrings();
        // Drops the seed before comparing with the standalone result.
        names.erase(names.begin());
        if (appended[0] != "before" || names != response->identifiers || moreFollows != response->moreFollows)
            return "getNameList decoders give different names";
    }
    if (response) {
        const Bytes encoded = mms::encodeGetNameListResponse(7, *response);
        const auto pdu = reparse(encoded);
        const auto again = pdu ? mms::decodeGetNameListResponse(pdu->serviceElement) : std::nullopt;
        if (!again || again->identifiers != response->identifiers || again->moreFollows != response->moreFollows)
            return "getNameList response does not survive its encoder";
    }
    return nullptr;
}

// Compares two name lists position by position on domainId and itemId alone. Lists of different
// lengths compare unequal.
inline bool sameNames(const std::vector<mms::ObjectName>& a, const std::vector<mms::ObjectName>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const mms::ObjectName& x, const mms::ObjectName& y) {
        return x.domainId == y.domainId && x.itemId == y.itemId;
    });
}

// Borrows the raw pointers of owned values for the encoders. The result is valid only while values
// lives and is not modified.
inline std::vector<const MmsValue*> pointers(const std::vector<mms::MmsValuePtr>& values) {
    std::vector<const MmsValue*> out;
    for (const auto& value : values) out.push_back(value.get());
    return out;
}

inline Outcome read(const ber::Tlv& element) {
    // For a request, the names, the named list and the specification-with-result flag must
    // survive.
    if (const auto request = mms::decodeReadRequest(element)) {
        const Bytes encoded = mms::encodeReadRequest(7, *request);
        const auto pdu = reparse(encoded);
        const auto again = pdu ? mms::decodeReadRequest(pdu->serviceElement) : std::nullopt;
        if (!again || !sameNames(again->variables, request->variables) ||
            again->variableList != request->variableList ||
            again->specificationWithResult != request->specificationWithResult)
            return "read request does not survive its encoder";
    }
    if (const auto results = mms::decodeReadResponse(element)) {
        // Every decoded value is walked and changed through a clone before encoding, so accessors
        // and setters see each shape the decoder produces.
        for (const auto& value : *results) exercise(value.get());
        const Bytes once = mms::encodeReadResponse(7, pointers(*results));
        const auto pdu = reparse(once);
        const auto again = pdu ? mms::decodeReadResponse(pdu->serviceElement) : std::nullopt;
        // Only the count of results is compared directly. Their content is checked by re-encoding
        // the decoded results, which must give the first encoding's octets.
        if (!again || again->size() != results->size()) return "read response does not survive its encoder";
        if (mms::encodeReadResponse(7, pointers(*again)) != once) return "read response encoding is not stable";
    }
    return nullptr;
}

inline Outcome write(const ber::Tlv& element) {
    if (const auto request = mms::decodeWriteRequest(element)) {
        for (const auto& value : request->values) exercise(value.get());
        // Encodes by the named list when the request had one, else by its variables, so the round
        // trip keeps the request's form.
        auto encode = [](const mms::WriteRequest& r) {
            return r.variableList ? mms::encodeWriteRequest(7, *r.variableList, pointers(r.values))
                                  : mms::encodeWriteRequest(7, r.variables, pointers(r.values));
        };
        const Bytes once = encode(*request);
        const auto pdu = reparse(once);
        const auto again = pdu ? mms::decodeWriteRequest(pdu->serviceElement) : std::nullopt;
        // The names and list must match, and the re-decoded request must encode to the same
        // octets, which covers the values too.
        if (!again || !sameNames(again->variables, request->variables) ||
            again->variableList != request->variableList || encode(*again) != once)
            return "write request does not survive its encoder";
    }
    if (const auto results = mms::decodeWriteResponse(element)) {
        const Bytes encoded = mms::encodeWriteResponse(7, *results);
        const auto pdu = reparse(encoded);
        const auto again = pdu ? mms::decodeWriteResponse(pdu->serviceElement) : std::nullopt;
        if (!again || again->size() != results->size()) return "write response does not survive its encoder";
        // Each result's success flag and error code must come back in the same position.
        for (std::size_t i = 0; i < results->size(); ++i)
            if ((*again)[i].success != (*results)[i].success || (*again)[i].error != (*results)[i].error)
                return "write result does not survive its encoder";
    }
    return nullptr;
}

// The named variable list services: each decoder's result survives its encoder.
inline Outcome variableList(const ber::Tlv& element) {
    // Five decoders try the same element, and each result that decodes must come back through its
    // encoder. Invoke id 7 is again fixed.
    if (const auto name = mms::decodeGetVariableListAttributesRequest(element)) {
        const Bytes encoded = mms::encodeGetVariableListAttributesRequest(7, *name);
        const auto pdu = reparse(encoded);
        const auto again = pdu ? mms::decodeGetVariableListAttributesRequest(pdu->serviceElement) : std::nullopt;
        if (!again || *again != *name) return "list attributes request does not survive its encoder";
    }
    if (const auto attributes = mms::decodeGetVariableListAttributesResponse(element)) {
        const Bytes encoded = mms::encodeGetVariableListAttributesResponse(7, *attributes);
        const auto pdu = reparse(encoded);
        const auto again = pdu ? mms::decodeGetVariableListAttributesResponse(pdu->serviceElement) : std::nullopt;
        if (!again || again->deletable != attributes->deletable || !sameNames(again->members, attributes->members))
            return "list attributes response does not survive its encoder";
    }
    if (const auto define = mms::decodeDefineVariableListRequest(element)) {
        const Bytes encoded = mms::encodeDefineVariableListRequest(7, *define);
        const auto pdu = reparse(encoded);
        const auto again = pdu ? mms::decodeDefineVariableListRequest(pdu->serviceElement) : std::nullopt;
        if (!again || again->name != define->name || !sameNames(again->members, define->members))
            return "define list request does not survive its encoder";
    }
    if (const auto remove = mms::decodeDeleteVariableListRequest(element)) {
        const Bytes encoded = mms::encodeDeleteVariableListRequest(7, *remove);
        const auto pdu = reparse(encoded);
        const auto again = pdu ? mms::decodeDeleteVariableListRequest(pdu->serviceElement) : std::nullopt;
        // Names are compared only for the specific scope. With any other scope the names are not
        // part of the comparison.
        if (!again || again->scope != remove->scope ||
            (remove->scope == mms::DeleteVariableListRequest::kSpecific && again->names != remove->names))
            return "delete list request does not survive its encoder";
    }
    if (const auto counts = mms::decodeDeleteVariableListResponse(element)) {
        const Bytes encoded = mms::encodeDeleteVariableListResponse(7, *counts);
        const auto pdu = reparse(encoded);
        const auto again = pdu ? mms::decodeDeleteVariableListResponse(pdu->serviceElement) : std::nullopt;
        if (!again || again->matched != counts->matched || again->deleted != counts->deleted)
            return "delete list response does not survive its encoder";
    }
    return nullptr;
}

// Walks a decoded type the way a client program does: every accessor, by index, by name and
// by path.
inline void exerciseType(MmsVariableSpecification* type, int depth = 0) {
    // Null types are skipped, and the walk stops after 101 levels so that deep nesting cannot
    // exhaust the stack.
    if (type == nullptr || depth > 100) return;
    volatile std::uint64_t sink = 0;
    sink = sink + static_cast<std::uint64_t>(MmsVariableSpecification_getType(type)) +
           static_cast<std::uint64_t>(MmsVariableSpecification_getSize(type)) +
           static_cast<std::uint64_t>(MmsVariableSpecification_getExponentWidth(type));
    // A type's own name is looked up in itself, both recursively and as a direct child. The
    // results are not checked.
    if (const char* name = MmsVariableSpecification_getName(type)) {
        sink = sink + std::string_view(name).size();
        (void)MmsVariableSpecification_getNamedVariableRecursive(type, name);
        (void)MmsVariableSpecification_getChildSpecificationByName(type, name, nullptr);
    }
    // The list of element names is built and destroyed at once, so only its construction and
    // teardown are exercised.
    LinkedList names = MmsVariableSpecification_getStructureElements(type);
    LinkedList_destroy(names);
    // For a type with no array element specification, the null check ends the call at once.
    // Children are walked by index until the first null.
    exerciseType(MmsVariableSpecification_getArrayElementSpecification(type), depth + 1);
    for (int i = 0; MmsVariableSpecification_getChildSpecificationByIndex(type, i) != nullptr; ++i)
        exerciseType(MmsVariableSpecification_getChildSpecificationByIndex(type, i), depth + 1);
    (void)sink;
}

inline Outcome variableAccessAttributes(const ber::Tlv& element) {
    // Only domain-specific requests are round-tripped, since the encoder is given nothing but the
    // request's name.
    if (const auto request = mms::decodeGetVariableAccessAttributesRequest(element);
        request && request->domainSpecific) {
        const Bytes encoded = mms::encodeGetVariableAccessAttributesRequest(7, request->name);
        const auto pdu = reparse(encoded);
        const auto again = pdu ? mms::decodeGetVariableAccessAttributesRequest(pdu->serviceElement) : std::nullopt;
        if (!again || !again->domainSpecific || again->name.domainId != request->name.domainId ||
            again->name.itemId != request->name.itemId)
            return "getVariableAccessAttributes request does not survive its encoder";
    }
    if (auto attributes = mms::decodeGetVariableAccessAttributesResponse(element)) {
        // attributes is non-const so that its type can pass through the non-const C accessors.
        exerciseType(&attributes->type);
        const Bytes once = mms::encodeGetVariableAccessAttributesResponse(7, *attributes);
        const auto pdu = reparse(once);
        const auto again = pdu ? mms::decodeGetVariableAccessAttributesResponse(pdu->serviceElement) : std::nullopt;
        // Beyond the deletable flag, the type is checked only by re-encoding: the second encoding
        // must equal the first.
        if (!again || again->mmsDeletable != attributes->mmsDeletable)
            return "getVariableAccessAttributes response does not survive its encoder";
        if (mms::encodeGetVariableAccessAttributesResponse(7, *again) != once)
            return "getVariableAccessAttributes response encoding is not stable";
    }
    return nullptr;
}

// An InformationReport, and a report inside it: both survive their encoders.
inline Outcome informationReport(const ber::Tlv& element) {
    auto report = mms::decodeInformationReport(element);
    // Elements that are not an InformationReport pass.
    if (!report) return nullptr;
    for (const auto& value : report->results) exercise(value.get());
    // Encoded by the named list when the report had one, else by its variables. The re-decode must
    // give back the same form and result count.
    const Bytes once = report->variableList
                           ? mms::encodeInformationReport(*report->variableList, pointers(report->results))
                           : mms::encodeInformationReport(report->variables, pointers(report->results));
    const auto pdu = reparse(once);
    const auto again = pdu ? mms::decodeInformationReport(pdu->serviceElement) : std::nullopt;
    if (!again || again->results.size() != report->results.size() || again->variableList != report->variableList ||
        again->variables != report->variables)
        return "information report does not survive its encoder";
    // The results are moved into splitReport, so report->results is empty afterwards. The round
    // trip above has to come first.
    if (auto layout = mms::splitReport(std::move(report->results))) {
        // The joined layout is sent under a fixed VMD-scoped name. Reading it back must again give
        // a layout.
        const Bytes joined = mms::encodeInformationReport(mms::ScopedName{mms::ScopedName::Scope::Vmd, "", "RPT"},
                                                          mms::joinReport(*layout));
        const auto joinedPdu = reparse(joined);
        auto back = joinedPdu ? mms::decodeInformationReport(joinedPdu->serviceElement) : std::nullopt;
        auto backLayout = back ? mms::splitReport(std::move(back->results)) : std::nullopt;
        if (!backLayout) return "a report does not survive its layout";
        // What a client's report handler is handed: the members laid out, the second report over the first.
        client::Report handed;
        handed.update(std::move(*layout));
        handed.update(std::move(*backLayout));
    }
    return nullptr;
}

inline Outcome identify(const ber::Tlv& element) {
    // The identify request carries no fields, so only its decoding again is checked. The response
    // must compare equal as a whole.
    if (mms::decodeIdentifyRequest(element)) {
        const Bytes encoded = mms::encodeIdentifyRequest(7);
        const auto pdu = reparse(encoded);
        if (!pdu || !mms::decodeIdentifyRequest(pdu->serviceElement))
            return "identify request does not survive its encoder";
    }
    if (const auto identity = mms::decodeIdentifyResponse(element)) {
        const Bytes encoded = mms::encodeIdentifyResponse(7, *identity);
        const auto pdu = reparse(encoded);
        if (!pdu || mms::decodeIdentifyResponse(pdu->serviceElement) != identity)
            return "identify response does not survive its encoder";
    }
    return nullptr;
}

// Decodes with decode, encodes what it got with encode, and decodes that again: the same.
template <typename Decode, typename Encode>
inline bool survives(const ber::Tlv& element, Decode decode, Encode encode) {
    // An element the decoder refuses passes. Otherwise the re-decoded value must encode to the
    // same octets as the first encoding.
    const auto once = decode(element);
    if (!once) return true;
    const Bytes encoded = encode(*once);
    const auto pdu = reparse(encoded);
    // decltype(once){} is an empty optional of the decoder's result type, so a failed re-parse
    // makes the check fail.
    const auto again = pdu ? decode(pdu->serviceElement) : decltype(once){};
    return again && encode(*again) == encoded;
}

// Every file service decoder runs on the same element, and the first one whose round trip fails
// decides the outcome. The close and delete responses are only decoded, with no encoder to
// compare.
inline Outcome files(const ber::Tlv& element) {
    using namespace mms;
    if (!survives(element, decodeFileDirectoryRequest, [](const auto& r) { return encodeFileDirectoryRequest(7, r); }))
        return "fileDirectory request does not survive its encoder";
    if (!survives(element, decodeFileDirectoryResponse,
                  [](const auto& r) { return encodeFileDirectoryResponse(7, r); }))
        return "fileDirectory response does not survive its encoder";
    if (!survives(element, decodeFileOpenRequest, [](const auto& r) { return encodeFileOpenRequest(7, r); }))
        return "fileOpen request does not survive its encoder";
    if (!survives(element, decodeFileOpenResponse, [](const auto& r) { return encodeFileOpenResponse(7, r); }))
        return "fileOpen response does not survive its encoder";
    if (!survives(element, decodeFileReadRequest, [](std::int32_t r) { return encodeFileReadRequest(7, r); }))
        return "fileRead request does not survive its encoder";
    // The read response is encoded from its data and moreFollows fields.
    if (!survives(element, decodeFileReadResponse,
                  [](const auto& r) { return encodeFileReadResponse(7, r.data, r.moreFollows); }))
        return "fileRead response does not survive its encoder";
    if (!survives(element, decodeFileCloseRequest, [](std::int32_t r) { return encodeFileCloseRequest(7, r); }))
        return "fileClose request does not survive its encoder";
    if (!survives(element, decodeFileDeleteRequest, [](const std::string& r) { return encodeFileDeleteRequest(7, r); }))
        return "fileDelete request does not survive its encoder";
    (void)decodeFileCloseResponse(element);
    (void)decodeFileDeleteResponse(element);
    return nullptr;
}

}  // namespace detail

// The MMS envelope and, through it, every body the client and the server read.
inline Outcome mmsPdu(ByteView data) {
    // The initiate decoders run on the raw input before the envelope is read, whatever PDU type it
    // turns out to be.
    if (Outcome failure = detail::initiate(data)) return failure;
    const auto pdu = mms::decodePdu(data);
    if (!pdu) return nullptr;
    switch (pdu->type) {
        case mms::PduType::ConfirmedRequest:
        case mms::PduType::ConfirmedResponse:
            // Both confirmed kinds must carry an invoke id. Every service check then runs on the
            // one service element, and the first failure ends the target.
            if (!pdu->invokeId) return "confirmed PDU without an invoke id";
            if (Outcome failure = detail::getNameList(pdu->serviceElement)) return failure;
            if (Outcome failure = detail::read(pdu->serviceElement)) return failure;
            if (Outcome failure = detail::write(pdu->serviceElement)) return failure;
            if (Outcome failure = detail::variableList(pdu->serviceElement)) return failure;
            if (Outcome failure = detail::variableAccessAttributes(pdu->serviceElement)) return failure;
            if (Outcome failure = detail::identify(pdu->serviceElement)) return failure;
            if (Outcome failure = detail::files(pdu->serviceElement)) return failure;
            break;
        case mms::PduType::Unconfirmed:
            if (Outcome failure = detail::informationReport(pdu->serviceElement)) return failure;
            break;
        // The client's mapping of an unexpected error runs first, and its result is ignored. The
        // round trip then compares the invoke id, class and code.
        case mms::PduType::ConfirmedError: {
            (void)client::errorOfUnexpected(*pdu);
            if (pdu->error.errorClass >= 31) break;  // not expressible in one identifier octet
            const Bytes encoded = mms::encodeConfirmedError(*pdu->invokeId, pdu->error);
            const auto again = detail::reparse(encoded);
            if (!again || again->type != mms::PduType::ConfirmedError || again->invokeId != pdu->invokeId ||
                again->error.errorClass != pdu->error.errorClass || again->error.errorCode != pdu->error.errorCode)
                return "confirmed error does not survive its encoder";
            break;
        }
        case mms::PduType::Reject: {
            (void)client::errorOfUnexpected(*pdu);
            // Reject classes from 31 up are skipped on the same ground as error classes above.
            if (pdu->reject.rejectClass >= 31) break;
            const Bytes encoded =
                mms::encodeReject(pdu->reject.originalInvokeId, pdu->reject.rejectClass, pdu->reject.reason);
            const auto again = detail::reparse(encoded);
            if (!again || again->type != mms::PduType::Reject ||
                again->reject.originalInvokeId != pdu->reject.originalInvokeId ||
                again->reject.rejectClass != pdu->reject.rejectClass || again->reject.reason != pdu->reject.reason)
                return "reject does not survive its encoder";
            break;
        }
        default: break;
    }
    return nullptr;
}

// One service element, as the bodies' decoders get it.
inline Outcome mmsGetNameList(ByteView data) {
    // Each of these wrappers feeds one BER element straight to a service check, skipping the MMS
    // envelope. Input that decodeSingle refuses passes.
    const auto element = ber::decodeSingle(data);
    return element ? detail::getNameList(*element) : nullptr;
}

inline Outcome mmsRead(ByteView data) {
    const auto element = ber::decodeSingle(data);
    return element ? detail::read(*element) : nullptr;
}

inline Outcome mmsWrite(ByteView data) {
    const auto element = ber::decodeSingle(data);
    return element ? detail::write(*element) : nullptr;
}

inline Outcome mmsVariableList(ByteView data) {
    const auto element = ber::decodeSingle(data);
    return element ? detail::variableList(*element) : nullptr;
}

inline Outcome mmsTypes(ByteView data) {
    const auto element = ber::decodeSingle(data);
    return element ? detail::variableAccessAttributes(*element) : nullptr;
}

inline Outcome mmsIdentify(ByteView data) {
    const auto element = ber::decodeSingle(data);
    return element ? detail::identify(*element) : nullptr;
}

inline Outcome mmsFiles(ByteView data) {
    const auto element = ber::decodeSingle(data);
    return element ? detail::files(*element) : nullptr;
}

inline Outcome mmsInformationReport(ByteView data) {
    const auto element = ber::decodeSingle(data);
    return element ? detail::informationReport(*element) : nullptr;
}

// --- the Data codec ---------------------------------------------------------------------------

inline Outcome mmsData(ByteView data) {
    const auto element = ber::decodeSingle(data);
    if (!element) return nullptr;
    const mms::MmsValuePtr value = mms::decodeData(*element);
    // A null value means the element is not Data, and the input passes.
    if (!value) return nullptr;
    detail::exercise(value.get());
    const Bytes once = detail::encodeData(*value);
    // The first encoding must parse as one element and decode to a value. That value's encoding
    // must equal the first one, so the encoding is stable after one round.
    const auto reread = ber::decodeSingle(once);
    const mms::MmsValuePtr again = reread ? mms::decodeData(*reread) : nullptr;
    if (!again) return "Data does not survive its encoder";
    if (detail::encodeData(*again) != once) return "Data encoding is not stable";
    return nullptr;
}

// --- the server's association handler, fed a whole byte stream ------------------------------

// Feeds a whole byte stream to one association over model and checks what comes back.
inline Outcome serveStream(server::ServedModel& model, const server::ServerOptions& options, ByteView data) {
    // A fresh association for each input, over the caller's model and options.
    server::ServerAssociation association(model, options);

    // The stream arrives in pieces whose size the first octet picks.
    const std::size_t piece = data.empty() ? 1 : static_cast<std::size_t>(data[0]) * 7 + 1;
    Bytes sent;
    // Feeding stops once the association closes. Everything it sent up to then is still checked.
    for (std::size_t at = 0; at < data.size() && !association.closed(); at += piece) {
        const Bytes out = association.receive(data.subspan(at, std::min(piece, data.size() - at)));
        // All replies are gathered into one stream, so framing is checked across receive calls and
        // not per reply.
        sent.insert(sent.end(), out.begin(), out.end());
    }
    // Everything the server sends must be frames its peer can read.
    iso::TpktFramer framer;
    framer.feed(sent);
    Bytes tpdu;
    std::size_t framed = 0;
    for (;;) {
        // The copying next() splits the gathered replies. NeedMore ends the loop and leaves any
        // partial tail to the length check after it.
        const auto result = framer.next(tpdu);
        if (result == iso::TpktFramer::Result::NeedMore) break;
        // Each frame read adds its body and its header. After the loop the sum must equal every
        // octet sent.
        framed += tpdu.size() + iso::kTpktHeaderSize;
        if (result == iso::TpktFramer::Result::Error) return "the server sent a broken TPKT";
        const auto cotp = iso::decodeCotp(tpdu);
        // The server may send only Data and Connect Confirm TPDUs.
        if (!cotp || (cotp->type != iso::CotpType::Data && cotp->type != iso::CotpType::ConnectConfirm))
            return "the server sent an unreadable TPDU";
        // Data TPDUs are bounded by the size the association negotiated, read once the stream is
        // done.
        if (cotp->type == iso::CotpType::Data && tpdu.size() > association.tpduSize())
            return "the server sent a TPDU beyond the negotiated size";
    }
    if (framed != sent.size()) return "the server sent a partial TPKT";
    return nullptr;
}

inline Outcome serverStream(ByteView data) {
    // One domain whose names run from a logical node down to one leaf. Only that leaf gets a
    // value, the integer 1.
    server::NameListModel model;
    model.addDomain("LD", {"LLN0", "LLN0$ST", "LLN0$ST$Mod", "LLN0$ST$Mod$stVal"});
    model.setValue("LD", "LLN0$ST$Mod$stVal", mms::MmsValuePtr(MmsValue_newIntegerFromInt32(1)));
    server::ServerOptions options;
    // A 1024-octet maximum PDU size goes into the server's negotiation.
    options.maxPduSize = 1024;
    // The file services answer too, over a folder that does not exist: nothing to read or delete.
    options.fileFolder = "relvaro-fuzz-no-such-folder";
    return serveStream(model, options, data);
}

// An IED model named as the recorded reference device: outputs in the four control models,
// an Events data set, an unbuffered and a buffered report control block on it.
inline std::unique_ptr<server::IedModel> referenceDevice() {
    using server::IedModel;
    // value takes ownership of a raw MmsValue, and bits makes a bit string of the given size.
    const auto value = [](MmsValue* v) { return mms::MmsValuePtr(v); };
    const auto bits = [&](int size) { return value(MmsValue_newBitString(size)); };
    auto model = std::make_unique<IedModel>();
    IedModel::Node& device = model->logicalDevice("simpleIOGenericIO");
    IedModel::Node& ggio = model->logicalNode(device, "GGIO1");
    std::vector<mms::ObjectName> events;
    // Four outputs, each with a stVal and a ctlModel equal to its number, so output n has control
    // model n. SBO goes to output 2 only, SBOw to output 4 only, Cancel to outputs 2 to 4, and
    // Oper to all four.
    for (int n = 1; n <= 4; ++n) {
        const std::string name = "SPCSO" + std::to_string(n);
        IedModel::Node& output = ggio.dataObject(name);
        output.attribute("stVal", IEC61850_FC_ST, value(MmsValue_newBoolean(false)));
        // Adds one control service structure under the current output: ctlVal, origin with orCat
        // and orIdent, ctlNum, T and Test. A 2-bit Check is added only when check is true.
        const auto service = [&](const char* service, bool check) {
            IedModel::Node& s = output.attribute(service, IEC61850_FC_CO);
            s.attribute("ctlVal", IEC61850_FC_CO, value(MmsValue_newBoolean(false)));
            IedModel::Node& origin = s.attribute("origin", IEC61850_FC_CO);
            origin.attribute("orCat", IEC61850_FC_CO, value(MmsValue_newIntegerFromInt32(0)));
            origin.attribute("orIdent", IEC61850_FC_CO, value(MmsValue_newOctetString(0, 64)));
            s.attribute("ctlNum", IEC61850_FC_CO, value(MmsValue_newUnsignedFromUint32(0)));
            s.attribute("T", IEC61850_FC_CO, value(MmsValue_newUtcTime(0)));
            s.attribute("Test", IEC61850_FC_CO, value(MmsValue_newBoolean(false)));
            if (check) s.attribute("Check", IEC61850_FC_CO, bits(2));
        };
        if (n == 2) output.attribute("SBO", IEC61850_FC_CO, value(MmsValue_newVisibleString("")));
        if (n == 4) service("SBOw", true);
        service("Oper", true);
        if (n >= 2) service("Cancel", false);
        output.attribute("ctlModel", IEC61850_FC_CF, value(MmsValue_newIntegerFromInt32(n)));
        output.attribute("sboTimeout", IEC61850_FC_CF, value(MmsValue_newUnsignedFromUint32(2000)));
        // Each output's stVal becomes one member of the Events data set, in output order.
        events.push_back({"simpleIOGenericIO", "GGIO1$ST$" + name + "$stVal"});
    }
    // The data set is added after the loop, once all four member names exist.
    model->dataSets().add("simpleIOGenericIO", "LLN0$Events", events);
    IedModel::Node& lln0 = model->logicalNode(device, "LLN0");
    // Two control blocks over the Events data set. RP alone gets Resv, and BR alone gets PurgeBuf,
    // EntryID, TimeofEntry and ResvTms. The other attributes are shared.
    for (const auto fc : {IEC61850_FC_RP, IEC61850_FC_BR}) {
        IedModel::Node& rcb = lln0.dataObject(fc == IEC61850_FC_RP ? "EventsRCB01" : "EventsBRCB01");
        rcb.attribute("RptID", fc, value(MmsValue_newVisibleString("Events")));
        rcb.attribute("RptEna", fc, value(MmsValue_newBoolean(false)));
        if (fc == IEC61850_FC_RP) rcb.attribute("Resv", fc, value(MmsValue_newBoolean(false)));
        // DatSet names the data set by domain, a slash and the logical node item, matching the add
        // above.
        rcb.attribute("DatSet", fc, value(MmsValue_newVisibleString("simpleIOGenericIO/LLN0$Events")));
        rcb.attribute("ConfRev", fc, value(MmsValue_newUnsignedFromUint32(1)));
        rcb.attribute("OptFlds", fc, bits(10));
        rcb.attribute("BufTm", fc, value(MmsValue_newUnsignedFromUint32(0)));
        rcb.attribute("SqNum", fc, value(MmsValue_newUnsignedFromUint32(0)));
        rcb.attribute("TrgOps", fc, bits(6));
        rcb.attribute("IntgPd", fc, value(MmsValue_newUnsignedFromUint32(0)));
        rcb.attribute("GI", fc, value(MmsValue_newBoolean(false)));
        if (fc == IEC61850_FC_BR) {
            rcb.attribute("PurgeBuf", fc, value(MmsValue_newBoolean(false)));
            rcb.attribute("EntryID", fc, value(MmsValue_newOctetString(8, 8)));
            rcb.attribute("TimeofEntry", fc, value(MmsValue_newBinaryTime(false)));
            rcb.attribute("ResvTms", fc, value(MmsValue_newIntegerFromInt32(0)));
        }
    }
    return model;
}

// The same over an IED model: report control blocks, controls and parts of variables answer.
inline Outcome serverDeviceStream(ByteView data) {
    const auto model = referenceDevice();
    server::ServerOptions options;
    options.maxPduSize = 1024;
    // The whole stream is served first, and only a passing stream goes on to the reporting below.
    const Outcome outcome = serveStream(*model, options, data);
    if (outcome) return outcome;
    // What the association's changes left behind still reports to a new one.
    model->setValue("simpleIOGenericIO", "GGIO1$ST$SPCSO1$stVal", mms::MmsValuePtr(MmsValue_newBoolean(true)));
    // reports() can return null, and then there is no engine to poll. Otherwise the poll is given
    // a moment one hour past now.
    if (server::ReportEngine* reports = model->reports())
        reports->poll(server::ReportEngine::Clock::now() + std::chrono::hours(1));
    return nullptr;
}

// An unconfirmed PDU as a client's receive thread hands it on: to the report handler of a
// block, or to the control objects its LastApplError or CommandTermination names. Handlers
// see every member.
inline Outcome clientReports(ByteView data) {
    client::ReportDispatcher dispatcher;
    int seen = 0;
    // Only the unbuffered block's reports reach this handler. It walks the values and reads each
    // member's reference and reason, and sums them into seen only so that they are used.
    dispatcher.install("simpleIOGenericIO/LLN0$RP$EventsRCB01", std::nullopt, [&](const client::Report& report) {
        detail::exercise(report.values());
        for (std::size_t i = 0; i < report.memberCount(); ++i)
            seen += static_cast<int>(report.dataReference(i).size()) + static_cast<int>(report.reason(i));
    });
    client::ControlReports controls;
    client::Connection connection;  // never connected: the objects only take reports
    std::vector<std::unique_ptr<client::ControlObject>> objects;
    // Three control objects on one connection. SPCSO9 is not among the outputs that
    // referenceDevice builds.
    for (const char* object : {"GGIO1$CO$SPCSO2", "GGIO1$CO$SPCSO4", "GGIO1$CO$SPCSO9"}) {
        client::ControlObject::Target target;
        target.domain = "simpleIOGenericIO";
        target.item = object;
        auto control = std::make_unique<client::ControlObject>(connection, dispatcher, controls, std::move(target));
        // Termination handlers only count, so a CommandTermination that reaches an object runs its
        // handler.
        control->setTerminationHandler([&seen](client::ControlObject&) { ++seen; });
        objects.push_back(std::move(control));
    }
    // The whole input goes to the dispatcher at once. This target checks no invariant of its own,
    // so only crashes and sanitizer reports count.
    dispatcher.receive(data);
    return nullptr;
}

// --- SCL files, as relvaro-ied --scl reads them -----------------------------------------------

// Either a model that serves every name it lists, or one line naming a place in the text.
inline Outcome sclReader(ByteView data) {
    // The bytes are viewed as text without copying. Both the IED listing and the full load read
    // this same view.
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    const scl::SclIedList listed = scl::listIedsText(text, "fuzz.scd");
    const scl::SclModel loaded = scl::loadSclText(text, "fuzz.scd");
    // The line count is the number of newlines plus one, so "a\nb" has 2 lines and an empty text
    // has 1. An error's line must lie between 0 and that count.
    const auto lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    // Each error, from the listing or from the load, must have a reason, fit on one line within
    // 500 characters and point inside the text.
    for (const auto& error : {listed.error, loaded.error}) {
        if (!error) continue;
        if (error->reason.empty()) return "an SCL error without a reason";
        if (error->text().find_first_of("\r\n") != std::string::npos) return "an SCL error of more than one line";
        if (error->reason.size() > 500) return "an SCL error of more than 500 characters";
        if (error->line < 0 || error->line > lines) return "an SCL error outside the text";
    }
    // Having no model is fine only together with an error. A load that gives neither fails.
    if (!loaded.model) return loaded.error ? nullptr : "neither an SCL model nor an error";
    // A text that loads must also list its IEDs.
    if (listed.error) return "an SCL file loads but its IEDs cannot be listed";
    // The loaded model is served with kSwitchgearControls. Every variable name it lists must read
    // to a value that is not an access error, and must have a type.
    server::IedModel served(*loaded.model, server::kSwitchgearControls);
    // Large models stop after 5000 names and pass, which bounds the time one input can take.
    std::size_t budget = 5000;  // names read per input
    for (const std::string& domain : served.domainNames())
        for (const std::string& item : served.variableNames(domain)) {
            if (budget-- == 0) return nullptr;
            const mms::MmsValuePtr value = served.read(domain, item);
            if (!value || MmsValue_getType(value.get()) == MMS_DATA_ACCESS_ERROR)
                return "an SCL model lists a name it cannot read";
            if (!served.typeOf(domain, item)) return "an SCL model lists a name without a type";
        }
    (void)served.reports();
    return nullptr;
}

// --- COMTRADE records, as the workbench's files open them ------------------------------------

// One input holds both files: the configuration, this line, the data.
inline constexpr std::string_view kComtradeDataMarker = "\n=====dat=====\n";

// Either a record whose channels all hold every sample, or one line naming a place in a file.
inline Outcome comtradeReader(ByteView data) {
    const std::string_view input(reinterpret_cast<const char*>(data.data()), data.size());
    const std::size_t at = input.find(kComtradeDataMarker);
    // Without the marker, find returns npos: the whole input becomes the configuration and the
    // data is empty.
    const std::string_view cfg = input.substr(0, at);
    const std::string_view dat =
        at == std::string_view::npos ? std::string_view() : input.substr(at + kComtradeDataMarker.size());
    const comtrade::ReadResult result = comtrade::readTexts(cfg, dat, "fuzz.cfg", "fuzz.dat");
    // Exactly one of record and error must be present.
    if (result.record.has_value() == result.error.has_value()) return "a COMTRADE answer that is not one of both";
    if (result.error) {
        const comtrade::Error& error = *result.error;
        if (error.reason.empty()) return "a COMTRADE error without a reason";
        if (error.text().find_first_of("\r\n") != std::string::npos) return "a COMTRADE error of more than one line";
        // An error names its file. fuzz.cfg points into the configuration, and any other name
        // points into the data.
        const std::string_view file = error.file == "fuzz.cfg" ? cfg : dat;
        const auto lines = static_cast<int>(std::count(file.begin(), file.end(), '\n')) + 1;
        // The line may be one past the file's line count, so a 2-line file allows 0 to 3.
        if (error.line < 0 || error.line > lines + 1) return "a COMTRADE error outside its file";
        return nullptr;
    }
    const comtrade::Record& record = *result.record;
    const std::size_t samples = record.sampleCount();
    // Nothing is made from a count alone: every sample takes bytes of the data.
    if (samples > dat.size()) return "more COMTRADE samples than bytes of data";
    // Samples times all channels must stay within kMaxValues. 1000 samples over 3 analogue
    // channels and 1 digital channel count as 4000 values.
    if (samples * (record.analog.size() + record.digital.size()) > comtrade::kMaxValues)
        return "more COMTRADE values than the bound";
    // Every channel must hold exactly sampleCount values, with none missing and none extra.
    for (const auto& channel : record.analog)
        if (channel.values.size() != samples) return "an analogue channel without every sample";
    for (const auto& channel : record.digital)
        if (channel.samples.size() != samples) return "a digital channel without every sample";
    // Reads the trigger offset and every sample time, and formats the trigger time, so these run
    // over every accepted record.
    volatile double sink = record.triggerOffsetUs();
    for (double t : record.timesUs) sink = sink + t;
    (void)comtrade::formatTime(record.triggerUs);
    return nullptr;
}

// Every target by name, for the fuzzers' entry points and the regression test.
struct Target {
    // Compared with RELVARO_FUZZ_TARGET by strcmp in the entry point.
    const char* name;
    // Returns nullptr when the input passed, or a fixed description of the invariant it broke.
    Outcome (*run)(ByteView);
};

// The entry point takes the first entry whose name matches. The regression test replays saved
// inputs through these same functions.
inline constexpr Target kTargets[] = {
    {"tpkt_cotp", tpktCotp},
    {"session", session},
    {"association", association},
    {"acse_authentication", acseAuthentication},
    {"mms_pdu", mmsPdu},
    {"mms_getnamelist", mmsGetNameList},
    {"mms_read", mmsRead},
    {"mms_write", mmsWrite},
    {"mms_variable_list", mmsVariableList},
    {"mms_types", mmsTypes},
    {"mms_information_report", mmsInformationReport},
    {"mms_identify", mmsIdentify},
    {"mms_files", mmsFiles},
    {"mms_data", mmsData},
    {"server_stream", serverStream},
    {"server_device_stream", serverDeviceStream},
    {"client_reports", clientReports},
    {"scl_reader", sclReader},
    {"comtrade", comtradeReader},
};

}  // namespace relvaro::fuzz
