#include "member/MemberInterfaceUnit.h"

#include "host/Globals.h"

void RunMemberInterface(TFrontEnd& Application, TBaseMember* Device) {
    InterfaceKind = 3;
    if (Device != nullptr) MemberDevice = Device;
    Application.Run();
}
