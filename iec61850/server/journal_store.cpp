// Journals in SQLite. Every statement is prepared once with its parameters bound: nothing from
// a peer or a model ever becomes SQL text.
#include "iec61850/server/journal_store.h"

#include <mutex>

#include <sqlite3.h>

namespace relvaro::server {

namespace {

// WAL journal mode with synchronous NORMAL. Each journal row keeps its next identifier and the
// count of entries trimmed away. Entries are keyed by (journal, entry) WITHOUT ROWID, so rows are
// stored in entry order. The time index serves byTime. Every statement is IF NOT EXISTS, so
// reopening a file keeps its contents.
constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "CREATE TABLE IF NOT EXISTS journals (name TEXT PRIMARY KEY, next_entry INTEGER NOT NULL,"
    " dropped INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS entries (journal TEXT NOT NULL, entry INTEGER NOT NULL,"
    " time_ms INTEGER NOT NULL, encoded BLOB NOT NULL, PRIMARY KEY (journal, entry)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS entries_by_time ON entries (journal, time_ms, entry);";

// One prepared statement, reset and unbound after each use.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK)
            throw JournalError(std::string("cannot prepare a journal statement: ") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& text(int index, const std::string& value) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may go away before step().
        sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& integer(int index, std::uint64_t value) {
        // Unsigned values are stored as their signed 64-bit pattern; column() casts back, so the
        // bits round-trip.
        sqlite3_bind_int64(statement_, index, static_cast<sqlite3_int64>(value));
        return *this;
    }
    Statement& blob(int index, const ber::Bytes& value) {
        sqlite3_bind_blob(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // True while a row is there; throws on an error.
    bool step() {
        const int result = sqlite3_step(statement_);
        if (result == SQLITE_ROW) return true;
        if (result == SQLITE_DONE) return false;
        throw JournalError(std::string("journal: ") + sqlite3_errmsg(sqlite3_db_handle(statement_)));
    }
    // Clearing the bindings means a parameter left unbound on the next use is NULL, not the
    // previous call's value.
    void done() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    std::uint64_t column(int index) const {
        return static_cast<std::uint64_t>(sqlite3_column_int64(statement_, index));
    }
    ber::Bytes columnBlob(int index) const {
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, index));
        // SQLite gives a null pointer for a zero-length or NULL blob; that becomes empty Bytes.
        return data != nullptr ? ber::Bytes(data, data + sqlite3_column_bytes(statement_, index)) : ber::Bytes{};
    }

private:
    sqlite3_stmt* statement_ = nullptr;
};

// Runs a statement to its end and resets it, also when it throws.
struct Run {
    explicit Run(Statement& statement) : statement(statement) {}
    // Construct a Run before binding, so a throw from step() or a bind still leaves the statement
    // reset for its next user.
    ~Run() { statement.done(); }
    Statement& statement;
};

// Rolled back unless committed.
class Transaction {
public:
    // IMMEDIATE takes the write lock at BEGIN, so a busy database fails here rather than halfway
    // through an append.
    explicit Transaction(sqlite3* db) : db_(db) { execute("BEGIN IMMEDIATE"); }
    ~Transaction() {
        if (db_ != nullptr) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit() {
        execute("COMMIT");
        // Nulling db_ stops the destructor's ROLLBACK. If COMMIT throws, db_ is still set and the
        // destructor rolls back.
        db_ = nullptr;
    }

private:
    void execute(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw JournalError(std::string("journal: ") + sqlite3_errmsg(db_));
    }
    sqlite3* db_;
};

// Opened NOMUTEX, so SQLite does not serialize this connection; Impl::mutex does.
sqlite3* open(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    const std::u8string name = file.u8string();
    const int result = sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (result != SQLITE_OK) {
        // A failed open can still return a handle carrying the message. sqlite3_close(nullptr) is
        // a no-op, so both cases are closed here.
        const std::string reason = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(result);
        sqlite3_close(db);
        throw JournalError("cannot open the journal database " + file.string() + ": " + reason);
    }
    char* error = nullptr;
    // sqlite3_exec runs the semicolon-separated schema statements in order and stops at the first
    // failure.
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string reason = error != nullptr ? error : "unknown error";
        sqlite3_free(error);
        sqlite3_close(db);
        throw JournalError("cannot use the journal database " + file.string() + ": " + reason);
    }
    return db;
}

}  // namespace

struct JournalStore::Impl {
    // Members are initialised in declaration order: db comes before the statements, so it is open
    // before they are prepared. A bound of 0 is raised to 1.
    explicit Impl(const std::filesystem::path& file, std::size_t bound)
        : db(open(file)),
          maxEntries(std::max<std::size_t>(bound, 1)),
          findJournal(db, "SELECT next_entry, dropped FROM journals WHERE name = ?1"),
          addJournal(db, "INSERT OR IGNORE INTO journals (name, next_entry, dropped) VALUES (?1, 1, 0)"),
          advance(db, "UPDATE journals SET next_entry = ?2 WHERE name = ?1 AND next_entry < ?2"),
          insert(db, "INSERT INTO entries (journal, entry, time_ms, encoded) VALUES (?1, ?2, ?3, ?4)"),
          trim(db, "DELETE FROM entries WHERE journal = ?1 AND entry <= ?2"),
          countDropped(db, "UPDATE journals SET dropped = dropped + ?2 WHERE name = ?1"),
          byTime(db,
                 "SELECT entry, time_ms, encoded FROM entries WHERE journal = ?1 AND time_ms >= ?2 AND time_ms <= ?3"
                 " ORDER BY entry LIMIT ?4"),
          afterEntry(db,
                     "SELECT entry, time_ms, encoded FROM entries WHERE journal = ?1 AND entry > ?2 ORDER BY entry"
                     " LIMIT ?3"),
          oldest(db, "SELECT entry, time_ms FROM entries WHERE journal = ?1 ORDER BY entry LIMIT 1"),
          newest(db, "SELECT entry, time_ms FROM entries WHERE journal = ?1 ORDER BY entry DESC LIMIT 1") {}
    // The statements are finalized only after this body, when the members are destroyed;
    // sqlite3_close_v2 defers the real close until they are.
    ~Impl() { sqlite3_close_v2(db); }

