// Identify and the file services through the client library against the project's server on
// 127.0.0.1: a listing in many pieces, a large file in many pieces equal byte for byte, delete,
// the refusals (missing files, names that try to leave the served folder), the server's bound
// on open files, and peers whose listing or file never ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "iec61850/client/client_tuning.h"
#include "iec61850/client/file_services.h"
#include "iec61850/mms/file_services.h"
#include "iec61850/mms/identify.h"
#include "iec61850/server/mms_server.h"
#include "iec61850_client.h"
#include "tests/support/hostile_peer.h"

namespace relvaro::server {
namespace {

namespace fs = std::filesystem;

// A folder of its own under the temp folder, removed again.
class TempFolder {
public:
    // The folder name joins two random numbers from std::random_device, so tests running side by
    // side do not share a folder; create_directories throws if the folder cannot be made.
    TempFolder() {
        std::random_device random;
        path_ = fs::temp_directory_path() / ("relvaro-files-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(path_);
    }
    // The error_code form of remove_all keeps a failed removal from throwing out of the
    // destructor; whatever cannot be removed stays behind.
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Parent folders are made first, so nested names such as COMTRADE/record-1000.cfg can be written
// in one call; binary mode keeps every byte as given, zeros included.
void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Reads the whole file in binary mode; a file that cannot be opened gives an empty string.
std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One listed entry as the client reports it; the defaulted equality lets whole vectors of entries
// be compared in one EXPECT_EQ.
struct Entry {
    std::string name;
    std::uint32_t size;
    bool operator==(const Entry&) const = default;
};

// Wraps one client connection; error keeps the outcome of the last call made through it, including
// the connect in the constructor, which the tests check before going on.
struct Client {
    explicit Client(std::uint16_t port) : handle(IedConnection_create()) {
        IedConnection_connect(handle, &error, "127.0.0.1", port);
    }
    ~Client() { IedConnection_destroy(handle); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The walk starts at the element after list, so list itself is never read as an entry; entries
    // come back in the order the client library returns them, and the deep destroy frees each
    // entry with FileDirectoryEntry_destroy.
    std::vector<Entry> directory(const char* name) {
        std::vector<Entry> entries;
        LinkedList list = IedConnection_getFileDirectory(handle, &error, name);
        for (LinkedList e = LinkedList_getNext(list); e != nullptr; e = LinkedList_getNext(e)) {
            auto* entry = static_cast<FileDirectoryEntry>(LinkedList_getData(e));
            entries.push_back({FileDirectoryEntry_getFileName(entry), FileDirectoryEntry_getFileSize(entry)});
        }
        LinkedList_destroyDeep(list, reinterpret_cast<LinkedListValueDeleteFunction>(FileDirectoryEntry_destroy));
        return entries;
    }

    // The file's content as received; pieces counts the handler's calls.
    std::string get(const char* name, std::uint32_t* size = nullptr) {
        // The bytes gather in the member received because the handler is a captureless lambda that
        // can reach the client only through the parameter pointer; the swap at the end leaves
        // received empty for the next call.
        std::string content;
        // The handler returns true after every piece, so the whole file is asked for; pieces is
        // never reset, so it counts pieces across all calls on this client.
        const std::uint32_t got = IedConnection_getFile(
            handle, &error, name,
            [](void* parameter, std::uint8_t* buffer, std::uint32_t bytes) {
                auto* self = static_cast<Client*>(parameter);
                self->received.append(reinterpret_cast<const char*>(buffer), bytes);
                ++self->pieces;
                return true;
            },
            this);
        // The byte count is what IedConnection_getFile returns, kept apart from the content so the
        // tests can compare the two.
        if (size != nullptr) *size = got;
        content.swap(received);
        return content;
    }

    IedConnection handle;
    IedClientError error = IED_ERROR_UNKNOWN;
    std::string received;
    int pieces = 0;
};

class ClientFilesTest : public ::testing::Test {
protected:
    // A small maxPduSize forces the server to split listings and files into many pieces; 65000
    // leaves them mostly whole.
    void start(std::int32_t maxPduSize = 65000) {
        ServerOptions options;
        options.fileFolder = folder.path().string();
        options.maxPduSize = maxPduSize;
        server = std::make_unique<MmsServer>(std::make_shared<NameListModel>(), options);
        ASSERT_TRUE(server->start());
    }

    TempFolder folder;
    std::unique_ptr<MmsServer> server;
};

// The loop runs once with default options, which must report defaultServerIdentity(), and once
// with a set identity, which must be reported exactly as given.
TEST(ClientIdentify, NamesTheServer) {
    ServerOptions options;
    options.identity = {"Vendor", "Model 7", "3.2.1"};
    for (const auto& [given, expected] :
         {std::pair{ServerOptions{}, defaultServerIdentity()}, std::pair{options, options.identity}}) {
        MmsServer server(std::make_shared<NameListModel>(), given);
        ASSERT_TRUE(server.start());
        Client client(server.port());
        MmsServerIdentity* identity = IedConnection_getServerIdentity(client.handle, &client.error);
        ASSERT_EQ(client.error, IED_ERROR_OK);
        ASSERT_NE(identity, nullptr);
        // The three C strings from the client are put into an mms::ServerIdentity so one
        // comparison covers vendor, model and revision.
        EXPECT_EQ((mms::ServerIdentity{identity->vendorName, identity->modelName, identity->revision}), expected);
        MmsServerIdentity_destroy(identity);
    }
    EXPECT_EQ(defaultServerIdentity().vendorName, "Relvaro");
    EXPECT_FALSE(defaultServerIdentity().revision.empty());
}

TEST_F(ClientFilesTest, ListsAFolderInManyPiecesInNameOrder) {
    std::vector<Entry> expected;
    // Names run from record-1000 to record-1299, all with four digits, so their name order is the
    // order they are made in; file i holds i bytes, so each expected size equals its index.
    for (int i = 0; i < 300; ++i) {
        const std::string name = "record-" + std::to_string(1000 + i) + ".cfg";
        writeFile(folder.path() / "COMTRADE" / name, std::string(static_cast<std::size_t>(i), 'x'));
        expected.push_back({"COMTRADE/" + name, static_cast<std::uint32_t>(i)});
    }
    writeFile(folder.path() / "readme.txt", "hello");
    fs::create_directories(folder.path() / "empty");
    // With 300 entries at about 20 a piece, the client has to ask for the listing again and again
    // and join the pieces in order.
    start(1000);  // some 20 entries a piece

    Client client(server->port());
    ASSERT_EQ(client.error, IED_ERROR_OK);
    EXPECT_EQ(client.directory("COMTRADE"), expected);
    EXPECT_EQ(client.error, IED_ERROR_OK);
    // At the top level, folders are listed with a trailing slash and size 0, the empty folder
    // included, and everything is sorted by name.
    EXPECT_EQ(client.directory(nullptr), (std::vector<Entry>{{"COMTRADE/", 0}, {"empty/", 0}, {"readme.txt", 5}}));
    // Naming a single file lists just that file, under its full name and with its size.
    EXPECT_EQ(client.directory("COMTRADE/record-1007.cfg"), (std::vector<Entry>{{"COMTRADE/record-1007.cfg", 7}}));

    // The modification time is checked against the file's own write time, turned into milliseconds
    // since the epoch through the system clock.
    LinkedList list = IedConnection_getFileDirectory(client.handle, &client.error, "readme.txt");
    auto* entry = static_cast<FileDirectoryEntry>(LinkedList_getData(LinkedList_getNext(list)));
    const auto written = fs::file_time_type::clock::to_sys(fs::last_write_time(folder.path() / "readme.txt"));
    EXPECT_EQ(FileDirectoryEntry_getLastModified(entry),
              static_cast<std::uint64_t>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(written.time_since_epoch()).count()));
    LinkedList_destroy(list);  // frees the entries too
}

TEST_F(ClientFilesTest, FetchesALargeFileByteForByteAndDeletesIt) {
    // 300000 bytes from a Mersenne Twister seeded with 7 give the same content on every run, with
    // zero bytes among them.
    std::string content(300000, '\0');
    std::mt19937 random(7);
    std::generate(content.begin(), content.end(), [&] { return static_cast<char>(random()); });
    writeFile(folder.path() / "big.dat", content);
    start(1000);

    Client client(server->port());
    std::uint32_t size = 0;
    EXPECT_TRUE(client.get("big.dat", &size) == content);
    EXPECT_EQ(client.error, IED_ERROR_OK);
    EXPECT_EQ(size, content.size());
    // 300000 bytes in pieces of under 1000 bytes need more than 300 pieces.
    EXPECT_GT(client.pieces, 300);  // under 1000 octets a piece

    // A handler that says stop gets no more pieces.
    int calls = 0;
    // The counting handler returns true on its first call and false on its second (2 < 2 fails),
    // so exactly two pieces arrive; at under 1000 bytes each, fewer than 2000 bytes are handed
    // over, and stopping early is not an error.
    const std::uint32_t handed = IedConnection_getFile(
        client.handle, &client.error, "big.dat",
        [](void* parameter, std::uint8_t*, std::uint32_t) { return ++*static_cast<int*>(parameter) < 2; }, &calls);
    EXPECT_EQ(client.error, IED_ERROR_OK);
    EXPECT_EQ(calls, 2);
    EXPECT_LT(handed, 2000u);

    // The first delete removes the file; the second finds nothing, and the top-level listing is
    // then empty.
    IedConnection_deleteFile(client.handle, &client.error, "big.dat");
    EXPECT_EQ(client.error, IED_ERROR_OK);
    EXPECT_FALSE(fs::exists(folder.path() / "big.dat"));
    IedConnection_deleteFile(client.handle, &client.error, "big.dat");
    EXPECT_EQ(client.error, IED_ERROR_OBJECT_DOES_NOT_EXIST);
    EXPECT_TRUE(client.directory(nullptr).empty());
}

TEST_F(ClientFilesTest, RefusesMissingFilesAndEveryWayOutOfTheFolder) {
    // A second temp folder sits next to the served one under the same temp directory, so relative
    // names that climb out with ".." can reach it.
    TempFolder outside;
    writeFile(outside.path() / "secret.txt", "secret");
    writeFile(folder.path() / "sub" / "inside.txt", "inside");
    std::error_code noLinks;  // where the system allows no links, those cases test nothing more
    fs::create_symlink(outside.path() / "secret.txt", folder.path() / "link.txt", noLinks);
    fs::create_directory_symlink(outside.path(), folder.path() / "linkdir", noLinks);
    start();
    // generic_string uses forward slashes, so on systems whose paths start with '/' the name is
    // absolute in the server's terms.
    const std::string secret = (outside.path() / "secret.txt").generic_string();
    // An absolute name: refused as such, or where it starts with a drive ("C:/") as no name here.
    const IedClientError absolute = secret.front() == '/' ? IED_ERROR_ACCESS_DENIED : IED_ERROR_UNKNOWN;
    // Climbs one level from the served folder into its sibling, reaching secret.txt only if the
    // server follows "..".
    const std::string up = "../" + outside.path().filename().string() + "/secret.txt";

    Client client(server->port());
    // Each case expects the same error from get, delete and directory listing alike.
    const struct {
        std::string name;
        IedClientError error;
    } cases[] = {
        {"missing.txt", IED_ERROR_OBJECT_DOES_NOT_EXIST},
        {"sub/missing.txt", IED_ERROR_OBJECT_DOES_NOT_EXIST},
        {up, IED_ERROR_ACCESS_DENIED},
        {"sub/../../" + outside.path().filename().string() + "/secret.txt", IED_ERROR_ACCESS_DENIED},
        {secret, absolute},
        {"/sub/inside.txt", IED_ERROR_ACCESS_DENIED},
        {"link.txt", IED_ERROR_ACCESS_DENIED},
        {"linkdir/secret.txt", IED_ERROR_ACCESS_DENIED},
        {"sub\\inside.txt", IED_ERROR_UNKNOWN},  // not a name here
        {"sub//inside.txt", IED_ERROR_UNKNOWN},
        {"C:secret.txt", IED_ERROR_UNKNOWN},
    };
    for (const auto& c : cases) {
        // A case counts as a link case when its name starts with "link"; those are skipped when
        // making the links failed.
        const bool linkCase = c.name.rfind("link", 0) == 0;
        if (linkCase && noLinks) continue;
        // Because pieces adds up over the whole loop, zero here means that no refused name has
        // delivered any bytes so far.
        EXPECT_EQ(client.get(c.name.c_str()), "") << c.name;
        EXPECT_EQ(client.error, c.error) << c.name;
        EXPECT_EQ(client.pieces, 0) << c.name;
        IedConnection_deleteFile(client.handle, &client.error, c.name.c_str());
        EXPECT_EQ(client.error, c.error) << c.name;
        // Only the error of the listing matters here, so its entries are dropped.
        client.directory(c.name.c_str());
        EXPECT_EQ(client.error, c.error) << c.name;
    }
    // Nothing outside was touched, the links are not listed, and the folder itself is served.
    EXPECT_EQ(contentOf(outside.path() / "secret.txt"), "secret");
    // The links made above are absent from the listing; only the real folder sub/ is shown.
    EXPECT_EQ(client.directory(nullptr), (std::vector<Entry>{{"sub/", 0}}));
    EXPECT_EQ(client.get("sub/inside.txt"), "inside");
    IedConnection_deleteFile(client.handle, &client.error, "sub");
    EXPECT_EQ(client.error, IED_ERROR_ACCESS_DENIED);  // folders stay
}

// No fileFolder is set in these options, so the server refuses all three file services.
TEST(ClientFilesWithoutFolder, AreNotServed) {
    MmsServer server(std::make_shared<NameListModel>());
    ASSERT_TRUE(server.start());
    Client client(server.port());
    client.directory(nullptr);
    EXPECT_EQ(client.error, IED_ERROR_SERVICE_NOT_SUPPORTED);
    client.get("x");
    EXPECT_EQ(client.error, IED_ERROR_SERVICE_NOT_SUPPORTED);
    IedConnection_deleteFile(client.handle, &client.error, "x");
    EXPECT_EQ(client.error, IED_ERROR_SERVICE_NOT_SUPPORTED);
}

// Open files of the association: at most maxOpenFiles, all closed when it ends.
TEST_F(ClientFilesTest, BoundsOpenFilesAndClosesThemWithTheAssociation) {
    writeFile(folder.path() / "a.txt", "abc");
    ServerOptions options;
    options.fileFolder = folder.path().string();
    // At most three files may be open at once on one association.
    options.maxOpenFiles = 3;
    server = std::make_unique<MmsServer>(std::make_shared<NameListModel>(), options);
    ASSERT_TRUE(server->start());

    // The lower-level connection sends raw FileOpen requests and never closes them, so each
    // successful open stays held by the server.
    client::Connection connection;
    ASSERT_EQ(connection.connect("127.0.0.1", server->port()), IED_ERROR_OK);
    // Gives the type of the reply PDU, or Other when the reply cannot be decoded.
    auto open = [&] {
        const auto reply = connection.request([](std::uint32_t id) {
            return mms::encodeFileOpenRequest(id, {"a.txt", 0});
        });
        const auto pdu = mms::decodePdu(reply.pdu);
        return pdu ? pdu->type : mms::PduType::Other;
    };
    // The first three opens are allowed; the fourth goes over maxOpenFiles.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(open(), mms::PduType::ConfirmedResponse) << i;
    const auto refused = connection.request([](std::uint32_t id) {
        return mms::encodeFileOpenRequest(id, {"a.txt", 0});
    });
    const auto refusal = mms::decodePdu(refused.pdu);
    ASSERT_TRUE(refusal && refusal->type == mms::PduType::ConfirmedError);
    EXPECT_EQ(refusal->error.errorClass, 3);  // resource
#ifdef __linux__
    auto openHere = [&] {  // descriptors of this process (client and server) on a.txt
        int count = 0;
        for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            // The server runs in this process, so its descriptors appear under /proc/self/fd;
            // canonical resolves the temp path so it matches the link targets, and a failed
            // read_symlink gives an empty path that never matches.
            if (fs::read_symlink(fd.path(), ec) == fs::canonical(folder.path() / "a.txt")) ++count;
        }
        return count;
    };
    // The three opens held by the server, since the lower-level client opened no local file.
    EXPECT_EQ(openHere(), 3);
    connection.close();
    // Waits up to 500 × 10 ms, five seconds, for the server to drop the association and close its
    // files.
    for (int i = 0; i < 500 && (server->stats().connections > 0 || openHere() > 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(openHere(), 0);
#endif
}

// Peers whose listing or file never ends: the client stops at its bounds.
TEST(ClientFilesHostile, EndlessListingAndEndlessFileStopAtTheBounds) {
    // The scripted peer gives every listing piece 50 new names, f0, f1, and so on, each with the
    // same flag, answers every read with 4000 bytes, and closes on any other request.
    test::HostilePeer peer([](test::PeerConnection& c) {
        if (!c.associate()) return;
        std::size_t next = 0;
        while (const auto request = c.readPdu(std::chrono::seconds(10))) {
            const auto pdu = mms::decodePdu(*request);
            if (!pdu || !pdu->invokeId) return;
            mms::Bytes answer;
            if (pdu->service == mms::Service::FileDirectory) {
                mms::FileDirectoryResponse piece{{}, true};
                // Names never repeat, so the client cannot stop by noticing a repeat; only its own
                // entry bound ends the listing.
                for (int i = 0; i < 50; ++i) piece.entries.push_back({"f" + std::to_string(next++), {1, std::nullopt}});
                answer = mms::encodeFileDirectoryResponse(*pdu->invokeId, piece);
            } else if (pdu->service == mms::Service::FileOpen) {
                answer = mms::encodeFileOpenResponse(*pdu->invokeId, {1, {10, std::nullopt}});
            } else if (pdu->service == mms::Service::FileRead) {
                answer = mms::encodeFileReadResponse(*pdu->invokeId, mms::Bytes(4000, 0x42), true);
            } else {
                answer = mms::encodeFileCloseResponse(*pdu->invokeId);
            }
            if (!c.sendPdu(answer)) return;
        }
    });
    IedConnection connection = IedConnection_create();
    IedClientError error = IED_ERROR_UNKNOWN;
    IedConnection_connect(connection, &error, "127.0.0.1", peer.port());
    ASSERT_EQ(error, IED_ERROR_OK);
    // With 50 names a piece, 1000 entries are reached after 20 pieces; with 4000 bytes a piece,
    // 100000 bytes are reached after 25.
    client::FileLimits limits;
    limits.maxEntries = 1000;
    limits.maxFileBytes = 100000;
    client::setFileLimits(connection, limits);

    // Going over maxEntries gives no list at all rather than the entries gathered so far.
    EXPECT_EQ(IedConnection_getFileDirectory(connection, &error, nullptr), nullptr);
    EXPECT_EQ(error, IED_ERROR_UNEXPECTED_VALUE_RECEIVED);
    std::uint64_t handed = 0;
    const std::uint32_t got = IedConnection_getFile(
        connection, &error, "endless",
        [](void* parameter, std::uint8_t*, std::uint32_t bytes) {
            *static_cast<std::uint64_t*>(parameter) += bytes;
            return true;
        },
        &handed);
    EXPECT_EQ(error, IED_ERROR_UNEXPECTED_VALUE_RECEIVED);
    EXPECT_LE(got, limits.maxFileBytes);
    // The handler receives exactly the bound and not the 26th piece, which would have gone past
    // it.
    EXPECT_EQ(handed, 100000u);  // 25 pieces of 4000
    IedConnection_destroy(connection);
}

}  // namespace
}  // namespace relvaro::server
