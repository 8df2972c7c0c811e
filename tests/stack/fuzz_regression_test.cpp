// Replays through the fuzz targets' own code every reproducer kept from a fuzzing finding
// (fuzz/regressions/<target>/) and every seed (fuzz/corpus/<target>/), so that the normal and
// the sanitizer test runs catch a decoder that breaks again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_targets.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFuzzDir = RELVARO_FUZZ_DIR;

std::vector<fs::path> filesIn(const fs::path& directory) {
    std::vector<fs::path> files;
    if (!fs::is_directory(directory)) return files;
    for (const auto& entry : fs::directory_iterator(directory))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

relvaro::fuzz::Bytes contentOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return relvaro::fuzz::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void replay(const char* kind, bool mustExist) {
    for (const auto& target : relvaro::fuzz::kTargets) {
        const auto files = filesIn(kFuzzDir / kind / target.name);
        if (mustExist) {
            EXPECT_FALSE(files.empty()) << "no " << kind << " for " << target.name;
        }
        for (const auto& file : files) {
            const auto bytes = contentOf(file);
            const char* broken = target.run(relvaro::fuzz::ByteView(bytes));
            EXPECT_EQ(broken, nullptr) << target.name << " " << file.filename().string() << ": " << broken;
        }
    }
}

TEST(FuzzRegression, KeptReproducers) { replay("regressions", false); }

// server_stream/connect-request-with-254-octet-header: a connect request without a TPDU size,
// whose TSAPs fill its header, made the confirm 3 octets too long to encode; the server
// dropped the peer instead of confirming.
TEST(FuzzRegression, ConnectRequestWithTheLongestTsapsIsConfirmed) {
    const auto request =
        contentOf(kFuzzDir / "regressions" / "server_stream" / "connect-request-with-254-octet-header");
    ASSERT_EQ(request.size(), 259u);
    relvaro::server::NameListModel model;
    relvaro::server::ServerAssociation association(model, {});
    const auto sent = association.receive(request);
    ASSERT_FALSE(association.closed());
    ASSERT_GT(sent.size(), relvaro::iso::kTpktHeaderSize);
    const auto confirm = relvaro::iso::decodeCotp(relvaro::fuzz::ByteView(sent).subspan(relvaro::iso::kTpktHeaderSize));
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->type, relvaro::iso::CotpType::ConnectConfirm);
    EXPECT_EQ(confirm->connect.callingTsap, relvaro::fuzz::Bytes(122, 0x00));
    EXPECT_EQ(confirm->connect.calledTsap, relvaro::fuzz::Bytes(122, 0x01));
    EXPECT_EQ(confirm->connect.tpduSize(), 128u);
}

TEST(FuzzRegression, Seeds) { replay("corpus", true); }

}  // namespace
