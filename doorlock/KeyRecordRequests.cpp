#include "doorlock/KeyRecordRequests.h"

#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "doorlock/CardIssue.h"
#include "host/BaseDoorlockUnit.h"
#include "host/DeviceGate.h"
#include "host/ProcessState.h"
#include "host/StatusReport.h"
#include "host/WriteLog.h"

namespace {

using TClock = std::chrono::steady_clock;

// The encoder of a request's KC: null when this keybridge has none of that number.
TBaseDoorlock* EncoderOf(const TKeyRequest& Request) {
    const std::optional<int> number = EncoderNumber(Request.Encoder.value_or(""));
    return number == 1 ? Doorlock : nullptr;
}

void NoteOutcome(const std::string& Text, bool Succeeded) {
    NoteLastOperation("门锁记录: " + Text, Succeeded);
}

TKeyAnswer IssueKey(const TKeyRequest& Request, const TKeyRecordRules& Rules, TBaseDoorlock& Encoder,
                    std::chrono::milliseconds TurnWait) {
    std::variant<TCardIssue, TKeyAnswer> made = KeyCard(Request, Rules, Now());
    if (TKeyAnswer* refused = std::get_if<TKeyAnswer>(&made)) return *refused;
    const TCardIssue& card = std::get<TCardIssue>(made);
    std::int64_t cardNo = 0;
    bool written = false;
    try {
        const TTurnDeadline turn(TClock::now() + TurnWait);
        static_cast<void>(Encoder);
        written = IssueGuestCard(card, cardNo);
    } catch (...) {
        NoteOutcome("房间(" + card.Room + ")发卡失败", false);
        return FailureAnswer(Request, std::current_exception());
    }
    const std::string line = "房间(" + card.Room + (written ? ")发卡成功" : ")发卡失败");
    WriteLog(line);
    NoteOutcome(written ? line + "，卡号 " + std::to_string(cardNo) : line, written);
    return IssueAnswer(Request, written);
}

// The card on the encoder, as far as it could be read: nothing when none could.
std::optional<TCardContents> ReadKey(TBaseDoorlock& Encoder, std::chrono::milliseconds TurnWait) {
    const TTurnDeadline turn(TClock::now() + TurnWait);
    std::int64_t cardNo = 0;
    if (!Encoder.ReadCard(cardNo)) return std::nullopt;
    return CardContentsOfNumber(cardNo);
}

TKeyAnswer ReadKeyAnswer(const TKeyRequest& Request, const TKeyRecordRules& Rules, TBaseDoorlock& Encoder,
                         std::chrono::milliseconds TurnWait) {
    std::optional<TCardContents> card;
    try {
        card = ReadKey(Encoder, TurnWait);
    } catch (...) {
        NoteOutcome("读卡失败", false);
        return FailureAnswer(Request, std::current_exception());
    }
    WriteLog(card ? "读卡成功" : "读卡失败");
    NoteOutcome(card ? "读卡成功" : "读卡失败", card.has_value());
    return ReadAnswer(Request, card, Rules);
}

TKeyAnswer DeleteKey(const TKeyRequest& Request, const TKeyRecordRules& Rules, TBaseDoorlock& Encoder,
                     std::chrono::milliseconds TurnWait) {
    bool erased = false;
    try {
        if (!Request.Room.empty()) {
            if (std::optional<TKeyAnswer> refused =
                    DeleteRefusal(Request, ReadKey(Encoder, TurnWait), Rules)) {
                NoteOutcome("注销卡失败", false);
                return *refused;
            }
        }
        const TTurnDeadline turn(TClock::now() + TurnWait);
        erased = Encoder.EraseCard();
    } catch (...) {
        NoteOutcome("注销卡失败", false);
        return FailureAnswer(Request, std::current_exception());
    }
    WriteLog(erased ? "注销卡成功" : "注销卡失败");
    NoteOutcome(erased ? "注销卡成功" : "注销卡失败", erased);
    return EraseAnswer(Request, erased);
}

}  // namespace

TKeyAnswer CarryOutKeyRequest(const TKeyRequest& Request, const TKeyRecordRules& Rules,
                              std::chrono::milliseconds TurnWait) {
    static const char* const Ids[] = {"KR", "KD", "KZ", "KM"};
    WriteLog(std::string("执行操作-> 门锁记录 ") + Ids[static_cast<int>(Request.Type)] + "，发卡器 " +
             Request.Encoder.value_or("") + "，工作站 " + Request.Workstation.value_or(""));
    try {
        if (Request.Type == TKeyRecordType::Change) return KeyChangeAnswer(Request);
        TBaseDoorlock* encoder = EncoderOf(Request);
        if (encoder == nullptr) return UnknownEncoderAnswer(Request);
        switch (Request.Type) {
            case TKeyRecordType::Request:
                return IssueKey(Request, Rules, *encoder, TurnWait);
            case TKeyRecordType::Read:
                return ReadKeyAnswer(Request, Rules, *encoder, TurnWait);
            case TKeyRecordType::Delete:
                return DeleteKey(Request, Rules, *encoder, TurnWait);
            case TKeyRecordType::Change:
                break;
        }
    } catch (const std::exception& e) {  // the card logic's own failures are answered above; this is the rest
        WriteLog(std::string("门锁记录请求出错: ") + e.what());
    }
    return AnswerTo(Request, TAnswerStatus::Retry, "发卡器出错，请重试");
}
