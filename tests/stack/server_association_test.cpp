// One association driven without sockets: the recorded conversation answered byte for byte,
// negotiation, name lists in pieces, and hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "iec61850/iso/iso_stack.h"
#include "iec61850/mms/file_services.h"
#include "iec61850/mms/identify.h"
#include "iec61850/mms/mms_pdu.h"
#include "iec61850/server/alternate_access.h"
#include "iec61850/server/server_association.h"
#include "tests/support/association_peer.h"
#include "tests/support/complex_array_model.h"
#include "tests/support/recorded_types_model.h"
#include "tests/support/test_support.h"

namespace relvaro::server {
namespace {

using ber::Bytes;

// A frame of the recorded conversation between a reference client and server.
Bytes recorded(int frame) { return test::recordedFrame("session", frame); }

using test::concat;
using test::cut;
using test::mmsOf;
using test::Peer;
using test::Sent;

// Hex text makes a failing comparison print a readable difference.
std::string text(const Bytes& bytes) { return test::toHex(bytes); }

// The model is loaded from the recorded answers: the domain's names from frame 13, one value per
// read from frames 14 to 29, and an access-denied result for the name refused at frame 32.
// Replaying the client frames must then give the recorded server bytes exactly.
TEST(ServerAssociationTest, AnswersTheRecordedConversation) {
    // The recorded requests, with the recorded answers' values scripted in.
    NameListModel model;
    const Bytes namesPdu = mmsOf(cut(recorded(13)).tsdus.at(0));
    const auto names = mms::decodeGetNameListResponse(mms::decodePdu(namesPdu)->serviceElement);
    ASSERT_TRUE(names && !names->moreFollows);
    model.addDomain("simpleIOGenericIO", names->identifiers);
    // Even frames are the client's reads, and each answer follows at frame + 1.
    for (int frame = 14; frame <= 28; frame += 2) {
        const Bytes requestPdu = mmsOf(cut(recorded(frame)).tsdus.at(0));
        const auto read = mms::decodeReadRequest(mms::decodePdu(requestPdu)->serviceElement);
        const Bytes answerPdu = mmsOf(cut(recorded(frame + 1)).tsdus.at(0));
        auto values = mms::decodeReadResponse(mms::decodePdu(answerPdu)->serviceElement);
        ASSERT_TRUE(read && values && read->variables.size() == 1 && values->size() == 1) << frame;
        // Stores the recorded value under the name that was read, so the server's answer
        // re-encodes that value.
        model.setValue(read->variables[0].domainId, read->variables[0].itemId, std::move((*values)[0]));
    }
    const Bytes writePdu = mmsOf(cut(recorded(30)).tsdus.at(0));
    const auto write = mms::decodeWriteRequest(mms::decodePdu(writePdu)->serviceElement);
    ASSERT_TRUE(write && write->values.size() == 1);  // a name read before: its value has the written type
    const Bytes refusedPdu = mmsOf(cut(recorded(32)).tsdus.at(0));
    const auto refused = mms::decodeWriteRequest(mms::decodePdu(refusedPdu)->serviceElement);
    ASSERT_TRUE(refused && refused->values.size() == 1);
    // The write at frame 32 was refused in the recording, so the model refuses that name with
    // access denied to match frame 33.
    model.setWriteResult(refused->variables[0].domainId, refused->variables[0].itemId,
                         DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED);

    ServerAssociation association(model, {});
    // The first client frame must be answered with frame 6's bytes exactly, framing included.
    EXPECT_EQ(text(association.receive(recorded(4))), text(recorded(6)));

    const Sent accept = cut(association.receive(recorded(8)));
    ASSERT_EQ(accept.tsdus.size(), 1u);
    const auto response = iso::decodeAssociateResponse(accept.tsdus[0]);
    // The initiate parameters are meaningful only in an accepted association, so the test stops
    // here otherwise.
    ASSERT_EQ(response.outcome, iso::AssociateOutcome::Accepted);
    const auto initiate = mms::decodeInitiateResponse(response.mmsPdu);
    ASSERT_TRUE(initiate);
    // The negotiated values must be those the recording shows: a 65000-octet PDU, five outstanding
    // requests each way, nesting level 10 and version 1.
    EXPECT_EQ(initiate->localDetail, 65000);
    EXPECT_EQ(initiate->maxServOutstandingCalling, 5);
    EXPECT_EQ(initiate->maxServOutstandingCalled, 5);
    EXPECT_EQ(initiate->dataStructureNestingLevel, 10);
    EXPECT_EQ(initiate->versionNumber, 1);

    // The remaining requests are replayed, and each answer must equal the following recorded
    // frame.
    for (int frame : {10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32})
        EXPECT_EQ(text(association.receive(recorded(frame))), text(recorded(frame + 1))) << "answer to frame " << frame;
    EXPECT_FALSE(association.closed());
}

// The recorded type requests, answered by a model of the recorded types with the recorded
// bytes. A whole node lists its FCs in this model's order (alphabetical), the reference server
// in its own: that answer equals the recorded one with its components sorted by FC.
TEST(ServerAssociationTest, AnswersTheRecordedTypeRequests) {
    const auto model = test::recordedTypesModel();
    Peer peer(*model);
    peer.open();
    // Frames 18 to 38 are type requests answered exactly as recorded.
    for (int frame = 18; frame <= 38; frame += 2) {
        EXPECT_EQ(text(peer.call(test::recordedFrame("typedisc-mms", frame))),
                  text(test::recordedFrame("typedisc-mms", frame + 1)))
            << "answer to frame " << frame;
    }
    // Frames 14 and 16 ask for whole nodes. The expected answer is the recorded type with its
    // elements stable-sorted by name, encoded under the request's invoke id.
    for (int frame : {14, 16}) {
        mms::VariableAccessAttributes sorted;
        sorted.type = test::recordedType("typedisc-mms", frame + 1);
        std::stable_sort(sorted.type.elements.begin(), sorted.type.elements.end(),
                         [](const auto& a, const auto& b) { return a.name < b.name; });
        const Bytes request = test::recordedFrame("typedisc-mms", frame);
        EXPECT_EQ(text(peer.call(request)),
                  text(mms::encodeGetVariableAccessAttributesResponse(*mms::decodePdu(request)->invokeId, sorted)))
            << "answer to frame " << frame;
    }
}

// The names of every piece of a name list fetched with continueAfter, checking each piece's
// size and the moreFollows encoding (absent before the last piece, FALSE on the last).
std::vector<std::string> fetchInPieces(Peer& peer, const std::optional<std::string>& domain, std::size_t limit,
                                       int& pieces) {
    // Collects every name across the pieces, in order and with duplicates, so the caller can
    // compare against the model's full list.
    std::vector<std::string> all;
    mms::GetNameListRequest request;
    // Without a domain it lists domains, and with one it lists that domain's named variables.
    request.objectClass = domain ? mms::kNamedVariable : mms::kDomain;
    request.domainId = domain;
    // Each piece uses its number as invoke id. The bound of 100000 stops a continuation that never
    // ends.
    for (pieces = 1; pieces < 100000; ++pieces) {
        const Bytes answer = peer.call(mms::encodeGetNameListRequest(static_cast<std::uint32_t>(pieces), request));
        const auto pdu = mms::decodePdu(answer);
        EXPECT_TRUE(pdu && pdu->type == mms::PduType::ConfirmedResponse && pdu->invokeId == std::uint32_t(pieces));
        if (!pdu) return all;
        const auto body = mms::decodeGetNameListResponse(pdu->serviceElement);
        EXPECT_TRUE(body);
        if (!body) return all;
        // Only pieces holding more than one name are held to the size limit.
        if (body->identifiers.size() > 1) {
            EXPECT_LE(answer.size(), limit) << "piece " << pieces;
        }

        // Re-reads the raw service content to see which elements were actually encoded. Pieces
        // with more to come must carry one element, since the decoder reports moreFollows when the
        // field is absent. The last piece must add an explicit element, 810100.
        std::vector<Bytes> elements;
        ber::Reader reader(pdu->serviceElement.content);
        ber::Tlv tlv;
        while (reader.next(tlv)) elements.emplace_back(tlv.whole.begin(), tlv.whole.end());
        if (body->moreFollows) {
            EXPECT_EQ(elements.size(), 1u) << "moreFollows sent before the last piece";
        } else {
            EXPECT_EQ(elements.size(), 2u);
            if (elements.size() == 2) {
                EXPECT_EQ(text(elements[1]), "810100");
            }
        }
        all.insert(all.end(), body->identifiers.begin(), body->identifiers.end());
        if (!body->moreFollows) return all;
        // A non-final empty piece would give no name to continue after, so it is flagged and the
        // fetch stops.
        EXPECT_FALSE(body->identifiers.empty());
        if (body->identifiers.empty()) return all;
        // The next request continues after the last name received.
        request.continueAfter = body->identifiers.back();
    }
    // Reached only after 99999 pieces without a final one.
    ADD_FAILURE() << "name list never ends";
    return all;
}

// All recorded pieces (frames 11 to 25) are concatenated into the model's name list. Each recorded
// continuation request is then replayed: the answer may end anywhere, but it must start with the
// same name as the recorded piece.
TEST(ServerAssociationTest, ContinuesAfterTheNamesTheRecordedClientGives) {
    // The reference client asked with a 1000-byte PDU size, continuing after the last name of
    // each piece it got; whatever our pieces, each answer starts right after that name.
    std::vector<std::vector<std::string>> recordedPieces;
    std::vector<std::string> all;
    for (int frame = 11; frame <= 25; frame += 2) {
        const Bytes pdu = mmsOf(cut(test::recordedFrame("continuation", frame)).tsdus.at(0));
        const auto body = mms::decodeGetNameListResponse(mms::decodePdu(pdu)->serviceElement);
        ASSERT_TRUE(body) << frame;
        recordedPieces.push_back(body->identifiers);
        all.insert(all.end(), body->identifiers.begin(), body->identifiers.end());
    }
    NameListModel model;
    model.addDomain("simpleIOGenericIO", all);
    ServerAssociation association(model, {});
    // The answer to the first frame is not checked. Only the association's negotiated size is.
    cut(association.receive(test::recordedFrame("continuation", 4)));
    const Sent accept = cut(association.receive(test::recordedFrame("continuation", 8)));
    ASSERT_EQ(accept.tsdus.size(), 1u);
    const auto initiate = mms::decodeInitiateResponse(iso::decodeAssociateResponse(accept.tsdus[0]).mmsPdu);
    ASSERT_TRUE(initiate);
    EXPECT_EQ(initiate->localDetail, 1000);

    for (std::size_t i = 0; i < recordedPieces.size(); ++i) {
        const Sent sent = cut(association.receive(test::recordedFrame("continuation", 10 + 2 * static_cast<int>(i))));
        ASSERT_EQ(sent.tsdus.size(), 1u);
        const Bytes pdu = mmsOf(sent.tsdus[0]);
        EXPECT_LE(pdu.size(), 1000u);
        const auto body = mms::decodeGetNameListResponse(mms::decodePdu(pdu)->serviceElement);
        ASSERT_TRUE(body && !body->identifiers.empty());
        EXPECT_EQ(body->identifiers.front(), recordedPieces[i].front()) << "piece " << i;
    }
    // journals of the domain: none
    const Sent journals = cut(association.receive(test::recordedFrame("continuation", 26)));
    ASSERT_EQ(journals.tsdus.size(), 1u);
    // Only the MMS PDUs are compared, not their transport framing.
    EXPECT_EQ(text(mmsOf(journals.tsdus[0])), text(mmsOf(cut(test::recordedFrame("continuation", 27)).tsdus.at(0))));
}

// Names read "LN<i>$ST$" padded with 'x' to width + i % 7 characters, so lengths vary by up to
// six. For example, i = 3 with width 20 gives "LN3$ST$" padded to 23 characters.
std::vector<std::string> numbered(int count, int width) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        std::string name = "LN" + std::to_string(i) + "$ST$";
        name.resize(static_cast<std::size_t>(width + i % 7), 'x');
        names.push_back(name);
    }
    return names;
}

