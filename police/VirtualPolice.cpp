#include "police/VirtualPolice.h"

std::function<void()> ShowPoliceOptionDialog;

TVirtualPolice::TVirtualPolice(std::filesystem::path Folder) : FFolder(std::move(Folder)) {}

void TVirtualPolice::ShowOptions() {
    if (ShowPoliceOptionDialog) ShowPoliceOptionDialog();
}

std::optional<TGuest> TVirtualPolice::ReadGuest() {
    std::lock_guard lock(FMutex);
    std::optional<TGuest> guest;
    FFolder.Operate({"ReadGuest"}, [&](TPoliceState& State, std::vector<std::string>& Values) {
        if (State.Fault != TDeviceFault::Fail) guest = State.Guest;
        for (const TGuestField& field : GuestFields) Values.push_back(guest ? *guest.*field.Member : "");
        return guest.has_value();
    });
    return guest;
}
