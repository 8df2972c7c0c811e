// The journals' store: entries kept in order and found by time and after an entry, bounded with
// the dropped counted, kept across a reopen, names from anywhere kept as data.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "iec61850/server/journal_store.h"

namespace {

namespace fs = std::filesystem;
using relvaro::server::JournalError;
using relvaro::server::JournalStore;
using relvaro::server::StoredEntry;

// Tests JournalStore against a database file in a fresh folder under the system temporary
// directory, made for each test and removed after it. Entries are added through nextEntry and then
// append, so each number comes from the store. The tests check that a capacity bound keeps only
// the newest entries and counts the rest as dropped, and that queries by time range or after an
// entry return entries in order and set a more flag. They also check that entries and numbering
// survive closing and reopening the file, and that paths which cannot be a database throw
// JournalError.
class JournalStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // A random suffix keeps folders from separate runs apart.
        folder_ = fs::temp_directory_path() / ("relvaro-journal-" + std::to_string(random()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Entry n at n seconds, its encoding n octets of n.
    static void add(JournalStore& store, const std::string& journal, int count) {
        for (int i = 0; i < count; ++i) {
            const std::uint64_t n = store.nextEntry(journal);
            // Entry n gets time n * 1000 ms and n % 50 copies of the octet n. For example, entry
            // 20 is 20 octets of 20, which the single-entry query below checks.
            store.append(journal, {n, n * 1000, relvaro::ber::Bytes(n % 50, static_cast<std::uint8_t>(n))});
        }
    }
    static std::vector<std::uint64_t> numbers(const std::vector<StoredEntry>& entries) {
        std::vector<std::uint64_t> out;
        for (const auto& entry : entries) out.push_back(entry.entry);
        return out;
    }

    fs::path folder_;
};

TEST_F(JournalStoreTest, BoundedFoundByTimeAndAfterAnEntry) {
    JournalStore store(folder_ / "ied.db", 10);
    add(store, "LD/LLN0$EventLog", 25);
    add(store, "LD/LLN0$GeneralLog", 3);

    const auto state = store.state("LD/LLN0$EventLog");
    ASSERT_TRUE(state.oldest && state.newest);
    // A bound of 10 after 25 adds keeps entries 16 to 25 and counts 15 as dropped.
    EXPECT_EQ(state.oldest->entry, 16u);
    EXPECT_EQ(state.newest->entry, 25u);
    EXPECT_EQ(state.newest->unixMs, 25000u);
    EXPECT_EQ(state.dropped, 15u);

    // more is an out-parameter set by each query. Starting it true checks that a query clears it.
    bool more = true;
    const struct {
        const char* name;
        JournalStore::Query query;
        std::vector<std::uint64_t> entries;
        bool more;
    } cases[] = {
        {"a time range, ends included", {18000, 20000, std::nullopt, 100}, {18, 19, 20}, false},
        {"from before the oldest", {0, 17000, std::nullopt, 100}, {16, 17}, false},
        {"after an entry", {std::nullopt, std::nullopt, 22, 100}, {23, 24, 25}, false},
        {"after one that was dropped", {std::nullopt, std::nullopt, 3, 2}, {16, 17}, true},
        {"a range empty", {26000, 30000, std::nullopt, 100}, {}, false},
    };
    for (const auto& c : cases) {
        const auto entries = store.query("LD/LLN0$EventLog", c.query, more);
        EXPECT_EQ(numbers(entries), c.entries) << c.name;
        EXPECT_EQ(more, c.more) << c.name;
    }
    const auto one = store.query("LD/LLN0$EventLog", {std::nullopt, std::nullopt, 19, 1}, more);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].encoded, relvaro::ber::Bytes(20, 20));
    // The second journal numbers its own entries from 1, apart from the first journal's.
    EXPECT_EQ(numbers(store.query("LD/LLN0$GeneralLog", {}, more)), (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST_F(JournalStoreTest, KeptAcrossAReopenAndNamesAreData) {
    // The name contains SQL syntax. Reopening the store and finding exactly its entries checks
    // that it is kept as an ordinary journal name.
    const std::string odd = "LD/LLN0$x'); DROP TABLE entries;--";
    {
        JournalStore store(folder_ / "ied.db", 100);
        add(store, odd, 4);
        add(store, "LD/LLN0$EventLog", 2);
    }
    // The block above destroyed the first store, so this one opens the file afresh.
    JournalStore store(folder_ / "ied.db", 100);
    // Numbering resumes at 5 after four stored entries.
    EXPECT_EQ(store.nextEntry(odd), 5u);
    add(store, odd, 1);
    bool more = false;
    EXPECT_EQ(numbers(store.query(odd, {}, more)), (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(numbers(store.query("LD/LLN0$EventLog", {}, more)), (std::vector<std::uint64_t>{1, 2}));
    // A journal that was never written gives an empty list, not an error.
    EXPECT_TRUE(numbers(store.query("LD/LLN0$None", {}, more)).empty());
}

TEST_F(JournalStoreTest, AFileThatCannotBeADatabaseIsRefused) {
    // The constructor must throw JournalError both for a folder that does not exist and for a
    // plain text file.
    EXPECT_THROW(JournalStore(folder_ / "missing" / "ied.db", 10), JournalError);
    { std::ofstream(folder_ / "text.db") << "not a database, but long enough to be looked at as one, surely"; }
    EXPECT_THROW(JournalStore(folder_ / "text.db", 10), JournalError);
}

}  // namespace