// Every case must come back complete and in order, duplicates and the empty name included, in at
// least minPieces pieces. No piece of more than one name may exceed the PDU size.
TEST(ServerAssociationTest, NameListsComeInPiecesThatFitThePdu) {
    std::vector<std::string> lengths;
    // String i is i copies of one letter, cycling through a to z. Index 0 is the empty name.
    for (int i = 0; i <= 300; ++i) lengths.push_back(std::string(static_cast<std::size_t>(i), 'a' + i % 26));
    const struct {
        const char* what;
        std::vector<std::string> names;
        std::int32_t localDetail;
        int minPieces;
    } cases[] = {
        {"empty", {}, 1000, 1},
        {"one", {"LLN0"}, 1000, 1},
        {"304 names, small PDU", numbered(304, 20), 1000, 8},
        {"same name 500 times", std::vector<std::string>(500, "GGIO1$ST$Ind1$stVal"), 1000, 10},
        {"duplicates across pieces",
         [] {
             std::vector<std::string> v;
             for (int i = 0; i < 400; ++i) v.push_back(i % 3 ? "A$B" : "LLN0$ST$Mod$stVal");
             return v;
         }(),
         1000, 4},
        {"every length 0..300", lengths, 1000, 40},
        {"thousands", numbered(5000, 40), 65000, 3},
        {"tiny PDU", numbered(200, 10), 200, 15},
    };
    for (const auto& c : cases) {
        NameListModel model;
        model.addDomain("LD", c.names);
        Peer peer(model);
        peer.open(c.localDetail);
        int pieces = 0;
        // The limit checked on each piece is the PDU size negotiated at open.
        EXPECT_EQ(fetchInPieces(peer, "LD", static_cast<std::size_t>(c.localDetail), pieces), c.names) << c.what;
        EXPECT_GE(pieces, c.minPieces) << c.what;
    }
}

