// The listing of a large folder: every name once, in order, across pieces, and the folder read
// once for the whole listing unless it changes meanwhile.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "iec61850/mms/file_services.h"
#include "iec61850/server/file_service.h"

namespace relvaro::server {
namespace {

namespace fs = std::filesystem;

// Makes a fresh folder under the system temp path and deletes it with everything in it when the
// object goes away.
class TempFolder {
public:
    TempFolder() {
        std::random_device random;
        // Two random draws are joined into the name, so a leftover folder from another run is
        // unlikely to clash.
        path_ = fs::temp_directory_path() / ("relvaro-listing-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The offset keeps every name at six digits, so name order is number order: nameOf(5) is "f100005"
// and nameOf(20001) is "f120001". That lets the test build the expected listing in index order and
// compare it with what the server lists.
std::string nameOf(int i) { return "f" + std::to_string(100000 + i); }

// The names one response carried, and whether that response said more follow.
struct Piece {
    std::vector<std::string> names;
    bool moreFollows = false;
};

// Sends one directory request continuing after `after` and decodes the answer. The request is
// encoded and decoded first, so the service gets the same PDU a client would send. On any failure
// it records a test failure and returns an empty piece, which the caller's empty-piece assertion
// turns into a stop.
Piece listPiece(FileService& service, const std::optional<std::string>& after) {
    mms::FileDirectoryRequest request;
    request.continueAfter = after;
    const ber::Bytes asked = mms::encodeFileDirectoryRequest(1, request);
    const auto pdu = mms::decodePdu(asked);
    ber::FrontWriter answer;
    EXPECT_TRUE(pdu && service.answer(*pdu, 65000, 0, answer));
    const ber::Bytes bytes(answer.view().begin(), answer.view().end());
    const auto response = mms::decodePdu(bytes);
    EXPECT_TRUE(response && response->type == mms::PduType::ConfirmedResponse);
    const auto decoded = response ? mms::decodeFileDirectoryResponse(response->serviceElement) : std::nullopt;
    EXPECT_TRUE(decoded);
    Piece piece;
    if (!decoded) return piece;
    for (const auto& entry : decoded->entries) piece.names.push_back(entry.fileName);
    piece.moreFollows = decoded->moreFollows;
    return piece;
}

TEST(ServerFileListing, LargeFolderEveryNameOnceInOrderFolderReadOnce) {
    constexpr int kFiles = 20000;
    TempFolder folder;
    for (int i = 0; i < kFiles; ++i) std::ofstream(folder.path() / nameOf(i));
    FileService service(folder.path().string(), 8);

    // What the folder looks like when a piece is asked for: what the listing then shows.
    struct Change {
        // The change is made just before piece afterPiece + 1 is asked for. For example, 2 acts
        // between the second and third requests.
        int afterPiece;
        std::vector<int> added;    // created before that piece's continuation
        std::vector<int> removed;  // removed before it
    };
    const struct {
        const char* what;
        std::vector<Change> changes;
        // How many more times the service reads the folder during the whole listing in this case.
        std::uint64_t folderReads;
    } cases[] = {
        {"unchanged: read once", {}, 1},
        {"a name added and one removed ahead of the cursor: read again", {{2, {kFiles + 1}, {kFiles - 5}}}, 2},
    };
    for (const auto& c : cases) {
        std::vector<std::string> expected;
        for (int i = 0; i < kFiles; ++i) expected.push_back(nameOf(i));
        // The service lives across both cases, so only the difference in reads is checked.
        const std::uint64_t readsBefore = service.folderReads();
        std::vector<std::string> listed;
        std::optional<std::string> after;
        for (int piece = 1;; ++piece) {
            for (const auto& change : c.changes) {
                if (change.afterPiece + 1 != piece) continue;
                for (int i : change.added) {
                    std::ofstream(folder.path() / nameOf(i));
                    // Index kFiles + 1 gives "f120001", which sorts after every other name, so
                    // appending keeps `expected` in order.
                    expected.push_back(nameOf(i));
                }
                for (int i : change.removed) {
                    fs::remove(folder.path() / nameOf(i));
                    std::erase(expected, nameOf(i));
                }
            }
            const Piece got = listPiece(service, after);
            // An empty piece would give no name to continue after and could loop forever.
            ASSERT_FALSE(got.names.empty()) << c.what;
            listed.insert(listed.end(), got.names.begin(), got.names.end());
            if (!got.moreFollows) break;
            after = listed.back();
            // The earlier assertion means each piece adds at least one name, so a correct listing
            // ends long before this many pieces.
            ASSERT_LT(piece, kFiles) << c.what;
        }
        EXPECT_EQ(listed, expected) << c.what;
        EXPECT_EQ(service.folderReads() - readsBefore, c.folderReads) << c.what;
        // Put back what the case changed.
        for (const auto& change : c.changes) {
            for (int i : change.added) fs::remove(folder.path() / nameOf(i));
            for (int i : change.removed) std::ofstream(folder.path() / nameOf(i));
        }
    }
}

}  // namespace
}  // namespace relvaro::server
