#include "tests/doorlock/RecordRows.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

#include "base/PathText.h"

TExclusiveLock::TExclusiveLock(const std::filesystem::path& Database) {
    if (sqlite3_open(PathToUtf8(Database).c_str(), &FDb) != SQLITE_OK ||
        sqlite3_busy_timeout(FDb, 10000) != SQLITE_OK ||
        sqlite3_exec(FDb, "begin exclusive", nullptr, nullptr, nullptr) != SQLITE_OK) {
        Release();
        throw std::runtime_error("cannot lock " + PathToUtf8(Database));
    }
}

void TExclusiveLock::Release() {
    if (FDb == nullptr) return;
    sqlite3_exec(FDb, "rollback", nullptr, nullptr, nullptr);
    sqlite3_close(FDb);
    FDb = nullptr;
}

TRows QueryRows(const std::filesystem::path& Database, const std::string& Sql) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(PathToUtf8(Database).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
    if (opened != SQLITE_OK) throw std::runtime_error("cannot open " + PathToUtf8(Database));
    sqlite3_busy_timeout(db.get(), 10000);

    sqlite3_stmt* rawStatement = nullptr;
    if (sqlite3_prepare_v2(db.get(), Sql.c_str(), -1, &rawStatement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db.get()));
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(rawStatement, sqlite3_finalize);
    TRows rows;
    int step;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        auto& row = rows.emplace_back();
        for (int i = 0; i < sqlite3_column_count(statement.get()); ++i) {
            const unsigned char* text = sqlite3_column_text(statement.get(), i);
            row.emplace_back(text == nullptr ? "" : reinterpret_cast<const char*>(text));
        }
    }
    if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db.get()));
    return rows;
}
