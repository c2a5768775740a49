#pragma once
// The host's entry procedure for the member-card kind, for a build that brings a member-card device.

#include "host/BaseMemberUnit.h"
#include "host/FrontEnd.h"

// Sets InterfaceKind to 3, registers Device in MemberDevice when not null, and runs the front end until it
// returns.
void RunMemberInterface(TFrontEnd& Application, TBaseMember* Device);
