#include "host/Startup.h"

#include <stdexcept>
#include <utility>

#include "base/ErrorText.h"
#include "base/Os.h"
#include "base/PathText.h"
#include "base/ThreadRules.h"
#include "host/InterfaceKind.h"
#include "host/LogFileUnit.h"
#include "host/LogRetention.h"
#include "host/OptionUnit.h"
#include "host/ProcessState.h"
#include "host/StatusReport.h"
#include "host/SysOptionUnit.h"
#include "host/WriteLog.h"

TProcessServices::TProcessServices(const std::filesystem::path& Home,
                                   const TRecordStoreStarter& StartRecordStore,
                                   TUnreadableSettings OnUnreadable)
    : FHome(Home) {
    AssertMainThread();
    const std::string optionFile = PathToUtf8(OptionFile(Home));
    Option = new TOption(optionFile);
    Option->Load();
    SysOption = new TSysOption(optionFile);
    SysOption->Load();
    LogFile = new TLogFile(TLogFile::FileNameFor(Home, Now()));
    if (const std::string& problem = SysOption->LoadError; !problem.empty()) {
        // Serving on defaults would drop the allow-list, the database and the encoder's settings unseen.
        if (OnUnreadable == TUnreadableSettings::Stop) {
            const std::string error = problem + "；程序不启动";
            WriteLog(error);
            Free();
            throw std::runtime_error(error);
        }
        ReportStatus(TStatusPart::Settings, problem, true);
    }
    FLogRetention = std::make_unique<TLogRetention>(Home, SysOption->LogKeepDays,
                                                    PathToUtf8(PathFromUtf8(LogFile->FileName).filename()));

    const std::error_code unwritable = Os::CheckWritableFolder(Home);
    ReportStatus(TStatusPart::Home,
                 "主目录: " + PathToUtf8(Home) + (unwritable ? "，无法写入: " + ErrorText(unwritable) : ""),
                 bool(unwritable));
    for (const auto* warnings : {&Option->LoadWarnings, &SysOption->LoadWarnings}) {
        for (const std::string& warning : *warnings) ReportStatus(TStatusPart::Settings, warning, true);
    }
    if (StartRecordStore) FRecordStore = StartRecordStore(Home);
}

TProcessServices::~TProcessServices() {
    AssertMainThread();
    Free();
}

void TProcessServices::LogStart(const TInterfaceKind& Kind) {
    AssertMainThread();
    std::string links, devices;
    for (const TStatusLine& line : StatusReport()) {
        if (line.Part == TStatusPart::Link) links += line.Text + "，";
        if (line.Part == TStatusPart::Device) devices += (devices.empty() ? "" : "，") + line.Text;
    }
    WriteLog(std::string("keybridge ") + KEYBRIDGE_VERSION + " 已经启动: 主目录 " + PathToUtf8(FHome) +
             "，接口类型 " + std::string(Kind.Name) + "，监听端口 " +
             std::to_string(SysOption->*Kind.PortNo) + "，" + links +
             (devices.empty() ? "没有设备" : devices));
    FStarted = true;
}

void TProcessServices::Free() {
    FLogRetention.reset();  // its thread writes the log
    FRecordStore.reset();
    if (std::exchange(FStarted, false))
        WriteLog("keybridge 已经停止");  // after what the store says as it goes
    delete LogFile;
    LogFile = nullptr;
    delete SysOption;
    SysOption = nullptr;
    delete Option;
    Option = nullptr;
}

void LogWithoutServices(const std::filesystem::path& Home, const std::string& Text) {
    AssertMainThread();
    TSysOption settings(PathToUtf8(TProcessServices::OptionFile(Home)));
    settings.Load();
    if (!settings.LoadError.empty() || !settings.WriteLog) return;
    const std::string file = TLogFile::FileNameFor(Home, Now());
    std::error_code error;
    static_cast<void>(Os::OpenFile(
        file, {.Access = Os::TAccess::Append, .Create = true, .Permissions = std::filesystem::perms(0640)},
        error));
    if (error) return;  // the console has it
    TLogFile(file).WriteLog(Text);
}
