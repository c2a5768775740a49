#include "doorlock/DoorlockRecordManagerUnit.h"

#include <soci/soci.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "base/IniFile.h"
#include "host/ProcessState.h"
#include "host/RequestContext.h"
#include "host/StatusReport.h"
#include "host/SysOptionUnit.h"
#include "host/WriteLog.h"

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

}  // namespace

std::string TDoorlockRecordManager::Scrub(std::string Message, const std::string& ConnectionString) {
    static const std::regex keywordPassword(R"((^|[\s?&/])password\s*=\s*('((?:[^'\\]|\\.)*)'|[^\s&]+))",
                                            std::regex::icase);
    // User info in a URI, with or without the scheme in front (libpq is also handed URIs that lost it).
    static const std::regex uriPassword(R"((^|[\s/])[^\s:/@=]*:([^\s@/]*)@)");
    static const std::regex quoted("\"([^\"]+)\"");
    std::vector<std::string> secrets;
    for (std::sregex_iterator it(ConnectionString.begin(), ConnectionString.end(), keywordPassword), end;
         it != end; ++it)
        secrets.push_back((*it)[3].matched ? (*it)[3].str() : (*it)[2].str());
    for (std::sregex_iterator it(ConnectionString.begin(), ConnectionString.end(), uriPassword), end;
         it != end; ++it)
        secrets.push_back((*it)[2].str());
    if (secrets.empty()) return Message;
    // A URI's password may be percent-encoded; the library may quote it decoded.
    for (std::size_t i = 0, n = secrets.size(); i < n; ++i) {
        std::string decoded;
        for (std::size_t c = 0; c < secrets[i].size(); ++c) {
            if (secrets[i][c] == '%' && c + 2 < secrets[i].size() &&
                std::isxdigit(static_cast<unsigned char>(secrets[i][c + 1])) &&
                std::isxdigit(static_cast<unsigned char>(secrets[i][c + 2]))) {
                decoded += static_cast<char>(std::stoi(secrets[i].substr(c + 1, 2), nullptr, 16));
                c += 2;
            } else {
                decoded += secrets[i][c];
            }
        }
        if (decoded != secrets[i]) secrets.push_back(decoded);
    }

    // The values that Describe shows, which hold no secret.
    std::set<std::string> where;
    {
        const std::string described = Describe(ConnectionString);
        static const std::regex value(R"(=(\S+))");
        for (std::sregex_iterator it(described.begin(), described.end(), value), end; it != end; ++it)
            where.insert((*it)[1].str());
    }
    std::string kept;
    auto last = Message.cbegin();
    for (std::sregex_iterator it(Message.begin(), Message.end(), quoted), end; it != end; ++it) {
        kept.append(last, (*it)[0].first);
        // libpq quotes the pieces of the string it cannot parse, and a password with a blank is cut into
        // such pieces: a quoted piece of the string goes unless it names where the database is (or is only
        // punctuation, such as the "=" that libpq misses).
        const std::string piece = (*it)[1].str();
        const bool words =
            std::any_of(piece.begin(), piece.end(), [](unsigned char C) { return std::isalnum(C); });
        const bool secret =
            (words && ConnectionString.find(piece) != std::string::npos && !where.contains(piece)) ||
            std::any_of(secrets.begin(), secrets.end(), [&](const std::string& S) {
                return !S.empty() && piece.find(S) != std::string::npos;
            });
        kept += secret ? "\"***\"" : (*it)[0].str();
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

namespace {

// The message of a database error for the log: one line, without the values bound to the statement
// (guest names, registration ids) and without the connection string's secrets.
std::string LogMessage(const std::exception& Error, const std::string& ConnectionString) {
    std::string message = Error.what();
    const auto values = message.find("\" with :");
    if (values != std::string::npos) message.erase(values + 1);
    return TDoorlockRecordManager::Scrub(OneLine(message), ConnectionString);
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
// How many of an earlier run's rows are in memory at a time.
constexpr std::size_t ReplayBatch = 256;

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
    std::deque<TWaitingRow> Rows;        // live rows, and a batch at a time of an earlier run's
    std::optional<std::filesystem::path> SpoolFile;
    std::optional<TAuditSpool> Spool;     // opened when a row has to wait, or left over from an earlier run
    std::vector<std::uint64_t> OwedDone;  // rows in the table whose spool note could not be written
    bool SpoolFailing = false;            // the last spool note failed (logged once per spell)
    std::chrono::steady_clock::time_point NextRowAttempt{};
    bool RowsFailing = false;  // the last attempt on the rows failed
    bool Opened = false;       // rows are tried only once there is a connection string
    bool Stop = false;
    std::thread Thread;

    soci::session Session;  // the store's thread only; closed until a connect succeeds

    std::chrono::milliseconds Patience() const { return Limits.Statement + HandOver; }

    std::size_t ReplayPending() const { return Spool ? Spool->LeftoverPending() : 0; }
    bool RowsWait() const { return !Rows.empty() || ReplayPending() > 0; }

    // Tops the rows in memory up from an earlier run's, so a spool of any size costs a batch of memory.
    void LoadLeftover() {
        if (Rows.size() >= ReplayBatch || ReplayPending() == 0) return;
        for (TAuditSpool::TEntry& entry : Spool->NextLeftover(ReplayBatch - Rows.size())) {
            TWaitingRow& row = Rows.emplace_back();
            row.Seq = entry.Seq;
            row.Row = std::move(entry.Row);
            row.EqualRowsBefore = entry.EqualRowsBefore;
            *row.FirstOutcome = std::string();  // nobody waits for these
        }
    }

    // Runs on the store's thread until Stop; jobs first, then the waiting rows.
    void Serve(std::unique_lock<std::mutex>& Lock) {
        for (;;) {
            const auto rowDue = [&] {
                return Opened && RowsWait() && std::chrono::steady_clock::now() >= NextRowAttempt;
            };
            const auto wake = [&] { return Stop || !Jobs.empty() || rowDue(); };
            if (Opened && RowsWait())
                Changed.wait_until(Lock, NextRowAttempt, wake);
            else
                Changed.wait(Lock, wake);
            if (Stop) return;
            if (!Jobs.empty())
                RunJob(Lock);
            else if (rowDue())
                StoreNextRow(Lock);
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

    // The row to write next: a row whose caller waits, so that replaying an earlier run's rows never
    // holds up a request; else the oldest. An equal row whose insert was begun goes first, so that its
    // count sees no other equal row go in meanwhile.
    std::size_t NextRow() const {
        std::size_t next = 0;
        for (std::size_t i = 0; i < Rows.size(); ++i) {
            if (Rows[i].FirstOutcome->has_value()) continue;
            next = i;
            break;
        }
        for (std::size_t i = 0; i < Rows.size(); ++i)
            if (i != next && Rows[i].EqualRowsBefore && Rows[i].Row == Rows[next].Row) return i;
        return next;
    }

    // Inserts the next waiting row, unless a count shows that an earlier, interrupted insert of it was
    // committed after all. A spool that cannot take its notes never keeps a row from the table.
    void StoreNextRow(std::unique_lock<std::mutex>& Lock) {
        LoadLeftover();
        if (Rows.empty()) return;
        const std::size_t index = NextRow();  // rows are only added behind it meanwhile
        const TWaitingRow row = Rows[index];
        StoringRow = true;
        Lock.unlock();
        std::string error;
        std::optional<std::int64_t> begun = row.EqualRowsBefore;
        try {
            EnsureConnected();
            const std::int64_t equal = CountEqualRecords(Session, row.Row);
            if (!row.EqualRowsBefore || equal <= *row.EqualRowsBefore) {
                begun = equal;
                if (row.Seq != 0) {
                    std::unique_lock spoolLock(Mutex);
                    SpoolNote(spoolLock, [&] { Spool->Begin(row.Seq, equal); });
                }
                InsertRecord(Session, row.Row);
            }
        } catch (const std::exception& e) {
            error = LogMessage(e, ConnectionString);
        }
        Lock.lock();
        StoringRow = false;
        TWaitingRow& stored = Rows[index];
        const bool awaited = !stored.FirstOutcome->has_value();  // a caller waits for this attempt
        if (error.empty()) {
            *stored.FirstOutcome = error;
            Rows.erase(Rows.begin() + static_cast<std::ptrdiff_t>(index));
            if (row.Seq != 0) OwedDone.push_back(row.Seq);
            WriteOwedNotes(Lock);
            if (!RowsWait() && OwedDone.empty() && Spool) SpoolNote(Lock, [&] { Spool->Clear(); });
            if (RowsFailing) {
                RowsFailing = false;
                LogUnlocked(Lock,
                            std::string("记录库又可以写入了") +
                                (RowsWait() ? "，正在补写等待的发卡记录" : "，等待的发卡记录已全部补写"));
            }
        } else {
            stored.EqualRowsBefore = begun;
            if (awaited) {
                // The database fails: callers waiting for other rows need not wait either.
                for (TWaitingRow& waiting : Rows) {
                    if (!waiting.FirstOutcome->has_value()) *waiting.FirstOutcome = error;
                }
            }
            // A row whose caller waits still gets its own attempt at once: an earlier run's row may fail
            // for a reason of its own.
            const bool callerWaits = std::any_of(Rows.begin(), Rows.end(), [](const TWaitingRow& Row) {
                return !Row.FirstOutcome->has_value();
            });
            NextRowAttempt =
                std::chrono::steady_clock::now() + (callerWaits ? std::chrono::seconds(0) : RowRetryInterval);
            // A caller logs the failure it waited for; without one, the first failure of a run is logged.
            if (!awaited && !RowsFailing) LogUnlocked(Lock, error);
            RowsFailing = true;
        }
        Changed.notify_all();
    }

    // Spool notes are best effort once the row is safe: a lost Begin or Done note may cost a row written
    // twice after a restart (said at exit), never a row. A failing spool is logged once per spell. Lock
    // is held.
    template <class TAction>
    bool SpoolNote(std::unique_lock<std::mutex>& Lock, TAction Action) {
        if (!Spool) return false;
        try {
            Action();
        } catch (const std::exception& e) {
            if (!SpoolFailing) LogUnlocked(Lock, e.what());
            SpoolFailing = true;
            return false;
        }
        SpoolFailing = false;
        return true;
    }
    void WriteOwedNotes(std::unique_lock<std::mutex>& Lock) {
        while (!OwedDone.empty() && SpoolNote(Lock, [&] { Spool->Done(OwedDone.back()); }))
            OwedDone.pop_back();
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

    std::string BudgetSpent() const {
        return "记录库在这次请求中已经用完 " + std::to_string(Limits.Statement.count()) + " 秒的时限";
    }
    // A failed operation that took (nearly) its whole limit has spent the request's budget: SQLite's busy
    // wait and PostgreSQL's statement_timeout end right at the limit.
    bool TookItsLimit(std::chrono::steady_clock::time_point Started) const {
        return std::chrono::steady_clock::now() - Started + HandOver >= Limits.Statement;
    }

    // Hands Body to the store's thread and waits at most the statement limit, or not at all when the
    // request on this thread has spent its store budget; false (after logging why) when it failed or did
    // not finish in time.
    bool Submit(std::function<void(soci::session&, const std::function<void(const std::string&)>&)> Body) {
        if (RequestStoreBudgetSpent()) {
            WriteLog(BudgetSpent() + "，这次操作没有执行");
            return false;
        }
        const auto started = std::chrono::steady_clock::now();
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
            SpendRequestStoreBudget();
            WriteLog("记录库在 " + std::to_string(Limits.Statement.count()) + " 秒内没有完成操作");
            return false;
        }
        const std::string error = job->Error;
        lock.unlock();
        if (error.empty()) return true;
        if (TookItsLimit(started)) SpendRequestStoreBudget();
        WriteLog(error);
        return false;
    }
};

// Says Text where a person will see it, not only in the log (which may be what failed): standard output
// as a status line, standard error as a warning.
static void ReportAtExit(const std::string& Text) {
    WriteLog(Text);
    std::cout << Text << std::endl;
    std::cerr << "keybridge: 警告: " << Text << std::endl;
}

TDoorlockRecordManager::TDoorlockRecordManager(std::optional<std::filesystem::path> SpoolFile)
    : FImpl(std::make_shared<TImpl>()) {
    FImpl->SpoolFile = SpoolFile;
    std::error_code ec;
    if (SpoolFile && std::filesystem::exists(*SpoolFile, ec)) {
        try {
            FImpl->Spool.emplace(*SpoolFile);
            if (!FImpl->Spool->SetAsideError().empty())
                WriteLog("无法使用的发卡记录无法移出暂存文件: " + FImpl->Spool->SetAsideError());
            else if (FImpl->Spool->SetAsideCount() > 0)
                WriteLog(std::to_string(FImpl->Spool->SetAsideCount()) + " 条无法使用的发卡记录已移到 " +
                         TAuditSpool::SetAsideFile(*SpoolFile).string());
            FImpl->LoadLeftover();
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
    TImpl& impl = *FImpl;
    std::unique_lock lock(impl.Mutex);
    impl.Stop = true;
    impl.Changed.notify_all();
    // A call under way may take its limit; one that takes longer hangs, and is left to itself.
    const bool hung =
        !impl.Changed.wait_for(lock, impl.Patience(), [&] { return !impl.Running && !impl.StoringRow; });
    // Rows in memory only get a last chance at the spool.
    if (impl.SpoolFile && std::any_of(impl.Rows.begin(), impl.Rows.end(),
                                      [](const TWaitingRow& Row) { return Row.Seq == 0; })) {
        try {
            if (!impl.Spool) impl.Spool.emplace(*impl.SpoolFile);
            for (TWaitingRow& row : impl.Rows)
                if (row.Seq == 0) row.Seq = impl.Spool->Append(row.Row);
        } catch (const std::exception&) {  // counted as lost below
        }
    }
    if (impl.Spool) impl.WriteOwedNotes(lock);
    std::size_t lost = 0, spooled = impl.ReplayPending();
    for (const TWaitingRow& row : impl.Rows) ++(row.Seq == 0 ? lost : spooled);
    const std::size_t owed = impl.OwedDone.size();
    const std::string spool = impl.Spool ? impl.Spool->File.string() : std::string();
    lock.unlock();
    if (lost > 0) ReportAtExit(std::to_string(lost) + " 条发卡记录没有写入记录库，也无法暂存，已经丢失");
    if (spooled > 0)
        ReportAtExit(std::to_string(spooled) + " 条发卡记录还没有写入记录库，已暂存在 " + spool +
                     "，下次启动时补写");
    if (owed > 0)
        ReportAtExit(std::to_string(owed) + " 条发卡记录已写入记录库，但暂存文件 " + spool +
                     " 无法记下这一点，下次启动时可能再写入一次");
    {
        std::lock_guard logLock(impl.LogMutex);
        impl.Gone = true;
    }
    if (hung) {
        impl.Thread.detach();  // a call that hangs: the thread keeps what it uses alive
        NoteWorkLeftRunning();
    } else {
        impl.Thread.join();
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
    if (RequestStoreBudgetSpent()) {
        WriteLog(impl.BudgetSpent() + "；发卡记录已暂存，记录库恢复后补写");
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    std::unique_lock lock(impl.Mutex);
    const bool ended = impl.Changed.wait_for(lock, impl.Patience(), [&] { return Ticket->has_value(); });
    const std::string error = ended ? **Ticket : std::string();
    lock.unlock();
    if (!ended || (!error.empty() && impl.TookItsLimit(started))) SpendRequestStoreBudget();
    if (!ended)
        WriteLog("记录库在 " + std::to_string(impl.Limits.Statement.count()) +
                 " 秒内没有写入发卡记录；记录已暂存，记录库恢复后补写");
    else if (!error.empty())
        WriteLog(error + "；发卡记录已暂存，记录库恢复后补写");
}

bool TDoorlockRecordManager::WaitForRows(std::chrono::milliseconds Timeout) const {
    std::unique_lock lock(FImpl->Mutex);
    return FImpl->Changed.wait_for(lock, Timeout, [this] { return !FImpl->RowsWait(); });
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
    // A URI (postgresql://user:password@host:port/dbname?...), with or without the scheme that libpq
    // takes: host, port and database from it, never the user info.
    std::smatch uri;
    if (std::regex_match(
            rest, uri,
            std::regex(
                R"((?:postgres(?:ql)?://)?(?:[^\s/@]*@)?([^\s/?:@=]*)(?::(\d+))?(?:/([^\s?]*))?(?:\?\S*)?)"))) {
        std::string where;
        if (uri[1].length() > 0) where += " host=" + uri[1].str();
        if (uri[2].matched) where += " port=" + uri[2].str();
        if (uri[3].length() > 0) where += " dbname=" + uri[3].str();
        return backend + where;
    }
    std::string where;
    for (const char* key : {"host", "hostaddr", "port", "dbname"}) {
        std::smatch match;
        if (std::regex_search(rest, match, std::regex(std::string("(^|\\s)") + key + R"(\s*=\s*([^\s?&]+))")))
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
    if (statement >= 1 && statement <= MaxStatementSeconds)
        limits.Statement = std::chrono::seconds(statement);
    else if (ini.Warnings().empty() && !ini.ReadString("Database", "StatementTimeoutSeconds", "").empty())
        ReportStatus(TStatusPart::Settings,
                     "Option.ini [Database] StatementTimeoutSeconds=" + std::to_string(statement) +
                         " 不在 1 到 " + std::to_string(MaxStatementSeconds) + " 之内，按默认值 " +
                         std::to_string(limits.Statement.count()) + " 处理",
                     true);
    return limits;
}

std::string ExplainStoreFailure(const std::string& LibraryText) {
    static const struct {
        const char* Library;  // a piece of the library's text, in lower case
        const char* Reason;
    } reasons[] = {
        {"记录库", ""},  // already ours
        {"unable to open database file",
         "数据库文件不存在或无法打开（新的主目录请运行 keybridge --create-database）"},
        {"no such table", "数据库缺少表（请运行 keybridge --create-database）"},
        {"relation \"t_", "数据库缺少表（请运行 keybridge --create-database）"},
        {"file is not a database", "文件不是数据库"},
        {"database disk image is malformed", "数据库文件已损坏"},
        {"database is locked", "数据库被其他程序锁定"},
        {"password authentication failed", "数据库拒绝了登录（用户或密码不对）"},
        {"no password supplied", "数据库要求密码（请写在 ~/.pgpass 或 PGPASSWORD 中）"},
        {"\" does not exist", "数据库服务器上没有这个数据库（请先建库，再运行 keybridge --create-database）"},
        {"statement timeout", "数据库语句超时"},
        {"cannot establish connection", "无法连接数据库"},
    };
    std::string lower = LibraryText;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& reason : reasons) {
        if (lower.find(reason.Library) == std::string::npos) continue;
        return *reason.Reason == '\0' ? LibraryText : std::string(reason.Reason) + ": " + LibraryText;
    }
    return "数据库出错: " + LibraryText;
}

std::filesystem::path RecordStoreSpool(const std::filesystem::path& Home) {
    return Home / "audit-spool.txt";
}

namespace {

// Opens Store on Home's database and reports how that went, and how many audit rows wait in the spool.
// A database that the settings do not use is only mentioned when it fails.
void OpenAndReport(TDoorlockRecordManager& Store, const std::filesystem::path& Home, bool AtStart) {
    const std::string connection = RecordStoreConnection(Home);
    const bool used = SysOption == nullptr || SysOption->UseNativeDoorlockDb || SysOption->SaveDoorlockRecord;
    std::string state = "已连接";
    bool problem = false;
    try {
        Store.Open(connection, RecordStoreLimits(Home));
    } catch (const std::exception& e) {  // the program runs on; each operation will try again
        const std::string reason = ExplainStoreFailure(e.what());
        if (AtStart && used) WriteLog(reason);
        state = "无法使用: " + reason;
        if (!used) state += "（UseNativeDoorlockDb 和 SaveDoorlockRecord 都没有打开，用不到记录库）";
        problem = used;
    }
    ReportStatus(TStatusPart::Database,
                 "记录库: " + TDoorlockRecordManager::Describe(connection) + "，" + state, problem);
    const std::filesystem::path spool = RecordStoreSpool(Home);
    const TAuditSpool::TContents contents = TAuditSpool::Inspect(spool);
    if (contents.Undone > 0)
        ReportStatus(TStatusPart::Database,
                     "等待写入记录库的发卡记录: " + std::to_string(contents.Undone) + " 条", true);
    // Rows that cannot be used: at start they have been moved to the side file by now (unless it could
    // not take them); --check only reads.
    const std::filesystem::path side = TAuditSpool::SetAsideFile(spool);
    const std::size_t moved = TAuditSpool::SetAsideLines(spool);
    if (moved + contents.Unusable > 0)
        ReportStatus(TStatusPart::Database,
                     "无法使用的发卡记录（日期或字段无效，不会写入记录库）: " +
                         (moved > 0 ? std::to_string(moved) + " 条在 " + side.string() : std::string()) +
                         (moved > 0 && contents.Unusable > 0 ? "，" : "") +
                         (contents.Unusable > 0 ? std::to_string(contents.Unusable) + " 条仍在 " +
                                                      spool.string() + "（启动时移到 " + side.string() + "）"
                                                : std::string()),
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
