#pragma once
// The host's entry procedure for the hand-tag kind, for a build that brings a hand-tag device.

#include "host/BaseHandUnit.h"
#include "host/FrontEnd.h"

// Sets InterfaceKind to 4, registers Device in HandDevice when not null, and runs the front end until it
// returns.
void RunHandInterface(TFrontEnd& Application, TBaseHand* Device);
