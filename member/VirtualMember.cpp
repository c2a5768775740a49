/*
 * Implements the member-card device on a state folder. Each card method packs its arguments into a
 * journal entry and a body; CardOperation runs the two through the gate, and Operate hands the
 * body the state to work on. Signal takes the same path for calls that change nothing, but lets
 * EDeviceUnavailable through where CardOperation turns it into false. Whatever the gate runs must
 * not refer to the caller's locals, since a call may go on after its caller has given up.
 */
#include "member/VirtualMember.h"

#include <utility>

#include "host/FolderDeviceCall.h"

std::function<void()> ShowMemberOptionDialog;

namespace {

using TValues = std::vector<std::string>;

// The card operations work on a card, and not at all under the "fail" fault.
bool Usable(const TMemberState& State) {
    return State.HasCard && State.Fault != TDeviceFault::Fail;
}

}  // namespace

TVirtualMember::TVirtualMember(std::filesystem::path Folder, std::chrono::milliseconds Limit)
    : FFolder(std::make_shared<const TMemberFolder>(std::move(Folder))),
      FGate(TMemberState::DeviceName, Limit) {}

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
    const std::string channel = std::to_string(Channel);
    // The parameters are references, but [=] copies the strings themselves, so the body stays
    // valid if it runs after the caller has returned. The channel is kept as the text that is
    // journalled: -1 is stored as "-1".
    return CardOperation({"WriteMemberCard", {CardNo, CardText1, CardText2, CardText3, channel}},
                         [=](TMemberState& State, TValues&) {
                             // Tested before the first assignment, so a missing card or the "fail"
                             // fault leaves the state as it was.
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
    for (std::string* text : {&CardNo, &Password, &ExpireDate, &GuestName, &Score}) text->clear();
    // Filled on the device's thread; read here only once the call has returned in time.
    auto card = std::make_shared<TMemberCard>();
    const bool read =
        CardOperation({"ReadMemberCard", {ReadFlag ? "true" : "false", std::to_string(Channel)}},
                      [card](TMemberState& State, TValues& Values) {
                          // When the state is not usable the fresh record stays empty, and the
                          // journal values below are then empty too.
                          if (Usable(State)) *card = State.Card;
                          // The stars do not depend on the password's length, and they stand only
                          // for a password that is not empty.
                          Values = {card->CardNo, card->Password.empty() ? "" : "***", card->ExpireDate,
                                    card->GuestName, card->Score};
                          return Usable(State);
                      });
    if (!read) return false;  // a failed read, or none in time: empty texts
    CardNo = card->CardNo;
    Password = card->Password;
    ExpireDate = card->ExpireDate;
    GuestName = card->GuestName;
    Score = card->Score;
    return true;
}

bool TVirtualMember::PrintMemberCard(const std::string& CardNo, const std::string& PrintText) {
    // CardNo is kept as given, without being compared with the number of the card on the device.
    return CardOperation({"PrintMemberCard", {CardNo, PrintText}}, [=](TMemberState& State, TValues&) {
        if (!Usable(State)) return false;
        State.PrintedCardNo = CardNo;
        State.PrintedText = PrintText;
        return true;
    });
}

bool TVirtualMember::CardOperation(TJournalEntry Entry,
                                   std::function<bool(TMemberState&, std::vector<std::string>&)> Body) {
    // Only EDeviceUnavailable becomes false. Other exceptions, such as the one raised under the
    // "error" fault, reach the caller, who must not take false as the only sign of failure.
    try {
        return RunFolderCall<bool>(FGate, [Folder = FFolder, Entry = std::move(Entry),
                                           Body = std::move(Body)](const TFolderCallTime& Time) {
            return Folder->Operate(
                Entry,
                [&](TMemberState& State, TValues& Values) {
                    // Placed ahead of Body, so that if this check throws, the card has not been
                    // touched.
                    Time.CheckAwaited();
                    return Body(State, Values);
                },
                Time.LockBy);
        });
    } catch (const EDeviceUnavailable&) {  // logged by the gate; no answer is a failed operation
        return false;
    }
}

void TVirtualMember::Signal(const char* Operation) {
    // Operation is captured as a bare pointer, so it has to point to text that outlives the call,
    // as the literals passed by Open, Close and Beep do.
    RunFolderCall<bool>(FGate, [Folder = FFolder, Operation](const TFolderCallTime& Time) {
        return Folder->Operate(
            {Operation},
            [&](TMemberState&, TValues&) {
                Time.CheckAwaited();
                return true;
            },
            Time.LockBy);
    });
}
