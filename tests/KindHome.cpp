#include "tests/KindHome.h"

#include "tests/integration/ServeTestSupport.h"

TKindHome::TKindHome(const std::string& IniText) {
    const char* const keys[] = {"DoorlockPortNo", "PolicePortNo", "MemberPortNo", "HandPortNo"};
    std::string ini = "[SysOption]\r\n";
    for (int i = 0; i < 4; ++i) {
        FPorts[i] = FreePort();  // each its own: FreePort never hands out a port twice
        ini += std::string(keys[i]) + "=" + std::to_string(FPorts[i]) + "\r\n";
    }
    WriteFileBytes(Path() / "Option.ini", ini + IniText);
    FGuard = std::make_unique<TProcessGuard>(Path(), false);
}

TKindHome::~TKindHome() = default;
