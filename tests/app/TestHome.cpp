#include "tests/app/TestHome.h"

#include "app/KindList.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/RecordStoreStartup.h"
#include "host/InterfaceKind.h"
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
