#include "hand/VirtualHand.h"

std::function<void()> ShowHandOptionDialog;

TVirtualHand::TVirtualHand(std::filesystem::path Folder) : FFolder(std::move(Folder)) {}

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
    std::lock_guard lock(FMutex);
    FFolder.Operate({Operation}, [](THandState&, std::vector<std::string>&) { return true; });
}

bool TVirtualHand::TagOperation(const char* Operation, std::string& HandNo, bool (*Change)(THandState&)) {
    std::lock_guard lock(FMutex);
    HandNo.clear();
    return FFolder.Operate({Operation}, [&](THandState& State, std::vector<std::string>& Values) {
        HandNo = State.Number;
        Values = {HandNo};
        return State.HasTag && State.Fault != TDeviceFault::Fail && Change(State);
    });
}
