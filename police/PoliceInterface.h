#pragma once
// The host's entry procedure and row for the police kind.

#include "host/BasePoliceUnit.h"
#include "host/FrontEnd.h"
#include "host/InterfaceKind.h"

// Sets InterfaceKind to 2, registers Device in PoliceDevice when not null (and empties the slot again when it
// returns), and runs the front end until it returns.
void RunPoliceInterface(TFrontEnd& Application, TBasePolice* Device);

extern const TInterfaceKind PoliceKind;
