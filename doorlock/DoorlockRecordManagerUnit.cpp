#include "doorlock/DoorlockRecordManagerUnit.h"

#include <soci/soci.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "host/Globals.h"
#include "host/IniFile.h"
#include "host/RequestContext.h"
#include "host/StatusReport.h"

namespace {

const char* const SelectRoomSql = "select LastCheckInTime from T_Room where RoomNo=:RoomNo";
const char* const UpdateRoomSql = "update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo";
const char* const InsertRoomSql =
    "insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)";
const char* const CountRecordSql =
    "select count(*) from T_IssueCardRecord where RegisterId=:RegisterId and CardNo=:CardNo and "
    "RoomNo=:RoomNo and CardType=:CardType and LastCheckInTime=:LastCheckInTime and CheckInTime=:CheckInTime "
    "and CheckOutTime=:CheckOutTime and IsCopy=:IsCopy and GuestName=:GuestName and "
    "OpratingTime=:OpratingTime";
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

// The message of a database error for the log: one line, without the values bound to the statement
// (guest names, registration ids) and without the connection string's secrets.
std::string LogMessage(const std::exception& Error, const std::string& ConnectionString) {
    std::string message = Error.what();
    const auto values = message.find("\" with :");
    if (values != std::string::npos) message.erase(values + 1);
    return Redacted(OneLine(message), ConnectionString);
}

// (Re)opens Session with the statement limit; throws std::runtime_error with a message fit for the log.
void Connect(soci::session& Session, const std::string& ConnectionString,
             std::chrono::seconds StatementLimit) {
    if (ConnectionString.empty()) throw std::runtime_error("记录库没有数据库连接字符串");
    try {
        Session.close();
        Session.open(ConnectionString);
        // Our texts are UTF-8 whatever the database's own encoding.
        if (Session.get_backend_name() == "postgresql") {
            Session << "set client_encoding to 'UTF8'";
            Session << "set statement_timeout = " + std::to_string(StatementLimit.count() * 1000);
        }
    } catch (const soci::soci_error& e) {
        Session.close();
        throw std::runtime_error(LogMessage(e, ConnectionString));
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

// The cheapest statement on Table: throws when it is not there (or the file is not a database).
void SelectNothingFrom(soci::session& Session, const std::string& Table) {
    Session << "select 1 from " + Table + " where 1=0";
}

bool TableExists(soci::session& Session, const std::string& Table) {
    try {
        SelectNothingFrom(Session, Table);
        return true;
    } catch (const soci::soci_error&) {
        return false;
    }
}

// Run when the store opens, so that a file that is not a database, or lacks a table, is reported then
// and not only at the first card.
void Probe(soci::session& Session) {
    for (const char* table : {"T_Room", "T_IssueCardRecord"}) SelectNothingFrom(Session, table);
}

// Inserts the room; Log gets "新建房间" + RoomNo once the insert has succeeded.
void InsertRoom(soci::session& Session, const std::string& RoomNo, TDateTime LastCheckInTime,
                const std::function<void(const std::string&)>& Log) {
    const std::tm time = ToTm(LastCheckInTime);
    Session << InsertRoomSql, soci::use(RoomNo, "RoomNo"), soci::use(time, "LastCheckInTime");
    Log("新建房间" + RoomNo);
}

// The ten values of Row as they are bound, by the names of the table's columns: date-times as std::tm,
// IsCopy as 0 or 1 (read as true/false by a boolean column). Lives until the statement has run.
struct TRecordValues {
    explicit TRecordValues(const TIssueCardRecord& Row)
        : Row(Row),
          Times{ToTm(Row.LastCheckInTime), ToTm(Row.CheckInTime), ToTm(Row.CheckOutTime),
                ToTm(Row.OpratingTime)},
          IsCopy(Row.IsCopy ? 1 : 0) {}

    template <class TStatement>
    void BindTo(TStatement&& Statement) const {
        Statement, soci::use(Row.RegisterId, "RegisterId"), soci::use(Row.CardNo, "CardNo"),
            soci::use(Row.RoomNo, "RoomNo"), soci::use(Row.CardType, "CardType"),
            soci::use(Times[0], "LastCheckInTime"), soci::use(Times[1], "CheckInTime"),
            soci::use(Times[2], "CheckOutTime"), soci::use(IsCopy, "IsCopy"),
            soci::use(Row.GuestName, "GuestName"), soci::use(Times[3], "OpratingTime");
    }

    const TIssueCardRecord& Row;
    const std::tm Times[4];
    const int IsCopy;
};

std::int64_t CountEqualRecords(soci::session& Session, const TIssueCardRecord& Row) {
    const TRecordValues values(Row);
    long long count = 0;
    values.BindTo((Session << CountRecordSql, soci::into(count)));
    return count;
}

void InsertRecord(soci::session& Session, const TIssueCardRecord& Row) {
    const TRecordValues values(Row);
    values.BindTo(Session << InsertRecordSql);
}

// The value of "key=N" in a keyword connection string, or nothing.
std::optional<long> KeywordNumber(const std::string& ConnectionString, const std::string& Key) {
    const std::regex pattern("(^|[\\s?&])" + Key + R"(\s*=\s*'?(\d+))");
    std::smatch match;
    if (!std::regex_search(ConnectionString, match, pattern)) return std::nullopt;
    return std::stol(match[2].str());
}

// How long a caller waits for one operation: the statement limit, and a little for the hand-over.
constexpr auto HandOver = std::chrono::milliseconds(250);
// How soon the store's thread tries again to write waiting audit rows after a failure.
constexpr auto RowRetryInterval = std::chrono::seconds(2);

}  // namespace

// One operation handed to the store's thread.
struct TStoreJob {
    // Runs on the store's thread with its session and the way it may log.
    std::function<void(soci::session&, const std::function<void(const std::string&)>& Log)> Body;
    bool Started = false;
    bool Done = false;
    bool Abandoned = false;  // its caller stopped waiting
    std::string Error;       // empty when it succeeded
};

// An audit row on its way into the table.
struct TWaitingRow {
    std::uint64_t Seq = 0;  // in the spool; 0 when the row is in memory only
    TIssueCardRecord Row;
    std::optional<std::int64_t> EqualRowsBefore;  // set once an insert was begun
    // For the caller that added the row: set when the first attempt has ended.
    std::shared_ptr<std::optional<std::string>> FirstOutcome = std::make_shared<std::optional<std::string>>();
};

struct TDoorlockRecordManager::TImpl {
    // Guards everything below but the session, which only the store's thread touches.
    mutable std::mutex Mutex;
    mutable std::condition_variable Changed;
    std::string ConnectionString;  // may hold a secret: never logged
    TStoreLimits Limits;
    std::deque<std::shared_ptr<TStoreJob>> Jobs;
    std::shared_ptr<TStoreJob> Running;  // the job on the store's thread
    bool StoringRow = false;             // the store's thread is writing a waiting row
    std::deque<TWaitingRow> Rows;
    std::optional<std::filesystem::path> SpoolFile;
    std::optional<TAuditSpool> Spool;  // opened when a row has to wait, or left over from an earlier run
    std::chrono::steady_clock::time_point NextRowAttempt{};
    bool RowsFailing = false;  // the last attempt on the rows failed
    bool Opened = false;       // rows are tried only once there is a connection string
    bool Stop = false;
    std::thread Thread;

    soci::session Session;  // the store's thread only; closed until a connect succeeds

    std::chrono::milliseconds Patience() const { return Limits.Statement + HandOver; }

    // Runs on the store's thread until Stop; jobs first, then the waiting rows.
    void Serve(std::unique_lock<std::mutex>& Lock) {
        for (;;) {
            const auto rowDue = [&] {
                return Opened && !Rows.empty() && std::chrono::steady_clock::now() >= NextRowAttempt;
            };
            const auto wake = [&] { return Stop || !Jobs.empty() || rowDue(); };
            if (Opened && !Rows.empty())
                Changed.wait_until(Lock, NextRowAttempt, wake);
            else
                Changed.wait(Lock, wake);
            if (Stop) return;
            if (!Jobs.empty())
                RunJob(Lock);
            else if (rowDue())
                StoreFirstRow(Lock);
        }
    }

    void EnsureConnected() {
        if (!Session.is_connected()) Connect(Session, ConnectionString, Limits.Statement);
    }

    void RunJob(std::unique_lock<std::mutex>& Lock) {
        std::shared_ptr<TStoreJob> job = Jobs.front();
        Jobs.pop_front();
        if (job->Abandoned) return;
        job->Started = true;
        Running = job;
        Lock.unlock();
        std::string error;
        try {
            EnsureConnected();
            job->Body(Session, [this](const std::string& Text) { Log(Text); });
        } catch (const std::exception& e) {
            error = LogMessage(e, ConnectionString);
        }
        Lock.lock();
        Running.reset();
        job->Done = true;
        job->Error = error;
        const bool late = job->Abandoned;
        Changed.notify_all();
        if (late && !error.empty()) LogUnlocked(Lock, error);  // nobody waits to log it
    }

    // Inserts the oldest waiting row, unless a count shows that an earlier, interrupted insert of it was
    // committed after all.
    void StoreFirstRow(std::unique_lock<std::mutex>& Lock) {
        TWaitingRow row = Rows.front();
        StoringRow = true;
        Lock.unlock();
        std::string error;
        std::optional<std::int64_t> begun = row.EqualRowsBefore;
        try {
            EnsureConnected();
            const std::int64_t equal = CountEqualRecords(Session, row.Row);
            if (!row.EqualRowsBefore || equal <= *row.EqualRowsBefore) {
                begun = equal;
                if (row.Seq != 0) SpoolBegin(row.Seq, equal);
                InsertRecord(Session, row.Row);
            }
        } catch (const std::exception& e) {
            error = LogMessage(e, ConnectionString);
        }
        Lock.lock();
        StoringRow = false;
        TWaitingRow& first = Rows.front();
        const bool awaited = !first.FirstOutcome->has_value();  // a caller waits for this attempt
        if (error.empty()) {
            *first.FirstOutcome = error;
            if (row.Seq != 0 && Spool) SpoolQuietly([&] { Spool->Done(row.Seq); });
            Rows.pop_front();
            if (Rows.empty() && Spool) SpoolQuietly([&] { Spool->Clear(); });
            if (RowsFailing) {
                RowsFailing = false;
                LogUnlocked(Lock,
                            std::string("记录库又可以写入了") +
                                (Rows.empty() ? "，等待的发卡记录已全部补写" : "，正在补写等待的发卡记录"));
            }
        } else {
            first.EqualRowsBefore = begun;
            NextRowAttempt = std::chrono::steady_clock::now() + RowRetryInterval;
            // Rows behind this one cannot go in before it: their callers need not wait either.
            for (TWaitingRow& waiting : Rows) {
                if (!waiting.FirstOutcome->has_value()) *waiting.FirstOutcome = error;
            }
            // A caller logs the failure it waited for; without one, the first failure of a run is logged.
            if (!awaited && !RowsFailing) LogUnlocked(Lock, error);
            RowsFailing = true;
        }
        Changed.notify_all();
    }

    // Spool notes are best effort once the row is safe: a lost note costs a count, never a row.
    template <class TAction>
    void SpoolQuietly(TAction Action) {
        try {
            Action();
        } catch (const std::exception& e) {
            Log(e.what());
        }
    }
    void SpoolBegin(std::uint64_t Seq, std::int64_t Count) {
        std::lock_guard lock(Mutex);
        if (Spool) Spool->Begin(Seq, Count);  // throws: no insert without the note that makes it safe
    }

    // The store's thread logs only while the store exists: once it is gone (and with it, at the end, the
    // log), a thread left in a hung call writes nothing more.
    std::mutex LogMutex;
    bool Gone = false;  // guarded by LogMutex
    void Log(const std::string& Text) {
        std::lock_guard lock(LogMutex);
        if (!Gone) WriteLog(Text);
    }
    void LogUnlocked(std::unique_lock<std::mutex>& Lock, const std::string& Text) {
        Lock.unlock();
        Log(Text);
        Lock.lock();
    }

    // Hands Body to the store's thread and waits at most the statement limit; false (after logging why)
    // when it failed or did not finish in time.
    bool Submit(std::function<void(soci::session&, const std::function<void(const std::string&)>&)> Body) {
        auto job = std::make_shared<TStoreJob>();
        job->Body = std::move(Body);
        std::unique_lock lock(Mutex);
        if (Running && Running->Abandoned) {
            lock.unlock();
            WriteLog("记录库仍在执行一个超时的操作，这次操作没有执行");
            return false;
        }
        Jobs.push_back(job);
        Changed.notify_all();
        if (!Changed.wait_for(lock, Patience(), [&] { return job->Done; })) {
            job->Abandoned = true;
            lock.unlock();
            WriteLog("记录库在 " + std::to_string(Limits.Statement.count()) + " 秒内没有完成操作");
            return false;
        }
        const std::string error = job->Error;
        lock.unlock();
        if (!error.empty()) WriteLog(error);
        return error.empty();
    }
};

TDoorlockRecordManager::TDoorlockRecordManager(std::optional<std::filesystem::path> SpoolFile)
    : FImpl(std::make_shared<TImpl>()) {
    FImpl->SpoolFile = SpoolFile;
    std::error_code ec;
    if (SpoolFile && std::filesystem::exists(*SpoolFile, ec)) {
        try {
            FImpl->Spool.emplace(*SpoolFile);
            for (const TAuditSpool::TEntry& entry : FImpl->Spool->Leftover()) {
                TWaitingRow& row = FImpl->Rows.emplace_back();
                row.Seq = entry.Seq;
                row.Row = entry.Row;
                row.EqualRowsBefore = entry.EqualRowsBefore;
                *row.FirstOutcome = std::string();  // nobody waits for these
            }
        } catch (const std::exception& e) {  // rows then wait in memory only
            WriteLog(e.what());
        }
    }
    FImpl->Thread = std::thread([Impl = FImpl] {
        std::unique_lock lock(Impl->Mutex);
        Impl->Serve(lock);
    });
}

TDoorlockRecordManager::~TDoorlockRecordManager() {
    std::unique_lock lock(FImpl->Mutex);
    FImpl->Stop = true;
    FImpl->Changed.notify_all();
    // A call under way may take its limit; one that takes longer hangs, and is left to itself.
    const bool hung = !FImpl->Changed.wait_for(lock, FImpl->Patience(),
                                               [this] { return !FImpl->Running && !FImpl->StoringRow; });
    const auto unsaved = std::count_if(FImpl->Rows.begin(), FImpl->Rows.end(),
                                       [](const TWaitingRow& Row) { return Row.Seq == 0; });
    lock.unlock();
    if (unsaved > 0) WriteLog(std::to_string(unsaved) + " 条发卡记录没有写入记录库，也无法暂存，已经丢失");
    {
        std::lock_guard logLock(FImpl->LogMutex);
        FImpl->Gone = true;
    }
    if (hung) {
        FImpl->Thread.detach();  // a call that hangs: the thread keeps what it uses alive
        NoteWorkLeftRunning();
    } else {
        FImpl->Thread.join();
    }
}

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
    return "sqlite3://db=" + uri + "?mode=rw";
}

std::string TDoorlockRecordManager::WithLimits(const std::string& ConnectionString,
                                               const TStoreLimits& Limits) {
    std::string result = ConnectionString;
    // Keywords go in front, where the string's own settings of them, later, would win anyway; a URI takes
    // them as parameters at its end.
    const bool uri = std::regex_search(ConnectionString, std::regex("^postgres(ql)?://postgres(ql)?://"));
    const std::size_t front = ConnectionString.find("://") + 3;
    const auto add = [&](const std::string& Key, const std::string& Value) {
        if (std::regex_search(ConnectionString, std::regex("(^|[\\s?&/])" + Key + "\\s*="))) return;
        if (uri)
            result += (result.find('?') == std::string::npos ? "?" : "&") + Key + "=" + Value;
        else
            result.insert(front, Key + "=" + Value + " ");
    };
    if (ConnectionString.starts_with("postgresql://") || ConnectionString.starts_with("postgres://")) {
        add("connect_timeout", std::to_string(Limits.Connect.count()));
        add("keepalives", "1");
        add("keepalives_idle", "30");
        add("keepalives_interval", "10");
        add("keepalives_count", "3");
    } else if (ConnectionString.starts_with("sqlite3://") || ConnectionString.starts_with("sqlite://")) {
        add("timeout", std::to_string(Limits.Statement.count()));
    }
    return result;
}

void TDoorlockRecordManager::Open(const std::string& ConnectionString, const TStoreLimits& Limits) {
    TImpl& impl = *FImpl;
    std::chrono::seconds connectLimit = Limits.Connect;
    if (const auto configured = KeywordNumber(ConnectionString, "connect_timeout"))
        connectLimit = std::chrono::seconds(std::max(*configured, 1L));
    auto job = std::make_shared<TStoreJob>();
    job->Body = [](soci::session& Session, const auto&) { Probe(Session); };
    std::unique_lock lock(impl.Mutex);
    impl.ConnectionString = WithLimits(ConnectionString, Limits);
    impl.Limits = Limits;
    impl.Opened = true;
    impl.Jobs.push_back(job);
    impl.Changed.notify_all();
    if (!impl.Changed.wait_for(lock, connectLimit + HandOver, [&] { return job->Done; })) {
        job->Abandoned = true;
        throw std::runtime_error("记录库在 " + std::to_string(connectLimit.count()) + " 秒内没有连上");
    }
    if (!job->Error.empty()) throw std::runtime_error(job->Error);
}

void TDoorlockRecordManager::CreateTables(const std::string& ConnectionString) {
    soci::session session;
    Connect(session, ForCreating(ConnectionString), TStoreLimits{}.Statement);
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
    auto result = std::make_shared<TDateTime>(0);
    FImpl->Submit([result, RoomNo](soci::session& Session, const auto&) {
        std::tm value{};
        soci::indicator indicator = soci::i_null;
        Session << SelectRoomSql, soci::into(value, indicator), soci::use(RoomNo, "RoomNo");
        *result = indicator == soci::i_ok ? FromTm(value) : 0;  // no row and a null value alike
    });
    return *result;
}

void TDoorlockRecordManager::UpdateLastCheckInTime(const std::string& RoomNo, TDateTime LastCheckInTime) {
    FImpl->Submit([RoomNo, LastCheckInTime](soci::session& Session, const auto& Log) {
        const std::tm time = ToTm(LastCheckInTime);
        soci::statement update = (Session.prepare << UpdateRoomSql, soci::use(time, "LastCheckInTime"),
                                  soci::use(RoomNo, "RoomNo"));
        update.execute(true);
        if (update.get_affected_rows() == 0) InsertRoom(Session, RoomNo, LastCheckInTime, Log);
    });
}

void TDoorlockRecordManager::AddRoom(const std::string& RoomNo, TDateTime LastCheckInTime) {
    FImpl->Submit([RoomNo, LastCheckInTime](soci::session& Session, const auto& Log) {
        InsertRoom(Session, RoomNo, LastCheckInTime, Log);
    });
}

void TDoorlockRecordManager::AddIssueCardRecord(const std::string& RegisterId, const std::string& CardNo,
                                                const std::string& RoomNo, std::int32_t CardType,
                                                TDateTime LastCheckInTime, TDateTime CheckInTime,
                                                TDateTime CheckOutTime, bool IsCopy,
                                                const std::string& GuestName, TDateTime OpratingTime) {
    AwaitIssueCardRecord(QueueIssueCardRecord({RegisterId, CardNo, RoomNo, CardType, LastCheckInTime,
                                               CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime}));
}

TDoorlockRecordManager::TRecordTicket TDoorlockRecordManager::QueueIssueCardRecord(
    const TIssueCardRecord& Row) {
    TImpl& impl = *FImpl;
    TWaitingRow row;
    row.Row = Row;
    std::unique_lock lock(impl.Mutex);
    if (impl.SpoolFile) {
        try {
            if (!impl.Spool) impl.Spool.emplace(*impl.SpoolFile);
            row.Seq = impl.Spool->Append(row.Row);
        } catch (const std::exception& e) {  // the row waits in memory only
            lock.unlock();
            WriteLog(e.what());
            lock.lock();
        }
    }
    TRecordTicket ticket = row.FirstOutcome;
    impl.Rows.push_back(std::move(row));
    impl.NextRowAttempt = std::chrono::steady_clock::now();  // a new row tries the database at once
    impl.Changed.notify_all();
    return ticket;
}

void TDoorlockRecordManager::AwaitIssueCardRecord(const TRecordTicket& Ticket) {
    TImpl& impl = *FImpl;
    std::unique_lock lock(impl.Mutex);
    const bool ended = impl.Changed.wait_for(lock, impl.Patience(), [&] { return Ticket->has_value(); });
    const std::string error = ended ? **Ticket : std::string();
    lock.unlock();
    if (!ended)
        WriteLog("记录库在 " + std::to_string(impl.Limits.Statement.count()) +
                 " 秒内没有写入发卡记录；记录已暂存，记录库恢复后补写");
    else if (!error.empty())
        WriteLog(error + "；发卡记录已暂存，记录库恢复后补写");
}

bool TDoorlockRecordManager::WaitForRows(std::chrono::milliseconds Timeout) const {
    std::unique_lock lock(FImpl->Mutex);
    return FImpl->Changed.wait_for(lock, Timeout, [this] { return FImpl->Rows.empty(); });
}

std::string TDoorlockRecordManager::Describe(const std::string& ConnectionString) {
    const auto scheme = ConnectionString.find("://");
    if (scheme == std::string::npos) return "(unknown database)";
    const std::string backend = ConnectionString.substr(0, scheme);
    const std::string rest = ConnectionString.substr(scheme + 3);
    if (backend.starts_with("sqlite")) {
        std::smatch match;
        std::string file = std::regex_search(rest, match, std::regex(R"(db=(\S+))")) ? match[1].str() : rest;
        if (file.starts_with("file:")) {
            file =
                file.substr(5, file.find('?') == std::string::npos ? std::string::npos : file.find('?') - 5);
            std::string decoded;
            for (std::size_t i = 0; i < file.size(); ++i) {
                if (file[i] == '%' && i + 2 < file.size()) {
                    decoded += static_cast<char>(std::stoi(file.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else {
                    decoded += file[i];
                }
            }
            file = decoded;
        }
        return backend + " " + file;
    }
    std::string where;
    for (const char* key : {"host", "hostaddr", "port", "dbname"}) {
        std::smatch match;
        if (std::regex_search(rest, match, std::regex(std::string("(^|\\s)") + key + R"(\s*=\s*(\S+))")))
            where += std::string(where.empty() ? "" : " ") + key + "=" + match[2].str();
    }
    return backend + (where.empty() ? "" : " " + where);
}

std::string RecordStoreConnection(const std::filesystem::path& Home) {
    const std::string configured = TIniFile(Home / "Option.ini").ReadString("Database", "Connection", "");
    return configured.empty() ? TDoorlockRecordManager::SqliteConnectionString(Home / "Client.mdb")
                              : configured;
}

TStoreLimits RecordStoreLimits(const std::filesystem::path& Home) {
    TStoreLimits limits;
    const TIniFile ini(Home / "Option.ini");
    const int statement = ini.ReadInteger("Database", "StatementTimeoutSeconds", 3);
    for (const std::string& warning : ini.Warnings()) ReportStatus(TStatusPart::Settings, warning, true);
    if (statement > 0) limits.Statement = std::chrono::seconds(statement);
    return limits;
}

std::filesystem::path RecordStoreSpool(const std::filesystem::path& Home) {
    return Home / "audit-spool.txt";
}

namespace {

// Opens Store on Home's database and reports how that went, and how many audit rows wait in the spool.
void OpenAndReport(TDoorlockRecordManager& Store, const std::filesystem::path& Home, bool LogFailure) {
    const std::string connection = RecordStoreConnection(Home);
    std::string state = "已连接";
    bool problem = false;
    try {
        Store.Open(connection, RecordStoreLimits(Home));
    } catch (const std::exception& e) {  // the program runs on; each operation will try again
        if (LogFailure) WriteLog(e.what());
        state = std::string("无法使用: ") + e.what();
        problem = true;
    }
    ReportStatus(TStatusPart::Database,
                 "记录库: " + TDoorlockRecordManager::Describe(connection) + "，" + state, problem);
    if (const std::size_t waiting = TAuditSpool::CountUndone(RecordStoreSpool(Home)); waiting > 0)
        ReportStatus(TStatusPart::Database, "等待写入记录库的发卡记录: " + std::to_string(waiting) + " 条",
                     true);
}

}  // namespace

std::shared_ptr<void> StartDoorlockRecordManager(const std::filesystem::path& Home) {
    DoorlockRecordManager = new TDoorlockRecordManager(RecordStoreSpool(Home));
    OpenAndReport(*DoorlockRecordManager, Home, true);
    return std::shared_ptr<void>(nullptr, [](void*) {
        delete DoorlockRecordManager;
        DoorlockRecordManager = nullptr;
    });
}

void CheckDoorlockRecordStore(const std::filesystem::path& Home) {
    TDoorlockRecordManager store;
    OpenAndReport(store, Home, false);
}
