#include "doorlock/DoorlockRecordManagerUnit.h"

#include <soci/soci.h>

#include <ctime>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "host/Globals.h"

namespace {

const char* const SelectRoomSql = "select LastCheckInTime from T_Room where RoomNo=:RoomNo";
const char* const UpdateRoomSql = "update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo";
const char* const InsertRoomSql =
    "insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)";
const char* const InsertRecordSql =
    "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, "
    "CheckOutTime, IsCopy, GuestName, OpratingTime)\n"
    " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, :CheckInTime, :CheckOutTime, "
    ":IsCopy, :GuestName, :OpratingTime)";

// One text for SQLite and PostgreSQL. Room keys are not unique: every row of a key is updated. Date-times
// are bound as whole seconds (SQLite stores them as "yyyy-mm-dd hh:nn:ss" text).
const char* const CreateTableSql[] = {
    "create table T_Room (RoomNo text, LastCheckInTime timestamp)",
    "create index IX_T_Room_RoomNo on T_Room (RoomNo)",
    "create table T_IssueCardRecord (RegisterId text, CardNo text, RoomNo text, CardType integer, "
    "LastCheckInTime timestamp, CheckInTime timestamp, CheckOutTime timestamp, IsCopy boolean, "
    "GuestName text, OpratingTime timestamp)",
};

std::tm ToTm(TDateTime Value) {
    const TDateTimeParts parts = DecodeDateTime(Value);
    std::tm tm{};
    tm.tm_year = parts.Year - 1900;
    tm.tm_mon = parts.Month - 1;
    tm.tm_mday = parts.Day;
    tm.tm_hour = parts.Hour;
    tm.tm_min = parts.Minute;
    tm.tm_sec = parts.Second;
    return tm;
}

TDateTime FromTm(const std::tm& Tm) {
    return EncodeDateTime(Tm.tm_year + 1900, Tm.tm_mon + 1, Tm.tm_mday, Tm.tm_hour, Tm.tm_min, Tm.tm_sec, 0);
}

// Database messages often span lines; a log entry is one line.
std::string OneLine(const std::string& Message) {
    static const std::regex lineBreak(R"(\s*[\r\n]\s*)");
    std::string line = std::regex_replace(Message, lineBreak, " ");
    const auto end = line.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : line.substr(0, end + 1);
}

// A connection string may hold a password (keyword form or URI user info). libpq quotes the pieces of a
// connection string it could not use, so when there is a password every quoted piece of the message that
// comes from the string goes, and so does the password itself wherever it appears.
std::string Redacted(std::string Message, const std::string& ConnectionString) {
    static const std::regex keywordPassword(R"(password\s*=\s*('((?:[^'\\]|\\.)*)'|[^\s&]+))",
                                            std::regex::icase);
    static const std::regex uriPassword(R"(://[^\s:/@]*:([^\s@]*)@)");
    static const std::regex quoted("\"([^\"]+)\"");
    std::vector<std::string> secrets;
    for (std::sregex_iterator it(ConnectionString.begin(), ConnectionString.end(), keywordPassword), end;
         it != end; ++it)
        secrets.push_back((*it)[2].matched ? (*it)[2].str() : (*it)[1].str());
    for (std::sregex_iterator it(ConnectionString.begin(), ConnectionString.end(), uriPassword), end;
         it != end; ++it)
        secrets.push_back((*it)[1].str());
    if (secrets.empty()) return Message;

    std::string kept;
    auto last = Message.cbegin();
    for (std::sregex_iterator it(Message.begin(), Message.end(), quoted), end; it != end; ++it) {
        kept.append(last, (*it)[0].first);
        kept += ConnectionString.find((*it)[1].str()) == std::string::npos ? (*it)[0].str() : "\"***\"";
        last = (*it)[0].second;
    }
    kept.append(last, Message.cend());
    for (const std::string& secret : secrets) {
        if (secret.empty()) continue;
        for (auto pos = kept.find(secret); pos != std::string::npos; pos = kept.find(secret, pos + 3))
            kept.replace(pos, secret.size(), "***");
    }
    return kept;
}

// (Re)opens Session; throws std::runtime_error with a message fit for the log.
void Connect(soci::session& Session, const std::string& ConnectionString) {
    if (ConnectionString.empty())
        throw std::runtime_error("The record store has no database connection string");
    try {
        Session.close();
        Session.open(ConnectionString);
        // Our texts are UTF-8 whatever the database's own encoding.
        if (Session.get_backend_name() == "postgresql") Session << "set client_encoding to 'UTF8'";
    } catch (const soci::soci_error& e) {
        Session.close();
        throw std::runtime_error(Redacted(OneLine(e.what()), ConnectionString));
    }
}

// The default SQLite string opens with mode=rw, so a missing file is an error rather than a new empty
// database; creating the tables is the one place where the file may be made.
std::string ForCreating(std::string ConnectionString) {
    const std::string readWrite = "?mode=rw";
    const auto pos = ConnectionString.find(readWrite);
    const auto end = pos + readWrite.size();
    if (ConnectionString.starts_with("sqlite3://") && pos != std::string::npos &&
        (end == ConnectionString.size() || ConnectionString[end] == ' ' || ConnectionString[end] == '&'))
        ConnectionString.insert(end, "c");
    return ConnectionString;
}

bool TableExists(soci::session& Session, const std::string& Table) {
    try {
        Session << "select 1 from " + Table + " where 1=0";
        return true;
    } catch (const soci::soci_error&) {
        return false;
    }
}

// A cheap statement on each table, so that a file that is not a database, or lacks a table, is
// reported when the store opens and not only at the first card.
void Probe(soci::session& Session, const std::string& ConnectionString) {
    try {
        for (const char* table : {"T_Room", "T_IssueCardRecord"})
            Session << std::string("select 1 from ") + table + " where 1=0";
    } catch (const soci::soci_error& e) {
        throw std::runtime_error(Redacted(OneLine(e.what()), ConnectionString));
    }
}

void InsertRoom(soci::session& Session, const std::string& RoomNo, TDateTime LastCheckInTime) {
    const std::tm time = ToTm(LastCheckInTime);
    Session << InsertRoomSql, soci::use(RoomNo, "RoomNo"), soci::use(time, "LastCheckInTime");
    WriteLog("新建房间" + RoomNo);
}

}  // namespace

