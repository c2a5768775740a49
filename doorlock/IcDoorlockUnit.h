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

#include "host/BaseDoorlockUnit.h"
#include "host/DeviceGate.h"
#include "host/FrontEnd.h"
#include "icdll/IcdllLibrary.h"
#include "link/RemoteEncoder.h"

class TIcDoorlock : public TBaseDoorlock {
public:
    // The library that Option names in Library (the shipped one when empty; a relative name is looked for
    // in the home folder first), or the encoder host that it names in EncoderHost (with the key of
    // EncoderKeyFile), waiting at most Option's DeviceTimeoutSeconds. A library that cannot be loaded, or
    // a host or key that cannot be used, is logged; every operation then fails.
    TIcDoorlock();
    // Over these functions (a test's own library) with this limit.
    TIcDoorlock(const TIcdllFunctions& Functions, std::chrono::milliseconds Limit);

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
    bool EraseCard() override;

    // Why the library is not there; empty when it is.
    const std::string& LibraryError() const { return FLibraryError; }
    // "门锁发卡器: 库 …，端口 …，已打开" or what went wrong, for the status report. Main thread.
    std::string StatusText() const;
    // Whether the port is open: the last Open succeeded, or over an encoder host, the port is open on the
    // link now (joined again once the host answers).
    bool Opened() const { return FLastOpenCode == ICDLL_OK || (FHost && FHost->PortOpen()); }

private:
    // False (after the log line) when there is no library to call.
    bool HaveLibrary(const std::string& FailureLine) const;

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