// 300 domains come back in pieces, in domainNames order. Continuing after a name not in the list
// gives an empty final piece, not an error. A journal list is empty. Naming an unknown domain
// gives a confirmed error that carries the request's invoke id.
TEST(ServerAssociationTest, DomainListInPiecesAndOtherLists) {
    NameListModel model;
    for (const auto& name : numbered(300, 30)) model.addDomain(name, {"x"});
    Peer peer(model);
    peer.open(1000);
    int pieces = 0;
    EXPECT_EQ(fetchInPieces(peer, std::nullopt, 1000, pieces), model.domainNames());
    EXPECT_GT(pieces, 1);

    // continueAfter a name that is not in the list: an empty last piece
    mms::GetNameListRequest request{mms::kNamedVariable, model.domainNames()[0], "nope"};
    Bytes answer = peer.call(mms::encodeGetNameListRequest(7, request));
    auto body = mms::decodeGetNameListResponse(mms::decodePdu(answer)->serviceElement);
    ASSERT_TRUE(body);
    EXPECT_TRUE(body->identifiers.empty());
    EXPECT_FALSE(body->moreFollows);

    // journals: none
    request = {mms::kJournal, model.domainNames()[0], std::nullopt};
    answer = peer.call(mms::encodeGetNameListRequest(8, request));
    body = mms::decodeGetNameListResponse(mms::decodePdu(answer)->serviceElement);
    ASSERT_TRUE(body);
    EXPECT_TRUE(body->identifiers.empty());
    EXPECT_FALSE(body->moreFollows);

    // names of an unknown domain: a confirmed error
    request = {mms::kNamedVariable, std::string("nope"), std::nullopt};
    answer = peer.call(mms::encodeGetNameListRequest(9, request));
    const auto error = mms::decodePdu(answer);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->type, mms::PduType::ConfirmedError);
    EXPECT_EQ(error->invokeId, 9u);
}

