#pragma once
// The host's entry procedure and row for the member-card kind.

#include "host/BaseMemberUnit.h"
#include "host/FrontEnd.h"
#include "host/InterfaceKind.h"

// Sets InterfaceKind to 3, registers Device in MemberDevice when not null (and empties the slot again when it
// returns), and runs the front end until it returns.
void RunMemberInterface(TFrontEnd& Application, TBaseMember* Device);

extern const TInterfaceKind MemberKind;
