#include "tests/app/KindHome.h"

#include "app/KindList.h"
#include "host/InterfaceKind.h"
#include "tests/integration/LoopbackClient.h"

TKindHome::TKindHome(const std::string& IniText) {
    std::string ini = "[SysOption]\r\n";
    for (const TInterfaceKind* kind : KindList()) {
        const int port = FreePort();  // each its own: FreePort never hands out a port twice
        FPorts[kind->Number] = port;
        ini += std::string(kind->PortKey) + "=" + std::to_string(port) + "\r\n";
    }
    WriteFileBytes(Path() / "Option.ini", ini + IniText);
    FGuard = std::make_unique<TProcessGuard>(Path(), false);
}

TKindHome::~TKindHome() = default;