// The negotiated PDU size and outstanding count are the smaller of the client's and the server's
// values, for example 1000 against 65000 gives 1000, and 5 against 3 gives 3. A client PDU size of
// 0 takes the server's, as in 0 against 4000 giving 4000.
TEST(ServerAssociationTest, NegotiatesPduSizeAndOutstandingRequests) {
    const struct {
        std::int32_t clientPdu, serverPdu, expectedPdu;
        std::int32_t clientOutstanding, serverOutstanding, expectedOutstanding;
    } cases[] = {
        {65000, 65000, 65000, 5, 5, 5}, {1000, 65000, 1000, 5, 5, 5}, {65000, 2000, 2000, 5, 3, 3},
        {0, 4000, 4000, 2, 5, 2},       {500, 300, 300, 1, 1, 1},
    };
    for (const auto& c : cases) {
        NameListModel model;
        ServerOptions options;
        options.maxPduSize = c.serverPdu;
        options.maxServOutstanding = c.serverOutstanding;
        Peer peer(model, options);
        peer.connect();
        mms::InitiateParams initiate;
        initiate.localDetail = c.clientPdu;
        initiate.maxServOutstandingCalling = c.clientOutstanding;
        // Both outstanding counts are offered at the client's one value, and both must come back
        // at the expected one.
        initiate.maxServOutstandingCalled = c.clientOutstanding;
        const auto response = peer.associate(initiate);
        ASSERT_EQ(response.outcome, iso::AssociateOutcome::Accepted);
        const auto params = mms::decodeInitiateResponse(response.mmsPdu);
        ASSERT_TRUE(params);
        EXPECT_EQ(params->localDetail, c.expectedPdu);
        EXPECT_EQ(params->maxServOutstandingCalling, c.expectedOutstanding);
        EXPECT_EQ(params->maxServOutstandingCalled, c.expectedOutstanding);
        EXPECT_EQ(peer.association.maxPduSize(), c.expectedPdu);
    }
}

// A TPDU size code c allows 2^c octets, and a request of 0x0E is confirmed as 0x0D. An answer of
// over 30000 octets must be split into TPKTs of at most 2^c plus the TPKT header. For code 0x07
// that means 128-octet TPDUs and more than 234 TPKTs.
TEST(ServerAssociationTest, SegmentsAnswersAtTheTpduSize) {
    const struct {
        std::uint8_t requested, confirmed;
    } cases[] = {{0x07, 0x07}, {0x0A, 0x0A}, {0x0B, 0x0B}, {0x0D, 0x0D}, {0x0E, 0x0D}};
    NameListModel model;
    // 2000 names of at least 50 characters keep the name list answer above 30000 octets.
    model.addDomain("LD", numbered(2000, 50));
    for (const auto& c : cases) {
        Peer peer(model);
        EXPECT_EQ(peer.connect(c.requested).connect.tpduSizeCode, c.confirmed);
        mms::InitiateParams initiate;
        ASSERT_EQ(peer.associate(initiate).outcome, iso::AssociateOutcome::Accepted);
        Sent sent;
        const Bytes answer =
            peer.call(mms::encodeGetNameListRequest(1, {mms::kNamedVariable, "LD", std::nullopt}), &sent);
        EXPECT_GT(answer.size(), 30000u);
        const std::size_t tpdu = std::size_t{1} << c.confirmed;
        for (std::size_t size : sent.tpktSizes) EXPECT_LE(size, tpdu + iso::kTpktHeaderSize);
        EXPECT_GT(sent.tpktSizes.size(), 30000 / tpdu);
    }
}

// With refuseAssociation set, the associate request is rejected and the association closes.
TEST(ServerAssociationTest, RefusesWhenToldTo) {
    NameListModel model;
    ServerOptions options;
    options.refuseAssociation = true;
    Peer peer(model, options);
    peer.connect();
    EXPECT_EQ(peer.associate({}).outcome, iso::AssociateOutcome::Rejected);
    EXPECT_TRUE(peer.association.closed());
}

