#include "doorlock/DoorlockInterface.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "base/PathText.h"
#include "base/ThreadRules.h"
#include "doorlock/DoorlockKindName.h"
#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/EncoderOption.h"
#include "doorlock/EncoderRegistry.h"
#include "doorlock/IcDoorlockUnit.h"
#include "doorlock/LockLinkOption.h"
#include "doorlock/LockLinkServer.h"
#include "doorlock/RecordStoreStartup.h"
#include "host/OptionUnit.h"
#include "host/ProcessState.h"
#include "host/RequestContext.h"
#include "host/StatusReport.h"
#include "host/SysOptionUnit.h"

namespace {

// How start-up's line of the waiting audit rows begins.
const std::string WaitingRowsPrefix = "等待写入记录库的发卡记录: ";

// A row is tried at once, and a working database takes it within moments: only rows that have waited
// this long are waiting for the database.
constexpr auto RowsWaitingLimit = std::chrono::seconds(2);

// The audit rows that wait for the database, as the window shows them; nothing while none does. Main
// thread.
TStatusProbe::TProbe WaitingRowsProbe() {
    using TClock = std::chrono::steady_clock;
    const auto waiting = [] {
        return DoorlockRecordManager != nullptr &&
               !DoorlockRecordManager->WaitForRows(std::chrono::milliseconds(0));
    };
    // Rows left over by an earlier run have waited already.
    std::optional<TClock::time_point> since;
    if (waiting()) since = TClock::now() - RowsWaitingLimit;
    return [waiting, since]() mutable -> std::optional<std::string> {
        if (!waiting()) {
            since.reset();
            return std::nullopt;
        }
        if (!since) since = TClock::now();
        if (TClock::now() - *since < RowsWaitingLimit) return std::nullopt;
        const std::filesystem::path home = PathFromUtf8(SysOption->FileName).parent_path();
        const std::size_t spooled = TAuditSpool::CountUndone(RecordStoreSpool(home));
        return spooled > 0 ? WaitingRowsPrefix + std::to_string(spooled) + " 条" : "有发卡记录等待写入记录库";
    };
}

// Start-up's line of a record store that could not be used, for as long as the store has not worked
// since; nothing when the line was no problem. Main thread.
std::optional<std::string> StoreProblemAtStart() {
    for (const TStatusLine& line : StatusReport())
        if (line.Part == TStatusPart::Database && line.Problem &&
            line.Text.starts_with(RecordStoreLinePrefix))
            return line.Text;
    return std::nullopt;
}

// [LockLink] of the home's Option.ini.
TLockLinkOption LockLinkOption() {
    TLockLinkOption option(Option->FileName);
    option.Load();
    return option;
}

// Encoder 1 and those of [Encoder2], [Encoder3], ...: each opened (whatever the result) and said in the
// status report.
void OpenAndReport(TEncoderRegistry& Encoders) {
    Encoders.OpenAll();
    Encoders.Report();
}

// The window follows an encoder (the test dialog may open encoder 1): its line while its port is not open.
std::unique_ptr<TStatusProbe> EncoderProbe(const TIcDoorlock& Device) {
    return std::make_unique<TStatusProbe>(
        TStatusPart::Device, Device.StatusPrefix(),
        [&Device]() -> std::optional<std::string> {
            if (Device.Opened()) return std::nullopt;
            return Device.StatusText();
        },
        [&Device] { return Device.StatusText(); });
}

// Start-up steps 6 to 8: the encoders opened, the entry procedure, the encoders closed.
void ServeDoorlock(TFrontEnd& Application) {
    AssertMainThread();
    TIcDoorlock device;
    TEncoderRegistry encoders(device, ReadEncoderSections(Option->FileName));
    OpenAndReport(encoders);
    const TEncoderRegistration registration(encoders);
    std::vector<std::unique_ptr<TStatusProbe>> probes;
    for (const std::unique_ptr<TEncoder>& encoder : encoders.Encoders())
        probes.push_back(EncoderProbe(encoder->Device()));
    // The window follows the audit rows as they change.
    const TStatusProbe rows(TStatusPart::Database, WaitingRowsPrefix, WaitingRowsProbe());
    // A database that could not be used at start leaves the window's problems once the store has worked.
    std::optional<TStatusProbe> store;
    if (std::optional<std::string> line = StoreProblemAtStart())
        store.emplace(TStatusPart::Database, RecordStoreLinePrefix,
                      [line = std::move(*line)]() -> std::optional<std::string> {
                          if (DoorlockRecordManager != nullptr && DoorlockRecordManager->Working())
                              return std::nullopt;
                          return line;
                      });
    // The lock-record link beside the XML listener, when [LockLink] asks for it.
    const TLockLinkOption linkOption = LockLinkOption();
    std::optional<TLockLinkServer> link;
    if (linkOption.Present()) link.emplace(linkOption).Start();
    RunDoorlockInterface(Application, &device);
    if (link) link->Stop();
    EndIfWorkRemains();
    encoders.CloseAll();
}

void CheckDoorlock() {
    AssertMainThread();
    TIcDoorlock device;
    TEncoderRegistry encoders(device, ReadEncoderSections(Option->FileName));
    OpenAndReport(encoders);
    if (const TLockLinkOption linkOption = LockLinkOption(); linkOption.Present()) CheckLockLink(linkOption);
    encoders.CloseAll();
}

void ShowDoorlockOptions() {
    if (Doorlock != nullptr) Doorlock->ShowOptions();
}

// The test dialog, when an encoder is registered.
TKindTest TestDoorlock() {
    return {Doorlock != nullptr ? TKindTest::OpenDialog : TKindTest::Nothing, {}};
}

}  // namespace

const TInterfaceKind DoorlockKind = {
    .Number = DoorlockKindName.Number,
    .Name = DoorlockKindName.Name,
    .PortNo = &TSysOption::DoorlockPortNo,
    .PortKey = "DoorlockPortNo",
    .StartLine = "门锁接口监听服务器已经启动...",
    .KeepsConnections = true,
    .UsesRecordStore = true,
    .CreateHandler = [](TStatusSink* Memo) -> std::unique_ptr<TMessageHandler> {
        return std::make_unique<TDoorlockMessageHandler>(Memo);
    },
    .Serve = ServeDoorlock,
    .Check = CheckDoorlock,
    .Title = "岚帆Tavo门锁接口",
    .ShowOptions = ShowDoorlockOptions,
    .Test = TestDoorlock,
    .EmptySlot = [] { Doorlock = nullptr; },
};
