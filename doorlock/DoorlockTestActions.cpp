#include "doorlock/DoorlockTestActions.h"

#include <cstdint>
#include <functional>

#include "base/DateTime.h"
#include "base/ThreadRules.h"
#include "doorlock/CardIssue.h"
#include "host/BaseDoorlockUnit.h"
#include "host/ProcessState.h"
#include "host/WriteLog.h"
#include "icdll/CardResults.h"

namespace {

// Runs Operation (true when the device succeeded) and says how it went: the time, then what it wrote to
// the log, or Succeeded / Failed when it wrote nothing; an error it raised is the outcome's error box (and
// its line, when nothing was logged).
TTestOutcome Outcome(const std::function<bool()>& Operation, const std::string& Succeeded,
                     const std::string& Failed) {
    AssertMainThread();
    TTestOutcome outcome;
    std::string logged;
    {
        const TLogCapture capture;
        bool succeeded = false;
        RunCaught(outcome.Boxes, [&] { succeeded = Operation(); });
        outcome.Failed = !succeeded;
        for (const std::string& line : capture.Lines()) logged += (logged.empty() ? "" : "；") + line;
    }
    if (logged.empty())
        logged = !outcome.Boxes.empty() ? outcome.Boxes.back().Text : outcome.Failed ? Failed : Succeeded;
    outcome.Line = FormatDateTime("hh:nn:ss", Now()) + " " + logged;
    return outcome;
}

}  // namespace

namespace DoorlockTest {

TCardTestFields FormCreate() {
    return CardTestFieldsAt(Now());
}

TTestOutcome OpenPort() {
    return Outcome([] { return Doorlock->Open(); }, "串口已打开", "串口打开失败");
}

TTestOutcome ClosePort() {
    return Outcome([] { return Doorlock->Close(); }, CardResults::CloseLine(), CardResults::CloseLine());
}

std::vector<TFormMessage> Beep() {
    AssertMainThread();
    std::vector<TFormMessage> boxes;
    RunCaught(boxes, [] { Doorlock->Beep(); });
    return boxes;
}

TTestOutcome WriteCard(const TCardTestFields& Entry) {
    std::int64_t cardNo = 0;
    bool started = false;  // the times parsed: the card number box follows the write
    TTestOutcome outcome = Outcome(
        [&] {
            TCardIssue card;
            card.Building = Entry.Building;
            card.Floor = Entry.Floor;
            card.Room = Entry.Room;
            card.GuestName = "Test";
            card.CheckIn = StrToDateTime(Entry.CheckIn);
            card.CheckOut = StrToDateTime(Entry.CheckOut);
            card.IsCopy = Entry.IsCopy;
            started = true;
            return IssueGuestCard(card, cardNo);
        },
        "发卡成功", "发卡失败");
    if (started) outcome.CardNo = outcome.Failed ? std::string() : std::to_string(cardNo);
    return outcome;
}

TTestOutcome ReadCard() {
    std::int64_t cardNo = 0;
    TTestOutcome outcome = Outcome([&] { return Doorlock->ReadCard(cardNo); }, "读卡成功", "读卡失败");
    // After a failure the box is empty: a 0 there would pass for a card's number.
    outcome.CardNo = outcome.Failed ? std::string() : std::to_string(cardNo);
    return outcome;
}

TTestOutcome EraseCard() {
    return Outcome([] { return Doorlock->EraseCard(); }, "注销卡成功", "注销卡失败");
}

}  // namespace DoorlockTest
