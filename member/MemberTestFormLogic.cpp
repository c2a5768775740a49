#include "member/MemberTestFormLogic.h"

#include "base/ThreadRules.h"
#include "host/BaseMemberUnit.h"
#include "host/ProcessState.h"

namespace {

// Runs Step on the device; its error in the error box.
template <class TStep>
MemberTestForm::TReply Click(TStep Step) {
    AssertMainThread();
    MemberTestForm::TReply reply;
    RunCaught(reply.Boxes, [&] { Step(*MemberDevice, reply); });
    return reply;
}

}  // namespace

namespace MemberTestForm {

int Channel(std::string_view CardType) {
    return CardType == CardTypes[0] ? -1 : 11;
}

TReply OpenPortBtnClick() {
    return Click([](TBaseMember& Device, TReply&) { Device.Open(); });
}

TReply ClosePortBtnClick() {
    return Click([](TBaseMember& Device, TReply&) { Device.Close(); });
}

TReply beepBtnClick() {
    return Click([](TBaseMember& Device, TReply&) { Device.Beep(); });
}

TReply ReadCardBtnClick(std::string_view CardType) {
    return Click([channel = Channel(CardType)](TBaseMember& Device, TReply& Reply) {
        std::string cardNo, password, expireDate, guestName, score;
        Device.ReadMemberCard(false, cardNo, password, expireDate, guestName, score, channel);
        Reply.CardNo = cardNo;
        Reply.Password = password;
    });
}

TReply WriteCardBtnClick(const std::string& CardNo, std::string_view CardType) {
    return Click([&, channel = Channel(CardType)](TBaseMember& Device, TReply&) {
        Device.WriteMemberCard(CardNo, "", "", "", channel);
    });
}

TReply PrintCardBtnClick() {
    return Click([](TBaseMember& Device, TReply&) {
        Device.PrintMemberCard("88888888", "\r\n当前消费:100\r\n卡内余额:300");
    });
}

}  // namespace MemberTestForm
