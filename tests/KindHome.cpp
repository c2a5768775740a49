#include "tests/KindHome.h"

#include <algorithm>
#include <string>

#include "host/Globals.h"
#include "host/Startup.h"
#include "tests/integration/ServeTestSupport.h"

TKindHome::TKindHome() {
    const char* const keys[] = {"DoorlockPortNo", "PolicePortNo", "MemberPortNo", "HandPortNo"};
    std::string ini = "[SysOption]\r\n";
    for (int i = 0; i < 4; ++i) {
        do FPorts[i] = FreePort();
        while (std::find(FPorts, FPorts + i, FPorts[i]) != FPorts + i);
        ini += std::string(keys[i]) + "=" + std::to_string(FPorts[i]) + "\r\n";
    }
    WriteFileBytes(Path() / "Option.ini", ini);
    FServices = std::make_unique<TProcessServices>(Path());
}

TKindHome::~TKindHome() {
    InterfaceKind = 0;
    KeepConnection = false;
    Doorlock = nullptr;
    PoliceDevice = nullptr;
    MemberDevice = nullptr;
    HandDevice = nullptr;
    FServices.reset();
}
