#include "doorlock/DoorlockRecordManagerUnit.h"

#include <soci/soci.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <iostream>
#include <stdexcept>

#include "base/IniFile.h"
#include "base/ThreadRules.h"
#include "base/TimedWorker.h"
#include "doorlock/AuditQueue.h"
#include "doorlock/StoreBackends.h"
#include "doorlock/StoreErrors.h"
#include "host/LogFileUnit.h"
#include "host/RequestContext.h"
#include "host/StatusReport.h"
#include "host/SysOptionUnit.h"
#include "host/WriteLog.h"

// An answer waits for the spool no longer than for the log.
static_assert(TStoreTimings{}.SpoolWait == TLogLimits{}.EntryWait);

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
    RegisterLinkedStoreBackends();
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

// What the store's thread and the store's callers share. The session, and the Body of every job, are the
// store's thread's only; the audit rows lock themselves. Kept alive by the store's thread (its jobs and
// its idle work hold it), which may outlive the store in a hung call.
struct TDoorlockRecordManager::TImpl {
    TImpl(std::optional<std::filesystem::path> SpoolFile, const TStoreTimings& Timings)
        : Timings(Timings),
          Rows(
              std::move(SpoolFile), [this](const std::string& Text) { Log(Text); },
              [this] {
                  if (TTimedWorker* worker = Worker.load()) worker->Wake();
              },
              {.Spool = Timings.SpoolWait, .Close = Timings.SpoolCloseWait}) {}

    const TStoreTimings Timings;

    mutable TMutex Mutex;
    std::string ConnectionString GUARDED_BY(Mutex);  // may hold a secret: never logged
    TStoreLimits Limits GUARDED_BY(Mutex);
    bool Opened GUARDED_BY(Mutex) = false;    // rows are tried only once there is a connection string
    bool Stopping GUARDED_BY(Mutex) = false;  // the store goes: no further row is tried

    soci::session Session;                    // the store's thread only; closed until a connect succeeds
    std::atomic<bool> LastRunWorked = false;  // written by the store's thread, read by any

    // The store's thread logs only while the store exists: once it is gone (and with it, at the end, the
    // log), a thread left in a hung call writes nothing more.
    TMutex LogMutex;
    bool Gone GUARDED_BY(LogMutex) = false;
    void Log(const std::string& Text) {
        const TLock lock(LogMutex);
        if (!Gone) WriteLog(Text);
    }

    // The store's thread, which the rows wake; null once it goes.
    std::atomic<TTimedWorker*> Worker = nullptr;
    TAuditQueue Rows;  // after the members it uses

    TStoreLimits CurrentLimits() const {
        const TLock lock(Mutex);
        return Limits;
    }
    std::chrono::milliseconds Patience() const { return CurrentLimits().Statement + HandOver; }

    // The store's thread: connects when needed and runs Body; the error for the log, or empty.
    std::string Run(const TStoreBody& Body) {
        std::string connection;
        std::chrono::seconds statement;
        {
            const TLock lock(Mutex);
            connection = ConnectionString;
            statement = Limits.Statement;
        }
        try {
            if (!Session.is_connected()) Connect(Session, connection, statement);
            Body(Session, [this](const std::string& Text) { Log(Text); });
        } catch (const std::exception& e) {
            LastRunWorked = false;
            return StoreErrorForLog(e, connection);
        }
        LastRunWorked = true;
        return std::string();
    }

    // The store's idle work, run when no job waits: writes the next waiting audit row, unless a count
    // shows that an earlier, interrupted insert of it was committed after all. When the next row is due.
    TTimedWorker::TClock::time_point StoreNextRow() {
        using TClock = TTimedWorker::TClock;
        {
            const TLock lock(Mutex);
            if (!Opened || Stopping) return TClock::time_point::max();
        }
        const std::optional<TAuditQueue::TAttempt> row = Rows.Next();
        if (!row) return TClock::time_point::max();
        std::optional<std::int64_t> begun = row->EqualRowsBefore;
        const std::string error = Run([&](soci::session& Session, const auto&) {
            const std::int64_t equal = CountEqualRecords(Session, row->Row);
            if (!row->EqualRowsBefore || equal <= *row->EqualRowsBefore) {
                begun = equal;
                Rows.NoteBegin(*row, equal);
                InsertRecord(Session, row->Row);
            }
        });
        const bool callerWaits = Rows.Finish(*row, error, begun);
        if (error.empty()) return Rows.Waiting() ? TClock::now() : TClock::time_point::max();
        return callerWaits ? TClock::now() : TClock::now() + Timings.RowRetryInterval;
    }