// Answers keep request order. An unknown name reads as object-non-existent in its own slot.
// Writing integer 2 to a, x and b: a succeeds, the unknown x is denied access, and b fails as
// type-inconsistent because it holds a boolean. The model's a then reads 2.
TEST(ServerAssociationTest, ReadsAndWritesListsInOrder) {
    NameListModel model;
    model.addDomain("D", {"a", "b"});
    model.setValue("D", "a", MmsValuePtr(MmsValue_newIntegerFromInt32(1)));
    model.setValue("D", "b", MmsValuePtr(MmsValue_newBoolean(true)));
    Peer peer(model);
    peer.open();

    const Bytes readBytes = peer.call(mms::encodeReadRequest(3, {{{"D", "b"}, {"D", "x"}, {"D", "a"}}, false}));
    const auto readAnswer = mms::decodePdu(readBytes);
    ASSERT_TRUE(readAnswer && readAnswer->type == mms::PduType::ConfirmedResponse);
    auto values = mms::decodeReadResponse(readAnswer->serviceElement);
    ASSERT_TRUE(values && values->size() == 3);
    EXPECT_EQ(MmsValue_getType((*values)[0].get()), MMS_BOOLEAN);
    EXPECT_EQ(MmsValue_getDataAccessError((*values)[1].get()), DATA_ACCESS_ERROR_OBJECT_NONE_EXISTENT);
    EXPECT_EQ(MmsValue_toInt32((*values)[2].get()), 1);

    MmsValuePtr two(MmsValue_newIntegerFromInt32(2));
    // The same value is passed for all three names, so only the target decides each result.
    const Bytes writeBytes =
        peer.call(mms::encodeWriteRequest(4, {{"D", "a"}, {"D", "x"}, {"D", "b"}}, {two.get(), two.get(), two.get()}));
    const auto writeAnswer = mms::decodePdu(writeBytes);
    ASSERT_TRUE(writeAnswer && writeAnswer->type == mms::PduType::ConfirmedResponse);
    const auto results = mms::decodeWriteResponse(writeAnswer->serviceElement);
    ASSERT_TRUE(results && results->size() == 3);
    EXPECT_TRUE((*results)[0].success);
    EXPECT_FALSE((*results)[1].success);
    EXPECT_EQ((*results)[1].error, DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED);
    EXPECT_FALSE((*results)[2].success);
    EXPECT_EQ((*results)[2].error, DATA_ACCESS_ERROR_TYPE_INCONSISTENT);
    EXPECT_EQ(MmsValue_toInt32(model.read("D", "a").get()), 2);
}

// Each unexpected request is answered with a reject of the given class, or with a conclude
// response, and the association stays open. A domain list request afterwards must still be served.
TEST(ServerAssociationTest, AnswersOtherRequestsWithRejectOrConclude) {
    NameListModel model;
    Peer peer(model);
    peer.open();
    const struct {
        const char* what;
        const char* mmsPdu;
        mms::PduType answer;
        int rejectClass;
    } cases[] = {
        {"a file directory, no folder being served", "a006020107 bf4d00", mms::PduType::Reject, 1},
        {"read with a broken body", "a00802010ba403a101ff", mms::PduType::Reject, 1},
        {"a response from the client", "a10602010c a50100", mms::PduType::Reject, 5},
        {"conclude", "8b00", mms::PduType::ConcludeResponse, 0},
    };
    for (const auto& c : cases) {
        const Bytes bytes = peer.call(test::fromHex(c.mmsPdu));
        const auto answer = mms::decodePdu(bytes);
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->type, c.answer) << c.what;
        if (c.answer == mms::PduType::Reject) {
            EXPECT_EQ(answer->reject.rejectClass, c.rejectClass) << c.what;
        }
        EXPECT_FALSE(peer.association.closed()) << c.what;
    }
    // still serving
    const Bytes namesBytes = peer.call(mms::encodeGetNameListRequest(20, {mms::kDomain, std::nullopt, std::nullopt}));
    const auto names = mms::decodePdu(namesBytes);
    ASSERT_TRUE(names);
    EXPECT_EQ(names->type, mms::PduType::ConfirmedResponse);
}

// With the identity set in the options, the identify answer must equal recorded frame 11 byte for
// byte.
TEST(ServerAssociationTest, AnswersIdentifyAsRecorded) {
    NameListModel model;
    ServerOptions options;
    options.identity = {"MZ", "basic io", "1.4.2"};
    Peer peer(model, options);
    peer.open();
    EXPECT_EQ(text(peer.call(test::recordedFrame("identify-mms", 10))), text(test::recordedFrame("identify-mms", 11)));
}

