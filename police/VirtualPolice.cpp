#include "police/VirtualPolice.h"

#include <utility>

#include "host/FolderDeviceCall.h"

std::function<void()> ShowPoliceOptionDialog;

TVirtualPolice::TVirtualPolice(std::filesystem::path Folder, std::chrono::milliseconds Limit)
    : FFolder(std::make_shared<const TPoliceFolder>(std::move(Folder))),
      FGate(TPoliceState::DeviceName, Limit) {}

void TVirtualPolice::ShowOptions() {
    if (ShowPoliceOptionDialog) ShowPoliceOptionDialog();
}

std::optional<TGuest> TVirtualPolice::ReadGuest() {
    using TResult = std::optional<TGuest>;
    try {
        return RunFolderCall<TResult>(FGate, [Folder = FFolder](const TFolderCallTime& Time) {
            TResult guest;
            Folder->Operate(
                {"ReadGuest"},
                [&](TPoliceState& State, std::vector<std::string>& Values) {
                    Time.CheckAwaited();
                    if (State.Fault != TDeviceFault::Fail) guest = State.Guest;
                    for (const TGuestField& field : GuestFields)
                        Values.push_back(guest ? *guest.*field.Member : "");
                    return guest.has_value();
                },
                Time.LockBy);
            return guest;
        });
    } catch (const EDeviceUnavailable&) {  // logged by the gate; no answer gives no record
        return std::nullopt;
    }
}
