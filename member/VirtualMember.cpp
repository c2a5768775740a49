#include "member/VirtualMember.h"

std::function<void()> ShowMemberOptionDialog;

namespace {

using TValues = std::vector<std::string>;

// The card operations work on a card, and not at all under the "fail" fault.
bool Usable(const TMemberState& State) {
    return State.HasCard && State.Fault != TDeviceFault::Fail;
}

}  // namespace

TVirtualMember::TVirtualMember(std::filesystem::path Folder) : FFolder(std::move(Folder)) {}

void TVirtualMember::ShowOptions() {
    if (ShowMemberOptionDialog) ShowMemberOptionDialog();
}

void TVirtualMember::Open() {
    Signal("Open");
}

void TVirtualMember::Close() {
    Signal("Close");
}

void TVirtualMember::Beep() {
    Signal("Beep");
}

bool TVirtualMember::WriteMemberCard(const std::string& CardNo, const std::string& CardText1,
                                     const std::string& CardText2, const std::string& CardText3,
                                     int Channel) {
    std::lock_guard lock(FMutex);
    const std::string channel = std::to_string(Channel);
    return FFolder.Operate({"WriteMemberCard", {CardNo, CardText1, CardText2, CardText3, channel}},
                           [&](TMemberState& State, TValues&) {
                               if (!Usable(State)) return false;
                               State.Card.CardNo = CardNo;
                               State.Text1 = CardText1;
                               State.Text2 = CardText2;
                               State.Text3 = CardText3;
                               State.Channel = channel;
                               return true;
                           });
}

bool TVirtualMember::ReadMemberCard(bool ReadFlag, std::string& CardNo, std::string& Password,
                                    std::string& ExpireDate, std::string& GuestName, std::string& Score,
                                    int Channel) {
    std::lock_guard lock(FMutex);
    for (std::string* text : {&CardNo, &Password, &ExpireDate, &GuestName, &Score}) text->clear();
    TMemberCard card;
    const bool read =
        FFolder.Operate({"ReadMemberCard", {ReadFlag ? "true" : "false", std::to_string(Channel)}},
                        [&](TMemberState& State, TValues& Values) {
                            if (Usable(State)) card = State.Card;
                            Values = {card.CardNo, card.Password.empty() ? "" : "***", card.ExpireDate,
                                      card.GuestName, card.Score};
                            return Usable(State);
                        });
    CardNo = card.CardNo;
    Password = card.Password;
    ExpireDate = card.ExpireDate;
    GuestName = card.GuestName;
    Score = card.Score;
    return read;
}

bool TVirtualMember::PrintMemberCard(const std::string& CardNo, const std::string& PrintText) {
    std::lock_guard lock(FMutex);
    return FFolder.Operate({"PrintMemberCard", {CardNo, PrintText}}, [&](TMemberState& State, TValues&) {
        if (!Usable(State)) return false;
        State.PrintedCardNo = CardNo;
        State.PrintedText = PrintText;
        return true;
    });
}

void TVirtualMember::Signal(const char* Operation) {
    std::lock_guard lock(FMutex);
    FFolder.Operate({Operation}, [](TMemberState&, TValues&) { return true; });
}