// Listings and file pieces never exceed the negotiated PDU size, and a listing continued after
// each piece's last name ends with every entry once.
TEST(ServerAssociationTest, FileAnswersFitThePduSize) {
    // A random suffix keeps runs from sharing a folder. The guard removes the folder on every
    // exit, early ASSERT returns included, and ignores removal errors so the destructor does not
    // throw.
    std::random_device random;
    const auto folder = std::filesystem::temp_directory_path() / ("relvaro-pdu-" + std::to_string(random()));
    std::filesystem::create_directories(folder);
    struct RemovedAtTheEnd {
        std::filesystem::path path;
        ~RemovedAtTheEnd() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } removed{folder};
    // 100 files, file-100 to file-199, so their text order matches their numbers, plus "big" with
    // 5000 octets: 101 entries in all.
    for (int i = 0; i < 100; ++i) std::ofstream(folder / ("file-" + std::to_string(100 + i))) << i;
    std::ofstream(folder / "big", std::ios::binary) << std::string(5000, 'b');
    NameListModel model;
    ServerOptions options;
    options.fileFolder = folder.string();
    Peer peer(model, options);
    peer.open(600);

    std::vector<std::string> listed;
    mms::FileDirectoryRequest request;
    // Each piece continues after the last name listed so far. The listing must take more than
    // three pieces of at most 600 octets and end with every entry once, in sorted order.
    for (int pieces = 1;; ++pieces) {
        const Bytes answer = peer.call(mms::encodeFileDirectoryRequest(7, request));
        EXPECT_LE(answer.size(), 600u);
        const auto pdu = mms::decodePdu(answer);
        ASSERT_TRUE(pdu && pdu->type == mms::PduType::ConfirmedResponse) << text(answer);
        const auto piece = mms::decodeFileDirectoryResponse(pdu->serviceElement);
        ASSERT_TRUE(piece && !piece->entries.empty());
        for (const auto& entry : piece->entries) listed.push_back(entry.fileName);
        if (!piece->moreFollows) {
            EXPECT_GT(pieces, 3);
            break;
        }
        request.continueAfter = listed.back();
    }
    EXPECT_EQ(listed.size(), 101u);
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));

    // big is opened at position 0 and read until moreFollows is false. Every piece but the last
    // must carry more than 550 octets, and the total must be 5000.
    const Bytes openAnswer = peer.call(mms::encodeFileOpenRequest(8, {"big", 0}));
    const auto opened = mms::decodePdu(openAnswer);
    ASSERT_TRUE(opened && opened->type == mms::PduType::ConfirmedResponse);
    const auto file = mms::decodeFileOpenResponse(opened->serviceElement);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->attributes.size, 5000u);
    std::size_t received = 0;
    for (bool more = true; more;) {
        const Bytes answer = peer.call(mms::encodeFileReadRequest(9, file->frsmId));
        EXPECT_LE(answer.size(), 600u);
        const auto pdu = mms::decodePdu(answer);
        ASSERT_TRUE(pdu && pdu->type == mms::PduType::ConfirmedResponse);
        const auto piece = mms::decodeFileReadResponse(pdu->serviceElement);
        ASSERT_TRUE(piece);
        received += piece->data.size();
        more = piece->moreFollows;
        if (more) {
            EXPECT_GT(piece->data.size(), 550u);  // pieces as large as the size allows
        }
    }
    EXPECT_EQ(received, 5000u);
}

// Each case goes to a fresh association, after a full connect and association when associated is
// set. The bytes must close the association with nothing sent, and a later connect must also get
// no answer.
TEST(ServerAssociationTest, HostileInputEndsTheAssociation) {
    // The connect and associate requests use default parameters, and the associate request is
    // split into data TPKTs of at most 8192 octets.
    const Bytes connect = iso::encodeConnectRequest({});
    const Bytes associate =
        concat(iso::encodeDataTpkts(iso::encodeAssociateRequest(mms::encodeInitiateRequest({})), 8192));
    auto dataTpkt = [](const Bytes& tsdu) { return concat(iso::encodeDataTpkts(tsdu, 8192)); };
    const struct {
        const char* what;
        bool associated;  // sent after a complete association
        Bytes bytes;
    } cases[] = {
        {"TPKT version 4", false, test::fromHex("0400000702f080")},
        {"TPKT length below 7", false, test::fromHex("0300000402f080")},
        {"data before the connect", false, dataTpkt(test::fromHex("0100010061"))},
        {"a second connect", false, concat({connect, connect})},
        {"garbage association", false, concat({connect, dataTpkt(test::fromHex("0d03ffffff"))})},
        {"an association without initiate", false,
         concat({connect, dataTpkt(iso::encodeAssociateRequest(test::fromHex("0500")))})},
        {"disconnect request", true, iso::encodeDisconnectRequest(1, 1)},
        {"session abort", true, dataTpkt(iso::encodeAbort())},
        {"undecodable MMS PDU", true, dataTpkt(iso::encodeUserData(test::fromHex("ff00")))},
        {"truncated MMS PDU", true, dataTpkt(iso::encodeUserData(test::fromHex("a0 10 02 01 01")))},
        {"user data that is no SPDU", true, dataTpkt(test::fromHex("ffffffff"))},
    };
    for (const auto& c : cases) {
        NameListModel model;
        model.addDomain("LD", {"a"});
        ServerAssociation association(model, {});
        if (c.associated) {
            cut(association.receive(connect));
            cut(association.receive(associate));
            ASSERT_TRUE(association.associated()) << c.what;
        }
        const Sent sent = cut(association.receive(c.bytes));
        EXPECT_TRUE(association.closed()) << c.what;
        EXPECT_TRUE(sent.tsdus.empty()) << c.what;
        // Once closed, the association answers nothing, not even a well-formed connect.
        EXPECT_TRUE(association.receive(iso::encodeConnectRequest({})).empty()) << c.what;
    }
}

