#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// A compiled statement, finalised when it goes. Every value reaches SQL through a binding.
class Statement {
public:
    Statement(sqlite3* database, const char* sql)
    {
        if (sqlite3_prepare_v2(database, sql, -1, &m_statement, nullptr) != SQLITE_OK) {
            m_statement = nullptr;
            m_failure = sqlite3_errmsg(database);
        }
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return m_statement != nullptr; }

    bool bind(int index, const std::string& text)
    {
        return m_statement && sqlite3_bind_text(m_statement, index, text.data(), int(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    bool bind(int index, int64_t number) { return m_statement && sqlite3_bind_int64(m_statement, index, number) == SQLITE_OK; }
    bool bindBlob(int index, const std::string& bytes)
    {
        return m_statement && sqlite3_bind_blob(m_statement, index, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    bool bindNull(int index) { return m_statement && sqlite3_bind_null(m_statement, index) == SQLITE_OK; }
    // Makes the statement ready to run again with new bindings.
    void reset()
    {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    bool bind(int index, double number) { return m_statement && sqlite3_bind_double(m_statement, index, number) == SQLITE_OK; }

    // Runs a statement that returns no rows.
    bool run()
    {
        if (!m_statement)
            return false;
        m_lastStep = sqlite3_step(m_statement);
        if (m_lastStep == SQLITE_DONE)
            return true;
        m_failure = sqlite3_errmsg(sqlite3_db_handle(m_statement));
        return false;
    }
    // Why preparing or running failed, kept because finalising the statement clears the
    // connection's message.
    const std::string& failure() const { return m_failure; }
    // Moves to the next row; false at the end or on an error (see finishedCleanly).
    bool nextRow()
    {
        m_lastStep = m_statement ? sqlite3_step(m_statement) : SQLITE_MISUSE;
        return m_lastStep == SQLITE_ROW;
    }
    bool finishedCleanly() const { return m_lastStep == SQLITE_DONE; }
    int lastResult() const { return m_lastStep; }

    int64_t integerAt(int column) const { return sqlite3_column_int64(m_statement, column); }
    double realAt(int column) const { return sqlite3_column_double(m_statement, column); }
    bool isNullAt(int column) const { return sqlite3_column_type(m_statement, column) == SQLITE_NULL; }
    std::string blobAt(int column) const
    {
        const void* bytes = sqlite3_column_blob(m_statement, column);
        return bytes ? std::string(static_cast<const char*>(bytes), size_t(sqlite3_column_bytes(m_statement, column))) : std::string();
    }
    std::optional<std::string> textAt(int column) const
    {
        const unsigned char* text = sqlite3_column_text(m_statement, column);
        if (!text)
            return std::nullopt;
        return std::string(reinterpret_cast<const char*>(text), size_t(sqlite3_column_bytes(m_statement, column)));
    }

private:
    sqlite3_stmt* m_statement = nullptr;
    int m_lastStep = SQLITE_OK;
    std::string m_failure;
};

// Runs one statement of constant text; on failure, the database's reason goes to `failure`.
inline bool execute(sqlite3* database, const char* sql, std::string* failure = nullptr)
{
    Statement statement(database, sql);
    if (statement.run())
        return true;
    if (failure)
        *failure = statement.failure();
    return false;
}

} // namespace platform