    std::string BudgetSpent() const {
        return "记录库在这次请求中已经用完 " + std::to_string(CurrentLimits().Statement.count()) +
               " 秒的时限";
    }
    // A failed operation that took (nearly) its whole limit has spent the request's budget: SQLite's busy
    // wait and PostgreSQL's statement_timeout end right at the limit.
    bool TookItsLimit(std::chrono::steady_clock::time_point Started) const {
        return std::chrono::steady_clock::now() - Started + HandOver >= CurrentLimits().Statement;
    }
};

namespace {

// Runs Body on the store's thread within Limit; the outcome, and in Error what failed (for a job that
// returned). A job that outlives its caller logs its own failure when it ends.
TTimedWorker::TOutcome RunOnStoreThread(const std::shared_ptr<TDoorlockRecordManager::TImpl>& Impl,
                                        TTimedWorker& Worker, TDoorlockRecordManager::TStoreBody Body,
                                        std::chrono::milliseconds Limit, std::string& Error) {
    auto error = std::make_shared<std::string>();  // the store's thread's until the job has returned
    TTimedWorker::TLimits limits;
    limits.Deadline = TTimedWorker::TClock::now() + Limit;
    const TTimedWorker::TResult result =
        Worker.Call([Impl, Body = std::move(Body), error] { *error = Impl->Run(Body); }, limits);
    if (result.Outcome == TTimedWorker::TOutcome::Done) Error = *error;
    if (result.Outcome == TTimedWorker::TOutcome::Late)
        result.End->WhenDone([Impl, error](std::exception_ptr) {  // nobody waits to log it
            if (!error->empty()) Impl->Log(*error);
        });
    return result.Outcome;
}

}  // namespace

// Hands Body to the store's thread and waits at most the statement limit, or not at all when the request
// on this thread has spent its store budget; false (after logging why) when it failed or did not finish in
// time.
bool TDoorlockRecordManager::Submit(TStoreBody Body) {
    TImpl& impl = *FImpl;
    if (RequestStoreBudgetSpent()) {
        WriteLog(impl.BudgetSpent() + "，这次操作没有执行");
        return false;
    }
    const auto started = std::chrono::steady_clock::now();
    std::string error;
    switch (RunOnStoreThread(FImpl, *FWorker, std::move(Body), impl.Patience(), error)) {
        case TTimedWorker::TOutcome::Done:
            break;
        case TTimedWorker::TOutcome::Busy:
            WriteLog("记录库仍在执行一个超时的操作，这次操作没有执行");
            return false;
        default:
            SpendRequestStoreBudget();
            WriteLog("记录库在 " + std::to_string(impl.CurrentLimits().Statement.count()) +
                     " 秒内没有完成操作");
            return false;
    }
    if (error.empty()) return true;
    if (impl.TookItsLimit(started)) SpendRequestStoreBudget();
    WriteLog(error);
    return false;
}

// Says Text where a person will see it, not only in the log (which may be what failed): standard output
// as a status line, standard error as a warning.
static void ReportAtExit(const std::string& Text) {
    WriteLog(Text);
    std::cout << Text << std::endl;
    std::cerr << "keybridge: 警告: " << Text << std::endl;
}

TDoorlockRecordManager::TDoorlockRecordManager(std::optional<std::filesystem::path> SpoolFile,
                                               const TStoreTimings& Timings)
    : FImpl(std::make_shared<TImpl>(std::move(SpoolFile), Timings)),
      FWorker(std::make_unique<TTimedWorker>([Impl = FImpl] { return Impl->StoreNextRow(); })) {
    FImpl->Worker = FWorker.get();
}

TDoorlockRecordManager::~TDoorlockRecordManager() {
    TImpl& impl = *FImpl;
    {
        const TLock lock(impl.Mutex);
        impl.Stopping = true;
    }
    // A call under way may take its limit; one that takes longer hangs, and is left to itself.
    const bool hung = !FWorker->WaitNoneRunning(TTimedWorker::TClock::now() + impl.Patience());
    const TAuditQueue::TLeft left = impl.Rows.Close();
    if (left.Lost > 0)
        ReportAtExit(std::to_string(left.Lost) + " 条发卡记录没有写入记录库，也无法暂存，已经丢失");
    if (left.Unsure > 0)
        ReportAtExit(std::to_string(left.Unsure) + " 条发卡记录没有写入记录库，暂存文件 " + left.SpoolFile +
                     " 也没有及时写完，可能已经丢失");
    if (left.Spooled > 0)
        ReportAtExit(std::to_string(left.Spooled) + " 条发卡记录还没有写入记录库，已暂存在 " +
                     left.SpoolFile + "，下次启动时补写");
    if (left.Owed > 0)
        ReportAtExit(std::to_string(left.Owed) + " 条发卡记录已写入记录库，但暂存文件 " + left.SpoolFile +
                     " 无法记下这一点，下次启动时可能再写入一次");
    {
        const TLock logLock(impl.LogMutex);
        impl.Gone = true;
    }
    impl.Worker = nullptr;
    FWorker.reset();  // a call that hangs keeps its thread, and what it uses, alive
    if (hung) NoteWorkLeftRunning();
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
    {
        const TLock lock(impl.Mutex);
        impl.ConnectionString = ConnectionWithLimits(ConnectionString, Limits);
        impl.Limits = Limits;
        impl.Opened = true;
    }
    std::string error;
    const TTimedWorker::TOutcome outcome = RunOnStoreThread(
        FImpl, *FWorker, [](soci::session& Session, const auto&) { Probe(Session); }, connectLimit + HandOver,
        error);
    FWorker->Wake();  // rows left by an earlier run may go now
    if (outcome != TTimedWorker::TOutcome::Done)
        throw std::runtime_error("记录库在 " + std::to_string(connectLimit.count()) + " 秒内没有连上");
    if (!error.empty()) throw std::runtime_error(error);
}