// Frames 4, 8 and 10 are fed one octet at a time. The output must hold two TSDUs, the accept and
// the answer to frame 10, which must equal recorded frame 11's TSDU.
TEST(ServerAssociationTest, AcceptsBytesInAnySlicing) {
    NameListModel model;
    model.addDomain("simpleIOGenericIO", {"GGIO1"});
    ServerAssociation association(model, {});
    Bytes all;
    for (int frame : {4, 8, 10}) {
        const Bytes f = recorded(frame);
        all.insert(all.end(), f.begin(), f.end());
    }
    Bytes out;
    for (std::uint8_t byte : all) {
        const Bytes piece = association.receive(ber::ByteView(&byte, 1));
        out.insert(out.end(), piece.begin(), piece.end());
    }
    const Sent sent = cut(out);
    ASSERT_EQ(sent.tsdus.size(), 2u);
    EXPECT_EQ(text(concat({Bytes(sent.tsdus[1])})), text(cut(recorded(11)).tsdus.at(0)));
}

// Reads whose answers would exceed the negotiated PDU size get the confirmed-error reference
// servers give (service / other), requests larger than it a reject; the association goes on.
TEST(ServerAssociationTest, NoAnswerExceedsTheNegotiatedPduSize) {
    // Worked sizes for the cases below. Seven reads of mid need 7 × 72 = 504 octets, over 400.
    // Reading big 2800 times needs about 2800 × 422 ≈ 1.18 million, over 65000. The 600-character
    // name after "a" fits no 400-octet answer. Oversized requests are rejected with their invoke
    // id 6, and errors are class 4, code 0.
    NameListModel model;
    auto floats = [](int count) {
        MmsValuePtr value(MmsValue_createEmptyStructure(count));
        for (int i = 0; i < count; ++i) MmsValue_setElement(value.get(), i, MmsValue_newFloat(static_cast<float>(i)));
        return value;
    };
    model.addDomain("LD", {"big", "mid", "small"});
    model.setValue("LD", "big", floats(60));  // 422 octets encoded
    model.setValue("LD", "mid", floats(10));  // 72
    model.setValue("LD", "small", MmsValuePtr(MmsValue_newIntegerFromInt32(1)));
    model.addDomain("LONG", {"a", std::string(600, 'n'), "z"});
    model.dataSets().add("LD", "LLN0$Few", std::vector<mms::ObjectName>(10, {"LD", "small"}));
    model.dataSets().add("LD", "LLN0$Many", std::vector<mms::ObjectName>(100, {"LD", "small"}));
    auto directoryOf = [](std::uint32_t invokeId, const char* item) {
        return mms::encodeGetVariableListAttributesRequest(
            invokeId, {mms::ScopedName::Scope::Domain, "LD", std::string("LLN0$") + item});
    };

    auto readOf = [](std::uint32_t invokeId, const char* item, std::size_t times) {
        return mms::encodeReadRequest(invokeId, {std::vector<mms::ObjectName>(times, {"LD", item}), false});
    };
    const struct {
        const char* what;
        std::int32_t pduSize;
        Bytes request;
        mms::PduType answer;
    } cases[] = {
        {"a read that fits", 400, readOf(1, "small", 1), mms::PduType::ConfirmedResponse},
        {"one value too large", 400, readOf(2, "big", 1), mms::PduType::ConfirmedError},
        {"values adding up", 400, readOf(3, "mid", 7), mms::PduType::ConfirmedError},
        {"the same node named over and over", 65000, readOf(4, "big", 2800), mms::PduType::ConfirmedError},
        {"a name that fits no answer", 400,
         mms::encodeGetNameListRequest(5, {mms::kNamedVariable, "LONG", std::string("a")}),
         mms::PduType::ConfirmedError},
        {"a request over the size", 400, readOf(6, "small", 40), mms::PduType::Reject},
        {"a request beyond what the server reassembles", 400, readOf(6, "small", 200), mms::PduType::Reject},
        {"a request beyond one TPKT", 65000, readOf(6, "small", 8000), mms::PduType::Reject},
        {"a request of a megabyte", 65000, readOf(6, "small", 80000), mms::PduType::Reject},
        {"a type that fits", 400, mms::encodeGetVariableAccessAttributesRequest(7, {"LD", "mid"}),
         mms::PduType::ConfirmedResponse},
        {"a type too large", 400, mms::encodeGetVariableAccessAttributesRequest(8, {"LD", "big"}),
         mms::PduType::ConfirmedError},
        {"a data set directory that fits", 1000, directoryOf(10, "Few"), mms::PduType::ConfirmedResponse},
        {"a data set directory too large", 1000, directoryOf(11, "Many"), mms::PduType::ConfirmedError},
    };
    for (const auto& c : cases) {
        Peer peer(model);
        // Each case gets a fresh association with its own negotiated size.
        peer.open(c.pduSize);
        const Bytes bytes = peer.call(c.request);
        const auto answer = mms::decodePdu(bytes);
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->type, c.answer) << c.what;
        // Error and reject answers must also fit within the negotiated size.
        EXPECT_LE(bytes.size(), static_cast<std::size_t>(c.pduSize)) << c.what;
        if (c.answer == mms::PduType::ConfirmedError) {
            EXPECT_EQ(answer->error.errorClass, 4) << c.what;
            EXPECT_EQ(answer->error.errorCode, 0) << c.what;
        }
        if (c.answer == mms::PduType::Reject) {
            EXPECT_EQ(answer->reject.rejectClass, 5) << c.what;
            EXPECT_EQ(answer->reject.originalInvokeId, std::optional<std::uint32_t>(6)) << c.what;
        }
        EXPECT_FALSE(peer.association.closed()) << c.what;
        // After each case the association still answers a small read.
        EXPECT_EQ(mms::decodePdu(peer.call(readOf(9, "small", 1)))->type, mms::PduType::ConfirmedResponse) << c.what;
    }
}

