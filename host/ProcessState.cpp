/*
 * Starts the process-wide state empty: no interface kind chosen, no connection kept open, each
 * service and device pointer null.
 */
#include "host/ProcessState.h"

std::atomic<std::int32_t> InterfaceKind{0};
std::atomic<bool> KeepConnection{false};

TOption* Option = nullptr;
TSysOption* SysOption = nullptr;
TLogFile* LogFile = nullptr;
TDoorlockRecordManager* DoorlockRecordManager = nullptr;

TBaseDoorlock* Doorlock = nullptr;
TBaseHand* HandDevice = nullptr;
TBaseMember* MemberDevice = nullptr;
TBasePolice* PoliceDevice = nullptr;
