#include "hand/HandTestFormLogic.h"

#include "base/ThreadRules.h"
#include "host/BaseHandUnit.h"
#include "host/ProcessState.h"

namespace {

// Runs Step on the device; its error in the error box.
template <class TStep>
HandTestForm::TReply Click(TStep Step) {
    AssertMainThread();
    HandTestForm::TReply reply;
    RunCaught(reply.Boxes, [&] { Step(*HandDevice, reply); });
    return reply;
}

}  // namespace

namespace HandTestForm {

TCardTestFields FormCreate() {
    return CardTestFieldsAt(Now());
}

TReply OpenPortBtnClick() {
    return Click([](TBaseHand& Device, TReply&) { Device.Open(); });
}

TReply ClosePortBtnClick() {
    return Click([](TBaseHand& Device, TReply&) { Device.Close(); });
}

TReply beepBtnClick() {
    return Click([](TBaseHand& Device, TReply&) { Device.Beep(); });
}

TReply WriteCardBtnClick() {
    return Click([](TBaseHand& Device, TReply&) {
        std::string handNo;
        Device.IssueHand(handNo);
    });
}

TReply ReadCardBtnClick() {
    return Click([](TBaseHand& Device, TReply& Reply) {
        std::string handNo;
        Device.ReadHand(handNo);
        Reply.HandNo = handNo;
    });
}

TReply EraseCardBtnClick() {
    return Click([](TBaseHand& Device, TReply&) {
        std::string handNo;
        Device.EraseHand(handNo);
    });
}

}  // namespace HandTestForm
