#include "hand/VirtualHand.h"

#include <utility>

#include "host/FolderDeviceCall.h"

std::function<void()> ShowHandOptionDialog;

TVirtualHand::TVirtualHand(std::filesystem::path Folder, std::chrono::milliseconds Limit)
    : FFolder(std::make_shared<const THandFolder>(std::move(Folder))), FGate(THandState::DeviceName, Limit) {}

void TVirtualHand::ShowOptions() {
    if (ShowHandOptionDialog) ShowHandOptionDialog();
}

void TVirtualHand::Open() {
    Signal("Open");
}

void TVirtualHand::Beep() {
    Signal("Beep");
}

void TVirtualHand::Close() {
    Signal("Close");
}

bool TVirtualHand::IssueHand(std::string& HandNo) {
    return TagOperation("IssueHand", HandNo, [](THandState& Tag) {
        Tag.Issued = true;
        return true;
    });
}

bool TVirtualHand::ReadHand(std::string& HandNo) {
    return TagOperation("ReadHand", HandNo, [](THandState& Tag) { return Tag.Issued; });
}

bool TVirtualHand::EraseHand(std::string& HandNo) {
    return TagOperation("EraseHand", HandNo, [](THandState& Tag) {
        Tag.Issued = false;
        return true;
    });
}

void TVirtualHand::Signal(const char* Operation) {
    RunFolderCall<bool>(FGate, [Folder = FFolder, Operation](const TFolderCallTime& Time) {
        return Folder->Operate(
            {Operation},
            [&](THandState&, std::vector<std::string>&) {
                Time.CheckAwaited();
                return true;
            },
            Time.LockBy);
    });
}

bool TVirtualHand::TagOperation(const char* Operation, std::string& HandNo, bool (*Change)(THandState&)) {
    HandNo.clear();
    using TResult = std::pair<bool, std::string>;
    try {
        TResult result =
            RunFolderCall<TResult>(FGate, [Folder = FFolder, Operation, Change](const TFolderCallTime& Time) {
                TResult tag;
                tag.first = Folder->Operate(
                    {Operation},
                    [&](THandState& State, std::vector<std::string>& Values) {
                        Time.CheckAwaited();
                        tag.second = State.Number;
                        Values = {tag.second};
                        return State.HasTag && State.Fault != TDeviceFault::Fail && Change(State);
                    },
                    Time.LockBy);
                return tag;
            });
        HandNo = std::move(result.second);
        return result.first;
    } catch (const EDeviceUnavailable&) {  // logged by the gate; no answer is a failed operation
        return false;
    }
}
