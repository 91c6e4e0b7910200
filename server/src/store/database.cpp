/*
 * Wraps one SQLite connection, its cache of compiled statements and its transactions. prepare()
 * hands out a Statement that borrows a cached sqlite3_stmt and marks it busy; the Statement's
 * destructor resets it and clears the mark, so the next call with the same SQL text can reuse it.
 * Statements and transactions must end before their Database does.
 */
#include "store/database.h"

#include <sqlite3.h>

namespace zc {

Statement::Statement(sqlite3_stmt* stmt, bool owned, sqlite3* db, bool* busy_flag)
    : stmt_(stmt), owned_(owned), db_(db), busy_flag_(busy_flag) {
    if (busy_flag_) *busy_flag_ = true;
}

// The source loses its stmt_, so its destructor returns early and the statement is reset or
// finalized just once.
Statement::Statement(Statement&& o) noexcept
    : stmt_(o.stmt_), owned_(o.owned_), db_(o.db_), busy_flag_(o.busy_flag_) {
    o.stmt_ = nullptr;
    o.busy_flag_ = nullptr;
}

Statement::~Statement() {
    if (!stmt_) return;
    if (owned_) {
        sqlite3_finalize(stmt_);
    } else {
        // Resetting ends the read or write the statement holds open. It leaves bound values in
        // place, so they are cleared separately before the next borrower.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    if (busy_flag_) *busy_flag_ = false;
}

void Statement::check(int rc) const {
    if (rc != SQLITE_OK) throw DbError(sqlite3_errmsg(db_));
}

Statement& Statement::bind(int i, std::int64_t v) {
    check(sqlite3_bind_int64(stmt_, i, v));
    return *this;
}
Statement& Statement::bind(int i, double v) {
    check(sqlite3_bind_double(stmt_, i, v));
    return *this;
}
Statement& Statement::bind(int i, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may die before step().
    check(sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}
Statement& Statement::bind(int i, std::nullptr_t) {
    check(sqlite3_bind_null(stmt_, i));
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw DbError(sqlite3_errmsg(db_));
}

void Statement::run() {
    while (step()) {
    }
}

bool Statement::is_null(int c) const { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }
std::int64_t Statement::get_int(int c) const { return sqlite3_column_int64(stmt_, c); }
double Statement::get_double(int c) const { return sqlite3_column_double(stmt_, c); }
std::string Statement::get_text(int c) const {
    // The text call comes first because it may convert the value; the byte count then matches the
    // UTF-8 result. NULL gives an empty string, which only is_null() tells apart from empty text.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c)))
             : std::string{};
}

Database::Database(const std::filesystem::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
        // A failed open can still leave a handle to close. The message is copied first because it
        // belongs to that handle.
        sqlite3_close(db_);
        db_ = nullptr;
        throw DbError("cannot open database " + path.string() + ": " + msg);
    }
    sqlite3_busy_timeout(db_, 5000);
    // WAL keeps readers and the writer apart; NORMAL sync is durable against a killed process
    // (the WAL is in the OS cache), which is the failure a chat server meets most.
    exec_script("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
    exec_script(
        "CREATE TABLE IF NOT EXISTS schema_migrations ("
        " id TEXT PRIMARY KEY, applied_at INTEGER NOT NULL)");
}

Database::~Database() {
    // sqlite3_close refuses to close while statements are unfinalized, so the cache goes first.
    for (auto& [sql, c] : cache_) sqlite3_finalize(c->stmt);
    cache_.clear();
    if (db_) sqlite3_close(db_);
}

void Database::exec_script(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        throw DbError(msg);
    }
}

Statement Database::prepare(std::string_view sql) {
    std::string key(sql);
    auto it = cache_.find(key);
    if (it != cache_.end() && !it->second->busy)
        return Statement(it->second->stmt, false, db_, &it->second->busy);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, key.c_str(), static_cast<int>(key.size()), &stmt, nullptr) !=
        SQLITE_OK)
        throw DbError(std::string(sqlite3_errmsg(db_)) + " in: " + key);
    // Running the same SQL inside a loop over its own rows would otherwise disturb the outer
    // cursor.
    if (it != cache_.end()) return Statement(stmt, true, db_, nullptr);  // in use: a one-off copy
    auto cached = std::make_unique<Cached>();
    cached->stmt = stmt;
    bool* flag = &cached->busy;
    cache_.emplace(std::move(key), std::move(cached));
    return Statement(stmt, false, db_, flag);
}

std::int64_t Database::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }
int Database::changes() const { return sqlite3_changes(db_); }

std::vector<std::string> Database::migrate(const std::vector<Migration>& migrations) {
    std::vector<std::string> applied;
    for (const auto& m : migrations) {
        if (query_int("SELECT 1 FROM schema_migrations WHERE id = ?", m.id)) continue;
        // The script and its record commit together, so a failing script leaves neither, while
        // migrations before it stay applied.
        Transaction tx(*this);
        exec_script(m.sql);
        exec("INSERT INTO schema_migrations(id, applied_at) VALUES(?, strftime('%s','now'))", m.id);
        tx.commit();
        applied.push_back(m.id);
    }
    return applied;
}

// IMMEDIATE takes the write lock at once, waiting up to the 5000 ms busy timeout, rather than at
// the first write.
Database::Transaction::Transaction(Database& db) : db_(db) { db_.exec_script("BEGIN IMMEDIATE"); }
Database::Transaction::~Transaction() {
    if (!done_) {
        // This may run while a DbError is unwinding, when a second exception leaving the
        // destructor would end the process.
        try {
            db_.exec_script("ROLLBACK");
        } catch (...) {
        }
    }
}
void Database::Transaction::commit() {
    db_.exec_script("COMMIT");
    // Reached only if COMMIT succeeded; when it throws, the destructor still tries to roll back.
    done_ = true;
}

}  // namespace zc
