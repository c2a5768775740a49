#include "doorlock/RecordStoreStartup.h"

#include "base/IniFile.h"
#include "base/PathText.h"
#include "base/ThreadRules.h"
#include "doorlock/AuditSpool.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/StoreErrors.h"
#include "host/ProcessState.h"
#include "host/StatusReport.h"
#include "host/SysOptionUnit.h"
#include "host/WriteLog.h"

std::string RecordStoreConnection(const std::filesystem::path& Home) {
    const std::string configured = TIniFile(Home / "Option.ini").ReadString("Database", "Connection", "");
    return configured.empty() ? SqliteConnectionString(Home / "Client.mdb") : configured;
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
    ReportStatus(TStatusPart::Database, RecordStoreLinePrefix + DescribeConnection(connection) + "，" + state,
                 problem);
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
        ReportStatus(
            TStatusPart::Database,
            "无法使用的发卡记录（日期或字段无效，不会写入记录库）: " +
                (moved > 0 ? std::to_string(moved) + " 条在 " + PathToUtf8(side) : std::string()) +
                (moved > 0 && contents.Unusable > 0 ? "，" : "") +
                (contents.Unusable > 0 ? std::to_string(contents.Unusable) + " 条仍在 " + PathToUtf8(spool) +
                                             "（启动时移到 " + PathToUtf8(side) + "）"
                                       : std::string()),
            true);
}

}  // namespace

std::shared_ptr<void> StartDoorlockRecordManager(const std::filesystem::path& Home) {
    return StartRecordStore(Home, TStoreTimings{});
}

std::shared_ptr<void> StartRecordStore(const std::filesystem::path& Home, const TStoreTimings& Timings) {
    AssertMainThread();
    DoorlockRecordManager = new TDoorlockRecordManager(RecordStoreSpool(Home), Timings);
    CardRecords = DoorlockRecordManager;
    OpenAndReport(*DoorlockRecordManager, Home, true);
    return std::shared_ptr<void>(nullptr, [](void*) {
        CardRecords = nullptr;
        delete DoorlockRecordManager;
        DoorlockRecordManager = nullptr;
    });
}

void CheckDoorlockRecordStore(const std::filesystem::path& Home) {
    AssertMainThread();
    TDoorlockRecordManager store;
    OpenAndReport(store, Home, false);
}
