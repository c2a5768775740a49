#pragma once
// One row per interface kind: what the core needs to run it. Each kind's folder provides its row; the
// program's one list of kinds (app/KindList.h) lists the rows, main sets them (SetInterfaceKinds) and
// the host walks them, naming no kind itself.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/FormReply.h"
#include "host/FrontEnd.h"
#include "host/MessageHandler.h"
#include "host/StatusSink.h"
#include "host/SysOptionUnit.h"

// What the main window's Test action does for a kind.
struct TKindTest {
    enum TWhat {
        Nothing,     // no device is registered
        OpenDialog,  // the front end opens the kind's test dialog
        ShowBox,     // the front end shows Box
    } What = Nothing;
    TFormMessage Box;
};

struct TInterfaceKind {
    std::int32_t Number;               // the value of InterfaceKind
    std::string_view Name;             // as `keybridge --kind` takes it
    std::int32_t TSysOption::*PortNo;  // the listening port's setting
    std::string_view PortKey;          // its key in [SysOption] of Option.ini
    std::string_view StartLine;        // the listener's status line when it starts
    bool KeepsConnections = false;     // a connection stays open while KeepConnection is on
    bool UsesRecordStore = false;      // its requests keep card records (start-up step 4 matters)
    // A fresh handler for one request.
    std::unique_ptr<TMessageHandler> (*CreateHandler)(TStatusSink* Memo);
    // Runs the kind on Application: makes its device from the settings (none when they set none up),
    // reports its state (status report), runs the entry procedure with it, and closes and frees it once
    // nothing uses it any more (EndIfWorkRemains).
    void (*Serve)(TFrontEnd& Application);
    // Reports the state of the device the settings set up, as Serve would find it, and frees it again.
    void (*Check)();
    std::string_view Title;  // the window's and the application's title; the About box names it too
    // The Options action, after the password: the registered device's ShowOptions; nothing without one.
    void (*ShowOptions)();
    // The Test action, without a password. An error it raises ends the action.
    TKindTest (*Test)();
    // Empties the kind's device slot (Serve empties it itself when it returns): the tests' process guard
    // puts the process back with it.
    void (*EmptySlot)();
};

// The kinds of this program, in the order main lists them. Set once, before anything runs; the rows
// live as long as the program.
void SetInterfaceKinds(std::span<const TInterfaceKind* const> Kinds);
// The row of a kind by its number or its name; null when this program has none.
const TInterfaceKind* FindInterfaceKind(std::int32_t Number);
const TInterfaceKind* FindInterfaceKind(std::string_view Name);
