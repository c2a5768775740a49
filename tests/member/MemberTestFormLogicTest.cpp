// What the member-card test dialog does, without a toolkit, over a scripted device.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/ProcessState.h"
#include "member/MemberTestFormLogic.h"
#include "tests/member/TestMember.h"

namespace {
using TCall = TTestMember::TCall;
}  // namespace

class MemberTestFormLogicTest : public ::testing::Test {
protected:
    void SetUp() override { MemberDevice = &FDevice; }
    void TearDown() override { MemberDevice = nullptr; }
    TTestMember FDevice;
};

// The card types, the first selected; Enter presses no button.
TEST_F(MemberTestFormLogicTest, TheDialogOpensWithTheHotelCard) {
    EXPECT_EQ(MemberTestForm::EnterButton, "");
    EXPECT_EQ(std::vector<std::string>(MemberTestForm::CardTypes.begin(), MemberTestForm::CardTypes.end()),
              (std::vector<std::string>{"酒店会员卡", "岚帆联盟卡"}));
    EXPECT_EQ(MemberTestForm::FirstCardType, 0);
}

// Exactly "酒店会员卡" is the hotel's card (-1); every other text the alliance card (11), for the read and
// the write alike.
TEST_F(MemberTestFormLogicTest, TheCardTypeGivesTheChannel) {
    const std::pair<const char*, int> cases[] = {
        {"酒店会员卡", -1}, {"岚帆联盟卡", 11}, {"酒店会员卡 ", 11}, {"", 11}, {"other", 11}};
    for (const auto& [type, channel] : cases) {
        SCOPED_TRACE(type);
        EXPECT_EQ(MemberTestForm::Channel(type), channel);
        const std::size_t before = FDevice.Calls().size();
        MemberTestForm::WriteCardBtnClick("M1", type);
        MemberTestForm::ReadCardBtnClick(type);
        const std::vector<TCall> calls = FDevice.Calls();
        ASSERT_EQ(calls.size(), before + 2);
        EXPECT_EQ(calls[before].Channel, channel);
        EXPECT_EQ(calls[before + 1].Channel, channel);
    }
}

// The write passes the typed number (empty too) and three empty card texts; its result is not shown.
TEST_F(MemberTestFormLogicTest, WritePassesTheTypedNumberAndThreeEmptyTexts) {
    FDevice.Result = false;
    for (const std::string cardNo : {"", "M5 会员"}) {
        const MemberTestForm::TReply reply = MemberTestForm::WriteCardBtnClick(cardNo, "酒店会员卡");
        EXPECT_FALSE(reply.CardNo);
        EXPECT_FALSE(reply.Password);
        EXPECT_TRUE(reply.Boxes.empty());
        EXPECT_EQ(FDevice.Calls().back(), (TCall{"WriteMemberCard", cardNo, "", "", "", false, -1}));
    }
}

// The read always fills both edits with what the device returned, also after a failure.
TEST_F(MemberTestFormLogicTest, ReadFillsBothEditsAlsoAfterAFailure) {
    for (const bool result : {true, false}) {
        SCOPED_TRACE(result);
        FDevice.Result = result;
        FDevice.CardNo = result ? "M1" : "";
        FDevice.Password = result ? "9999" : "";
        const MemberTestForm::TReply reply = MemberTestForm::ReadCardBtnClick("岚帆联盟卡");
        EXPECT_EQ(reply.CardNo, FDevice.CardNo);
        EXPECT_EQ(reply.Password, FDevice.Password);
        EXPECT_TRUE(reply.Boxes.empty());
        EXPECT_EQ(FDevice.Calls().back(), (TCall{"ReadMemberCard", "", "", "", "", false, 11}));
    }
}

TEST_F(MemberTestFormLogicTest, PrintAlwaysUsesTheFixedSample) {
    const MemberTestForm::TReply reply = MemberTestForm::PrintCardBtnClick();
    EXPECT_FALSE(reply.CardNo);
    EXPECT_EQ(FDevice.Calls(),
              (std::vector<TCall>{{"PrintMemberCard", "88888888", "\r\n当前消费:100\r\n卡内余额:300"}}));
}

TEST_F(MemberTestFormLogicTest, PortButtonsDriveTheDevice) {
    MemberTestForm::OpenPortBtnClick();
    MemberTestForm::beepBtnClick();
    MemberTestForm::ClosePortBtnClick();
    EXPECT_EQ(FDevice.Calls(), (std::vector<TCall>{{"Open"}, {"Beep"}, {"Close"}}));
}

// An error of the device ends the click in the error box and changes no edit.
TEST_F(MemberTestFormLogicTest, ADeviceErrorIsShownInTheErrorBox) {
    FDevice.Throw = true;
    const MemberTestForm::TReply read = MemberTestForm::ReadCardBtnClick("酒店会员卡");
    EXPECT_FALSE(read.CardNo);
    EXPECT_FALSE(read.Password);
    EXPECT_EQ(read.Boxes, std::vector<TFormMessage>{ErrorBox("会员卡机没有响应")});
    EXPECT_EQ(MemberTestForm::PrintCardBtnClick().Boxes,
              std::vector<TFormMessage>{ErrorBox("会员卡机没有响应")});
}