void TDoorlockRecordManager::CreateTables(const std::string& ConnectionString) {
    soci::session session;
    Connect(session, ConnectionForCreating(ConnectionString), TStoreLimits{}.Statement);
    const bool room = TableExists(session, "T_Room"), record = TableExists(session, "T_IssueCardRecord");
    if (room || record)
        throw std::runtime_error(std::string("数据库中已经有表 ") +
                                 (room && record ? "T_Room 和 T_IssueCardRecord"
                                  : room         ? "T_Room"
                                                 : "T_IssueCardRecord") +
                                 "，什么都没有建");
    try {
        soci::transaction transaction(session);
        for (const char* sql : CreateTableSql) session << sql;
        transaction.commit();
    } catch (const soci::soci_error& e) {
        throw std::runtime_error(StoreErrorForLog(e, ConnectionString));
    }
}

TDateTime TDoorlockRecordManager::GetLastCheckInTime(const std::string& RoomNo) {
    auto result = std::make_shared<TDateTime>(0);
    Submit([result, RoomNo](soci::session& Session, const auto&) {
        std::tm value{};
        soci::indicator indicator = soci::i_null;
        Session << SelectRoomSql, soci::into(value, indicator), soci::use(RoomNo, "RoomNo");
        *result = indicator == soci::i_ok ? FromTm(value) : 0;  // no row and a null value alike
    });
    return *result;
}

void TDoorlockRecordManager::UpdateLastCheckInTime(const std::string& RoomNo, TDateTime LastCheckInTime) {
    Submit([RoomNo, LastCheckInTime](soci::session& Session, const auto& Log) {
        const std::tm time = ToTm(LastCheckInTime);
        soci::statement update = (Session.prepare << UpdateRoomSql, soci::use(time, "LastCheckInTime"),
                                  soci::use(RoomNo, "RoomNo"));
        update.execute(true);
        if (update.get_affected_rows() == 0) InsertRoom(Session, RoomNo, LastCheckInTime, Log);
    });
}

void TDoorlockRecordManager::AddRoom(const std::string& RoomNo, TDateTime LastCheckInTime) {
    Submit([RoomNo, LastCheckInTime](soci::session& Session, const auto& Log) {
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
    FWorker->Wake();  // a new row tries the database at once
    return ticket;
}

void TDoorlockRecordManager::AwaitIssueCardRecord(const TRecordTicket& Ticket) {
    TImpl& impl = *FImpl;
    // Where the row waits when the table does not take it now.
    const auto waits = [&](const char* Row) {
        return std::string(Row) + (impl.Rows.Kept(Ticket) ? "已暂存，记录库恢复后补写"
                                                          : "暂时只在内存中，记录库或暂存文件恢复后写入");
    };
    if (RequestStoreBudgetSpent()) {
        WriteLog(impl.BudgetSpent() + "；" + waits("发卡记录"));
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    const std::optional<std::string> outcome = impl.Rows.AwaitFirstAttempt(Ticket, impl.Patience());
    const bool ended = outcome.has_value();
    const std::string error = outcome.value_or(std::string());
    if (!ended || (!error.empty() && impl.TookItsLimit(started))) SpendRequestStoreBudget();
    if (!ended)
        WriteLog("记录库在 " + std::to_string(impl.CurrentLimits().Statement.count()) +
                 " 秒内没有写入发卡记录；" + waits("记录"));
    else if (!error.empty())
        WriteLog(error + "；" + waits("发卡记录"));
}

bool TDoorlockRecordManager::Working() const {
    return FImpl->LastRunWorked;
}

bool TDoorlockRecordManager::WaitForRows(std::chrono::milliseconds Timeout) const {
    return FImpl->Rows.WaitEmpty(Timeout);
}
