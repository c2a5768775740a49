#pragma once
// The host's entry procedure for the police guest-registration kind, for a build that brings an
// identity-document reader.

#include "host/BasePoliceUnit.h"
#include "host/FrontEnd.h"

// Sets InterfaceKind to 2, registers Device in PoliceDevice when not null, and runs the front end until it
// returns.
void RunPoliceInterface(TFrontEnd& Application, TBasePolice* Device);
