#include "tests/TestHome.h"

#include <chrono>

#include "app/KindList.h"
#include "base/TextCodec.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/RecordStoreStartup.h"
#include "host/InterfaceKind.h"
#include "host/LogFileUnit.h"
#include "host/ProcessState.h"
#include "host/Startup.h"
#include "host/StatusReport.h"

namespace {
void ResetProcessState() {
    InterfaceKind = 0;
    KeepConnection = false;
    for (const TInterfaceKind* kind : KindList()) kind->EmptySlot();
    ClearStatusReport();
}
}  // namespace

TProcessGuard::TProcessGuard(const std::filesystem::path& Home, bool WithRecordStore) {
    ResetProcessState();
    SetInterfaceKinds(KindList());
    SetProcessDateTimeFormats();
    FServices = std::make_unique<TProcessServices>(
        Home, WithRecordStore ? TRecordStoreStarter(StartDoorlockRecordManager) : TRecordStoreStarter());
}

TProcessGuard::~TProcessGuard() {
    ResetProcessState();
    FServices.reset();
}

std::string ReadTodaysLog(const std::filesystem::path& Home) {
    if (LogFile != nullptr) LogFile->WaitWritten(std::chrono::seconds(30));  // this process's own entries
    return GbkToUtf8(ReadFileBytes(TLogFile::FileNameFor(Home, Now())));
}