    // Inserts the journal with next_entry 1 and dropped 0; OR IGNORE leaves an existing row, and
    // its counters, unchanged.
    void ensure(const std::string& journal) {
        Run run(addJournal);
        addJournal.text(1, journal).step();
    }

    std::mutex mutex;
    sqlite3* db;
    std::size_t maxEntries;
    Statement findJournal, addJournal, advance, insert, trim, countDropped, byTime, afterEntry, oldest, newest;
};

JournalStore::JournalStore(const std::filesystem::path& file, std::size_t maxEntriesPerJournal)
    : impl_(std::make_unique<Impl>(file, maxEntriesPerJournal)) {}

JournalStore::~JournalStore() = default;

// Creates the journal row as a side effect, so a new journal answers 1.
std::uint64_t JournalStore::nextEntry(const std::string& journal) {
    std::lock_guard lock(impl_->mutex);
    impl_->ensure(journal);
    Run run(impl_->findJournal);
    return impl_->findJournal.text(1, journal).step() ? impl_->findJournal.column(0) : 1;
}

void JournalStore::append(const std::string& journal, const StoredEntry& entry) {
    std::lock_guard lock(impl_->mutex);
    Impl& s = *impl_;
    // One transaction: one write to the file per entry, and no entry without its bound kept.
    Transaction transaction(s.db);
    s.ensure(journal);
    {
        Run run(s.insert);
        // Reusing an existing identifier violates the primary key. step() throws, and the
        // Transaction destructor rolls the whole append back.
        s.insert.text(1, journal).integer(2, entry.entry).integer(3, entry.unixMs).blob(4, entry.encoded).step();
    }
    {
        Run run(s.advance);
        // The next_entry < ?2 guard keeps the counter from moving back when an entry older than
        // the newest is appended.
        s.advance.text(1, journal).integer(2, entry.entry + 1).step();
    }
    // Example: with maxEntries 3, appending entry 5 deletes entries up to 2, keeping 3 to 5; entry
    // 3 trims nothing.
    if (entry.entry > s.maxEntries) {
        Run run(s.trim);
        s.trim.text(1, journal).integer(2, entry.entry - s.maxEntries).step();
        // sqlite3_changes counts the rows this DELETE removed. Only those are added to dropped, so
        // gaps already trimmed are not counted twice.
        const int removed = sqlite3_changes(s.db);
        if (removed > 0) {
            Run count(s.countDropped);
            s.countDropped.text(1, journal).integer(2, static_cast<std::uint64_t>(removed)).step();
        }
    }
    transaction.commit();
}

std::vector<StoredEntry> JournalStore::query(const std::string& journal, const Query& query, bool& moreFollow) {
    std::lock_guard lock(impl_->mutex);
    Impl& s = *impl_;
    // When afterEntry is set, fromMs and toMs are ignored.
    Statement& statement = query.afterEntry ? s.afterEntry : s.byTime;
    Run run(statement);
    statement.text(1, journal);
    // Example: limit 1000 fetches 1001 rows. Limit 0 fetches one row and returns nothing, with
    // moreFollow true if the journal has any match.
    const std::uint64_t fetch = query.limit + 1;  // one more tells whether more follow
    if (query.afterEntry) {
        statement.integer(2, *query.afterEntry).integer(3, fetch);
    } else {
        // A missing bound becomes 0 or INT64_MAX, so an empty Query matches every entry.
        statement.integer(2, query.fromMs.value_or(0))
            .integer(3, query.toMs.value_or(static_cast<std::uint64_t>(INT64_MAX)))
            .integer(4, fetch);
    }
    std::vector<StoredEntry> entries;
    while (statement.step()) {
        // The extra row is only a signal and is not returned.
        if (entries.size() == query.limit) {
            moreFollow = true;
            return entries;
        }
        entries.push_back({statement.column(0), statement.column(1), statement.columnBlob(2)});
    }
    moreFollow = false;
    return entries;
}

JournalState JournalStore::state(const std::string& journal) {
    std::lock_guard lock(impl_->mutex);
    Impl& s = *impl_;
    JournalState state;
    // Runs the oldest and newest statements in turn. An empty journal leaves both optionals empty,
    // and the encoded octets are never read.
    for (auto [statement, end] : {std::pair{&s.oldest, &state.oldest}, std::pair{&s.newest, &state.newest}}) {
        Run run(*statement);
        if (statement->text(1, journal).step()) *end = StoredEntry{statement->column(0), statement->column(1), {}};
    }
    Run run(s.findJournal);
    // Unlike nextEntry, this never creates the journal row; an unknown journal reports 0 dropped.
    if (s.findJournal.text(1, journal).step()) state.dropped = s.findJournal.column(1);
    return state;
}

}  // namespace relvaro::server
