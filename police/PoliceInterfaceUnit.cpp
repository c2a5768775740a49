#include "police/PoliceInterfaceUnit.h"

#include "host/Globals.h"

void RunPoliceInterface(TFrontEnd& Application, TBasePolice* Device) {
    InterfaceKind = 2;
    if (Device != nullptr) PoliceDevice = Device;
    Application.Run();
}
