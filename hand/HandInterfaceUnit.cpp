#include "hand/HandInterfaceUnit.h"

#include "host/Globals.h"

void RunHandInterface(TFrontEnd& Application, TBaseHand* Device) {
    InterfaceKind = 4;
    if (Device != nullptr) HandDevice = Device;
    Application.Run();
}
