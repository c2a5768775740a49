#pragma once
// The host's entry procedure and row for the hand-tag kind.

#include "host/BaseHandUnit.h"
#include "host/FrontEnd.h"
#include "host/InterfaceKind.h"

// Sets InterfaceKind to 4 (HandKindName), registers Device in HandDevice when not null (and empties the slot
// again when it returns), and runs the front end until it returns.
void RunHandInterface(TFrontEnd& Application, TBaseHand* Device);

extern const TInterfaceKind HandKind;
