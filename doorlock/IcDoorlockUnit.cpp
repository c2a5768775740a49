#include "doorlock/IcDoorlockUnit.h"

#include "host/Globals.h"

std::function<void()> ShowDoorlockOptionDialog;

void RunDoorlockInterface(TFrontEnd& Application, TBaseDoorlock* Device) {
    InterfaceKind = 1;
    if (Device != nullptr) Doorlock = Device;
    Application.Run();
}
