#pragma once
// The IC card encoder driver over the encoder library (ICDLL), and the host's door-lock entry procedure.
// Thread-safe: every library call runs through the device's gate, one at a time on the device's own
// thread, and a caller waits at most the device's limit for its turn and again for its call
// (host/DeviceGate.h). Log lines are written by the calling thread once the call has returned (but for
// the line of a link to an encoder host that failed, written by the device's thread as it fails); a write
// that returns after its caller gave up logs its outcome then, and so does a write over the link whose
// answer was lost, once the host has said what became of it. One whose outcome cannot be known (the host
// started again meanwhile) is said in the log and in the window's problems until a card has been read or
// written since.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "doorlock/EncoderOption.h"
#include "host/BaseDoorlockUnit.h"
#include "host/DeviceGate.h"
#include "host/FrontEnd.h"
#include "icdll/IcdllLibrary.h"
#include "link/RemoteEncoder.h"

class TIcDoorlock : public TBaseDoorlock {
public:
    // Encoder 1, with Option's settings: the library that Option names in Library (the shipped one when
    // empty; a relative name is looked for in the home folder first), or the encoder host that it names
    // in EncoderHost (with the key of EncoderKeyFile), waiting at most Option's DeviceTimeoutSeconds. A
    // library that cannot be loaded, or a host or key that cannot be used, is logged; every operation then
    // fails.
    TIcDoorlock();
    // Another encoder (Settings.Number above 1), the same way with its own settings, gate and limit; its
    // lines in the log begin with its name ("门锁发卡器 2: ").
    explicit TIcDoorlock(TEncoderOption Settings);
    // Encoder Number over these functions (a test's own library) with this limit; another than encoder 1
    // has the default settings of an [EncoderN] section.
    TIcDoorlock(const TIcdllFunctions& Functions, std::chrono::milliseconds Limit, std::int32_t Number = 1);

    void ShowOptions() override;
    bool Open() override;
    void Beep() override;
    bool Close() override;
    // Throws EConvertError for a code that is not an integer from 0 to 999, before the library is called;
    // EDeviceUnavailable when the write could not start in time, ELateCardWrite when it started and gave
    // no result in time.
    bool IssueCard(const std::string& RegisterId, const std::string& Building, const std::string& Floor,
                   const std::string& Room, const std::string& GuestName, TDateTime CheckIn,
                   TDateTime CheckIn2, TDateTime CheckOut, TDateTime CheckOut2, bool IsCopy,
                   std::int64_t& CardNo) override;
    bool ReadCard(std::int64_t& CardNo) override;
    // The same, with the card's data as the encoder gave it (the 29 characters) in Data on success.
    bool ReadCard(std::int64_t& CardNo, std::string& Data);
    bool EraseCard() override;

    struct TCheckedErase {
        std::optional<std::string> CardData;  // the card read first; nothing when none could be read
        bool Refused = false;                 // MayErase said no: the card was left as it was
        bool Erased = false;
    };
    // Reads the card and erases it when MayErase agrees with what was read (the card's data, or nothing
    // when no card could be read), in one turn of the encoder, so that no other call comes between. Both
    // calls are logged as ReadCard's and EraseCard's; the encoder sounds for the erase only. MayErase runs
    // on the encoder's thread, perhaps after its caller has given up: it must be quick and hold what it
    // needs by value. Throws as EraseCard.
    TCheckedErase EraseCardIf(std::function<bool(const std::optional<std::string>& CardData)> MayErase);

    // Encoder 1, or the number of its [EncoderN].
    std::int32_t Number() const { return FNumber; }
    // How long a call may take, and a caller wait for its turn.
    std::chrono::milliseconds Limit() const { return FGate.Limit(); }
    // Why the library is not there; empty when it is.
    const std::string& LibraryError() const { return FLibraryError; }
    // "门锁发卡器: 库 …，端口 …，已打开" (encoder 2: "门锁发卡器 2: …") or what went wrong, for the status
    // report. Encoder 1: main thread; another: not while it opens.
    std::string StatusText() const;
    // How StatusText begins: "门锁发卡器: ", "门锁发卡器 2: ".
    std::string StatusPrefix() const;
    // Whether the port is open: the last Open succeeded, or over an encoder host, the port is open on the
    // link now (joined again once the host answers).
    bool Opened() const { return FLastOpenCode == ICDLL_OK || (FHost && FHost->PortOpen()); }

    // Open: encoder 1's on the main thread (it reads Option's port and folder, which the option dialog
    // changes); another's on one thread at a time, with nothing asking its status meanwhile (start-up opens
    // the encoders side by side).

private:
    // The settings now: encoder 1's from Option, another's own.
    TEncoderOption Settings() const;
    void Log(const std::string& Line) const;
    // False (after the log line) when there is no library to call.
    bool HaveLibrary(const std::string& FailureLine) const;

    const std::int32_t FNumber;
    const std::optional<TEncoderOption> FOwnSettings;  // another encoder's; encoder 1 reads Option
    const std::string FLinePrefix;                     // empty for encoder 1
    std::string FLibraryError;
    std::shared_ptr<TRemoteEncoder> FHost;  // the encoder host, when the calls go to one
    std::optional<TIcdllFunctions> FLibrary;
    std::optional<std::uint8_t> FLastOpenCode;  // of the last Open that reached the library
    std::string FOpenProblem;                   // why it failed, as the library or the host said
    std::string FOpenTrouble;                   // why it gave no answer in time
    TDeviceGate FGate;
};

// Set by the desktop build to open the option dialog; ShowOptions does nothing while it is empty.
extern std::function<void()> ShowDoorlockOptionDialog;

// Sets InterfaceKind to 1, registers Device in Doorlock when not null, and runs the front end until it
// returns.
void RunDoorlockInterface(TFrontEnd& Application, TBaseDoorlock* Device);
