#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zc {

// One step of the schema. Its id is recorded once applied, so it must never change.
struct Migration {
    std::string id;
    std::string sql;
};

class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A prepared statement borrowed from the database's cache; reset when it goes out of scope.
// Values only ever reach SQL through bind(), never through the SQL text.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const std::string& value) {
        return bind(index, std::string_view(value));
    }
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, std::nullptr_t);
    template <class T>
    Statement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, nullptr);
    }
    template <class... A>
    Statement& bind_all(const A&... args) {
        int i = 0;
        (bind(++i, args), ...);
        return *this;
    }

    // Advances to the next row: true while there is one.
    bool step();
    // Runs a statement that returns no rows.
    void run();

    bool is_null(int col) const;
    std::int64_t get_int(int col) const;
    double get_double(int col) const;
    std::string get_text(int col) const;

private:
    friend class Database;
    Statement(sqlite3_stmt* stmt, bool owned, sqlite3* db, bool* busy_flag);
    void check(int rc) const;

    sqlite3_stmt* stmt_ = nullptr;
    bool owned_ = false;
    sqlite3* db_ = nullptr;
    bool* busy_flag_ = nullptr;
};

// One SQLite connection in WAL mode. Used from the event-loop thread only.
class Database {
public:
    explicit Database(const std::filesystem::path& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    Statement prepare(std::string_view sql);

    template <class... A>
    void exec(std::string_view sql, const A&... args) {
        prepare(sql).bind_all(args...).run();
    }
    template <class... A>
    std::optional<std::int64_t> query_int(std::string_view sql, const A&... args) {
        auto st = prepare(sql);
        st.bind_all(args...);
        if (!st.step() || st.is_null(0)) return std::nullopt;
        return st.get_int(0);
    }
    template <class... A>
    std::optional<std::string> query_text(std::string_view sql, const A&... args) {
        auto st = prepare(sql);
        st.bind_all(args...);
        if (!st.step() || st.is_null(0)) return std::nullopt;
        return st.get_text(0);
    }

    std::int64_t last_insert_id() const;
    int changes() const;

    // Applies every migration not applied yet, each in its own transaction, in list order.
    // Returns the ids applied now.
    std::vector<std::string> migrate(const std::vector<Migration>& migrations);

    // A transaction that rolls back unless commit() is called.
    class Transaction {
    public:
        explicit Transaction(Database& db);
        ~Transaction();
        void commit();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

    private:
        Database& db_;
        bool done_ = false;
    };

private:
    // Runs trusted SQL text of our own (pragmas, migration scripts); never outside input.
    void exec_script(const std::string& sql);

    struct Cached {
        sqlite3_stmt* stmt = nullptr;
        bool busy = false;
    };
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, std::unique_ptr<Cached>> cache_;
};

}  // namespace zc
