// What the hand-tag test dialog does, without a toolkit, over a scripted device.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hand/HandTestFormLogic.h"
#include "host/ProcessState.h"
#include "tests/hand/TestHand.h"

class HandTestFormLogicTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetProcessDateTimeFormats();
        HandDevice = &FDevice;
    }
    void TearDown() override { HandDevice = nullptr; }
    TTestHand FDevice;
};

// The fields are for show: as the card test dialogs open; Enter presses no button, and opening touches no
// device.
TEST_F(HandTestFormLogicTest, TheDialogOpensWithTheCardTestFields) {
    EXPECT_EQ(HandTestForm::EnterButton, "");
    const TDateTime before = Now();
    const TCardTestFields fields = HandTestForm::FormCreate();
    const TDateTime after = Now();
    EXPECT_EQ(fields.Building + "/" + fields.Floor + "/" + fields.Room, "00/01/01");
    EXPECT_FALSE(fields.IsCopy);
    const double second = 1.0 / 86400;
    const TDateTime start = StrToDateTime(fields.CheckIn), end = StrToDateTime(fields.CheckOut);
    EXPECT_TRUE(start >= before - 1.0 / 24 - second && start <= after - 1.0 / 24);
    EXPECT_TRUE(end >= before + 2 - second && end <= after + 2);
    EXPECT_TRUE(FDevice.Calls().empty());
}

// Each button calls its operation and nothing else; only the read shows a number.
TEST_F(HandTestFormLogicTest, EachButtonDrivesItsOperationAndOnlyReadShowsANumber) {
    const std::pair<HandTestForm::TReply (*)(), const char*> buttons[] = {
        {HandTestForm::OpenPortBtnClick, "Open"},       {HandTestForm::beepBtnClick, "Beep"},
        {HandTestForm::WriteCardBtnClick, "IssueHand"}, {HandTestForm::EraseCardBtnClick, "EraseHand"},
        {HandTestForm::ClosePortBtnClick, "Close"},     {HandTestForm::ReadCardBtnClick, "ReadHand"},
    };
    FDevice.Number = "手牌7";
    std::vector<std::string> expected;
    for (const auto& [click, operation] : buttons) {
        SCOPED_TRACE(operation);
        const HandTestForm::TReply reply = click();
        expected.push_back(operation);
        EXPECT_EQ(FDevice.Calls(), expected);
        EXPECT_TRUE(reply.Boxes.empty());
        EXPECT_EQ(reply.HandNo,
                  std::string(operation) == "ReadHand" ? std::optional<std::string>("手牌7") : std::nullopt);
    }
}

// A failed read shows what the device returned, as a rule nothing.
TEST_F(HandTestFormLogicTest, AFailedReadShowsWhatTheDeviceReturned) {
    FDevice.Result = false;
    for (const std::string number : {"", "H-9"}) {
        FDevice.Number = number;
        EXPECT_EQ(HandTestForm::ReadCardBtnClick().HandNo, number);
    }
}

// An error of the device ends the click in the error box and changes no field.
TEST_F(HandTestFormLogicTest, ADeviceErrorIsShownInTheErrorBox) {
    FDevice.Throw = true;
    for (HandTestForm::TReply (*click)() : {HandTestForm::ReadCardBtnClick, HandTestForm::OpenPortBtnClick}) {
        const HandTestForm::TReply reply = click();
        EXPECT_FALSE(reply.HandNo);
        EXPECT_EQ(reply.Boxes, std::vector<TFormMessage>{ErrorBox("手牌机没有响应")});
    }
}
