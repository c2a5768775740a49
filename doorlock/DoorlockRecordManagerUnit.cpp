#include "doorlock/DoorlockRecordManagerUnit.h"

#include <soci/soci.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "doorlock/AuditQueue.h"
#include "doorlock/StoreErrors.h"
#include "host/Globals.h"
#include "host/RequestContext.h"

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
        throw std::runtime_error(StoreErrorForLog(e, ConnectionString));
    }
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

// How long a caller waits for one operation: the statement limit, and a little for the hand-over.
constexpr auto HandOver = std::chrono::milliseconds(250);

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

struct TDoorlockRecordManager::TImpl {
    TImpl(std::optional<std::filesystem::path> SpoolFile, const TStoreTimings& Timings)
        : Timings(Timings), Rows(std::move(SpoolFile), [this](const std::string& Text) { Log(Text); }) {}

    const TStoreTimings Timings;

    // Guards everything below but the session, which only the store's thread touches, and the audit
    // rows, which lock themselves.
    mutable std::mutex Mutex;
    mutable std::condition_variable Changed;
    std::string ConnectionString;  // may hold a secret: never logged
    TStoreLimits Limits;
    std::deque<std::shared_ptr<TStoreJob>> Jobs;
    std::shared_ptr<TStoreJob> Running;  // the job on the store's thread
    bool StoringRow = false;             // the store's thread is writing a waiting row
    std::chrono::steady_clock::time_point NextRowAttempt{};
    bool Opened = false;  // rows are tried only once there is a connection string
    bool Stop = false;
    std::thread Thread;

    soci::session Session;  // the store's thread only; closed until a connect succeeds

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

    TAuditQueue Rows;  // after Log's members, which it uses

    std::chrono::milliseconds Patience() const { return Limits.Statement + HandOver; }

    // Runs on the store's thread until Stop; jobs first, then the waiting rows.
    void Serve(std::unique_lock<std::mutex>& Lock) {
        for (;;) {
            const auto rowDue = [&] {
                return Opened && Rows.Waiting() && std::chrono::steady_clock::now() >= NextRowAttempt;
            };
            const auto wake = [&] { return Stop || !Jobs.empty() || rowDue(); };
            if (Opened && Rows.Waiting())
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
            error = StoreErrorForLog(e, ConnectionString);
        }
        Lock.lock();
        Running.reset();
        job->Done = true;
        job->Error = error;
        const bool late = job->Abandoned;
        Changed.notify_all();
        if (late && !error.empty()) LogUnlocked(Lock, error);  // nobody waits to log it
    }

    // Inserts the next waiting row, unless a count shows that an earlier, interrupted insert of it was
    // committed after all. Neither the spool's flushes nor the database hold the store's lock.
    void StoreNextRow(std::unique_lock<std::mutex>& Lock) {
        StoringRow = true;
        Lock.unlock();
        std::string error;
        bool callerWaits = false;
        if (const std::optional<TAuditQueue::TAttempt> row = Rows.Next()) {
            std::optional<std::int64_t> begun = row->EqualRowsBefore;
            try {
                EnsureConnected();
                const std::int64_t equal = CountEqualRecords(Session, row->Row);
                if (!row->EqualRowsBefore || equal <= *row->EqualRowsBefore) {
                    begun = equal;
                    Rows.NoteBegin(*row, equal);
                    InsertRecord(Session, row->Row);
                }
            } catch (const std::exception& e) {
                error = StoreErrorForLog(e, ConnectionString);
            }
            callerWaits = Rows.Finish(*row, error, begun);
        }
        Lock.lock();
        StoringRow = false;
        if (!error.empty())
            NextRowAttempt = std::chrono::steady_clock::now() +
                             (callerWaits ? std::chrono::milliseconds(0) : Timings.RowRetryInterval);
        Changed.notify_all();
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

TDoorlockRecordManager::TDoorlockRecordManager(std::optional<std::filesystem::path> SpoolFile,
                                               const TStoreTimings& Timings)
    : FImpl(std::make_shared<TImpl>(std::move(SpoolFile), Timings)) {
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
    lock.unlock();
    const TAuditQueue::TLeft left = impl.Rows.Close();
    if (left.Lost > 0)
        ReportAtExit(std::to_string(left.Lost) + " 条发卡记录没有写入记录库，也无法暂存，已经丢失");
    if (left.Spooled > 0)
        ReportAtExit(std::to_string(left.Spooled) + " 条发卡记录还没有写入记录库，已暂存在 " +
                     left.SpoolFile + "，下次启动时补写");
    if (left.Owed > 0)
        ReportAtExit(std::to_string(left.Owed) + " 条发卡记录已写入记录库，但暂存文件 " + left.SpoolFile +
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
    return ::SqliteConnectionString(Path);
}

std::string TDoorlockRecordManager::WithLimits(const std::string& ConnectionString,
                                               const TStoreLimits& Limits) {
    return ConnectionWithLimits(ConnectionString, Limits);
}

std::string TDoorlockRecordManager::Describe(const std::string& ConnectionString) {
    return DescribeConnection(ConnectionString);
}

std::string TDoorlockRecordManager::Scrub(std::string Message, const std::string& ConnectionString) {
    return ScrubSecrets(std::move(Message), ConnectionString);
}

void TDoorlockRecordManager::Open(const std::string& ConnectionString, const TStoreLimits& Limits) {
    TImpl& impl = *FImpl;
    std::chrono::seconds connectLimit = Limits.Connect;
    if (const auto configured = ConnectionNumber(ConnectionString, "connect_timeout"))
        connectLimit = std::chrono::seconds(std::max(*configured, 1L));
    auto job = std::make_shared<TStoreJob>();
    job->Body = [](soci::session& Session, const auto&) { Probe(Session); };
    std::unique_lock lock(impl.Mutex);
    impl.ConnectionString = ConnectionWithLimits(ConnectionString, Limits);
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
    Connect(session, ConnectionForCreating(ConnectionString), TStoreLimits{}.Statement);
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
        throw std::runtime_error(OneLineMessage(e.what()));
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
    TRecordTicket ticket = impl.Rows.Add(Row);
    std::lock_guard lock(impl.Mutex);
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
    std::chrono::milliseconds patience;
    {
        std::lock_guard lock(impl.Mutex);
        patience = impl.Patience();
    }
    const std::optional<std::string> outcome = impl.Rows.AwaitFirstAttempt(Ticket, patience);
    const bool ended = outcome.has_value();
    const std::string error = outcome.value_or(std::string());
    if (!ended || (!error.empty() && impl.TookItsLimit(started))) SpendRequestStoreBudget();
    if (!ended)
        WriteLog("记录库在 " + std::to_string(impl.Limits.Statement.count()) +
                 " 秒内没有写入发卡记录；记录已暂存，记录库恢复后补写");
    else if (!error.empty())
        WriteLog(error + "；发卡记录已暂存，记录库恢复后补写");
}

bool TDoorlockRecordManager::WaitForRows(std::chrono::milliseconds Timeout) const {
    return FImpl->Rows.WaitEmpty(Timeout);
}