struct TDoorlockRecordManager::TImpl {
    std::mutex Lock;               // held for the whole of each operation
    std::string ConnectionString;  // kept for reconnecting; may hold a secret, so never logged
    soci::session Session;         // closed until a connect succeeds

    // The frame of every operation: one at a time; a connection that is closed, or that a check finds
    // broken (PostgreSQL's pings the server), is opened again once first. Any error is logged as its
    // message text and goes no further.
    template <class TBody>
    void Run(TBody&& Body) {
        std::lock_guard lock(Lock);
        try {
            if (!Session.is_connected()) Connect(Session, ConnectionString);
            Body();
        } catch (const std::exception& e) {
            WriteLog(OneLine(e.what()));
        }
    }
};

TDoorlockRecordManager::TDoorlockRecordManager() : FImpl(std::make_unique<TImpl>()) {}

TDoorlockRecordManager::~TDoorlockRecordManager() = default;

std::string TDoorlockRecordManager::SqliteConnectionString(const std::filesystem::path& Path) {
    // A URI file name, so that no character of the path can end or change the connection string.
    std::string path = std::filesystem::absolute(Path).generic_string();
    if (!path.starts_with('/')) path.insert(0, "/");  // a drive letter
    std::string uri = "file:";
    for (const unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("/-._~:").find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0xF];
        }
    }
    // Waits up to 5 s for another process (a backup, an operator's browser) that holds the file's lock.
    return "sqlite3://db=" + uri + "?mode=rw timeout=5";
}

void TDoorlockRecordManager::Open(const std::string& ConnectionString) {
    std::lock_guard lock(FImpl->Lock);
    FImpl->ConnectionString = ConnectionString;
    Connect(FImpl->Session, ConnectionString);
    Probe(FImpl->Session, ConnectionString);
}

void TDoorlockRecordManager::CreateTables(const std::string& ConnectionString) {
    soci::session session;
    Connect(session, ForCreating(ConnectionString));
    const bool room = TableExists(session, "T_Room"), record = TableExists(session, "T_IssueCardRecord");
    if (room || record)
        throw std::runtime_error(std::string("The database already has the ") +
                                 (room && record ? "tables T_Room and T_IssueCardRecord"
                                  : room         ? "table T_Room"
                                                 : "table T_IssueCardRecord") +
                                 "; nothing was created");
    try {
        soci::transaction transaction(session);
        for (const char* sql : CreateTableSql) session << sql;
        transaction.commit();
    } catch (const soci::soci_error& e) {
        throw std::runtime_error(OneLine(e.what()));
    }
}

TDateTime TDoorlockRecordManager::GetLastCheckInTime(const std::string& RoomNo) {
    TDateTime result = 0;
    FImpl->Run([&] {
        std::tm value{};
        soci::indicator indicator = soci::i_null;
        FImpl->Session << SelectRoomSql, soci::into(value, indicator), soci::use(RoomNo, "RoomNo");
        result = indicator == soci::i_ok ? FromTm(value) : 0;  // no row and a null value alike
    });
    return result;
}

void TDoorlockRecordManager::UpdateLastCheckInTime(const std::string& RoomNo, TDateTime LastCheckInTime) {
    FImpl->Run([&] {
        const std::tm time = ToTm(LastCheckInTime);
        soci::statement update = (FImpl->Session.prepare << UpdateRoomSql, soci::use(time, "LastCheckInTime"),
                                  soci::use(RoomNo, "RoomNo"));
        update.execute(true);
        if (update.get_affected_rows() == 0) InsertRoom(FImpl->Session, RoomNo, LastCheckInTime);
    });
}

void TDoorlockRecordManager::AddRoom(const std::string& RoomNo, TDateTime LastCheckInTime) {
    FImpl->Run([&] { InsertRoom(FImpl->Session, RoomNo, LastCheckInTime); });
}

void TDoorlockRecordManager::AddIssueCardRecord(const std::string& RegisterId, const std::string& CardNo,
                                                const std::string& RoomNo, std::int32_t CardType,
                                                TDateTime LastCheckInTime, TDateTime CheckInTime,
                                                TDateTime CheckOutTime, bool IsCopy,
                                                const std::string& GuestName, TDateTime OpratingTime) {
    FImpl->Run([&] {
        const std::tm lastCheckIn = ToTm(LastCheckInTime), checkIn = ToTm(CheckInTime),
                      checkOut = ToTm(CheckOutTime), operating = ToTm(OpratingTime);
        const int isCopy = IsCopy ? 1 : 0;  // read as true/false by a boolean column
        FImpl->Session << InsertRecordSql, soci::use(RegisterId, "RegisterId"), soci::use(CardNo, "CardNo"),
            soci::use(RoomNo, "RoomNo"), soci::use(CardType, "CardType"),
            soci::use(lastCheckIn, "LastCheckInTime"), soci::use(checkIn, "CheckInTime"),
            soci::use(checkOut, "CheckOutTime"), soci::use(isCopy, "IsCopy"),
            soci::use(GuestName, "GuestName"), soci::use(operating, "OpratingTime");
    });
}
