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

#include "../../fuzz/fuzz_targets.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFuzzDir = fs::path(__FILE__).parent_path() / ".." / ".." / "fuzz";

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

TEST(FuzzRegression, Seeds) { replay("corpus", true); }

}  // namespace