// The initiate response claims getNameList, identify, read, write, getVariableAccessAttributes,
// the named variable list services and conclude (and the file services when a folder is
// served), with arrays, structures, named variables, alternate access and named variable lists.
TEST(ServerAssociationTest, ClaimsOnlyWhatItServes) {
    NameListModel model;
    model.addDomain("LD", {"LLN0"});
    Peer peer(model);
    peer.connect();
    const auto accepted = peer.associate({});
    ASSERT_EQ(accepted.outcome, iso::AssociateOutcome::Accepted);
    const auto initiate = mms::decodeInitiateResponse(accepted.mmsPdu);
    ASSERT_TRUE(initiate);
    EXPECT_EQ(text(initiate->parameterCbb), "05f100");
    EXPECT_EQ(text(initiate->servicesSupported), "036e1c000000000000000010");
    // Serving a folder, here the current directory, turns on the file services in the claimed set.
    ServerOptions withFiles;
    withFiles.fileFolder = ".";
    Peer files(model, withFiles);
    files.connect();
    const auto filesInitiate = mms::decodeInitiateResponse(files.associate({}).mmsPdu);
    ASSERT_TRUE(filesInitiate);
    EXPECT_EQ(text(filesInitiate->servicesSupported), "036e1c00000000000000ec10");  // + bits 72-74, 76, 77
}

// The recorded reads of parts of an array of CMV (an element, its components at every depth,
// a component alone, an index beyond the array) answered as the reference server answered
// them; writes of parts change just those parts.
TEST(ServerAssociationTest, ReadsAndWritesPartsOfVariables) {
    // The recorded partial reads are replayed byte for byte. Then [2].cVal.mag.f is written as 7.5
    // and read back through selectPart, and element 2 is copied into element 3. A float written to
    // element 3 is type-inconsistent, and index 16 is non-existent.
    const auto frame = [](int number) { return test::recordedFrame("altaccess-mms", number); };
    const mms::TypeSpecification harmonics = test::harmonicsType();
    IedModel model;
    test::addComplexArray(model);

    Peer peer(model);
    peer.open();
    for (int request : {10, 12, 14, 16, 18, 32, 74})
        EXPECT_EQ(text(peer.call(frame(request))), text(frame(request + 1))) << request;
    // A component alone (frame 60, whose recorded values had moved on): the whole array.
    const auto component = mms::decodeReadResponse(mms::decodePdu(peer.call(frame(60)))->serviceElement);
    const auto array = mms::decodeReadResponse(mms::decodePdu(frame(11))->serviceElement);
    ASSERT_TRUE(component && array && component->size() == 1);
    EXPECT_TRUE(MmsValue_equals((*component)[0].get(), (*array)[0].get()));

    // Writes: [2].cVal.mag.f := 7.5, then [3] := a copy of [2], and a part of the wrong type.
    const std::vector<mms::AccessStep> magnitude2{
        {"", 2}, {"cVal", std::nullopt}, {"mag", std::nullopt}, {"f", std::nullopt}};
    // Writes one value through the access path given. If no result comes back it returns a default
    // WriteResult, so the caller's checks fail instead of dereferencing.
    const auto write = [&](std::vector<mms::AccessStep> access, const MmsValue& value) {
        mms::ObjectName name{"testComplexArray", "MHAI1$MX$HA$phsAHar"};
        name.access = std::move(access);
        const auto results = mms::decodeWriteResponse(
            mms::decodePdu(peer.call(mms::encodeWriteRequest(1, {name}, {&value})))->serviceElement);
        EXPECT_TRUE(results && results->size() == 1);
        return results && !results->empty() ? (*results)[0] : mms::WriteResult{};
    };
    MmsValuePtr seven(MmsValue_newFloat(7.5f));
    EXPECT_TRUE(write(magnitude2, *seven).success);
    MmsValuePtr stored = model.read("testComplexArray", "MHAI1$MX$HA$phsAHar");
    // selectPart walks the same access steps through the stored value, using the harmonics type,
    // to reach the written float.
    EXPECT_EQ(MmsValue_toFloat(selectPart(*stored, harmonics, magnitude2).get()), 7.5f);
    // The clone keeps the copy valid after stored is replaced by the next read.
    MmsValuePtr second(MmsValue_clone(MmsValue_getElement(stored.get(), 2)));
    EXPECT_TRUE(write({{"", 3}}, *second).success);
    stored = model.read("testComplexArray", "MHAI1$MX$HA$phsAHar");
    EXPECT_TRUE(MmsValue_equals(MmsValue_getElement(stored.get(), 3), second.get()));
    EXPECT_EQ(write({{"", 3}}, *seven).error, DATA_ACCESS_ERROR_TYPE_INCONSISTENT);
    EXPECT_EQ(write({{"", 16}}, *second).error, DATA_ACCESS_ERROR_OBJECT_NONE_EXISTENT);
}

}  // namespace
}  // namespace relvaro::server
