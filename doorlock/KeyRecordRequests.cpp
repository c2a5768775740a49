#include "doorlock/KeyRecordRequests.h"

#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "doorlock/CardIssue.h"
#include "doorlock/EncoderRegistry.h"
#include "host/StatusReport.h"
#include "host/WriteLog.h"

namespace {

void NoteOutcome(const std::string& Text, bool Succeeded) {
    NoteLastOperation("门锁记录: " + Text, Succeeded);
}

// The log's and the window's line of an operation that ended with a result.
void SayOutcome(const std::string& Text, bool Succeeded) {
    WriteLog(Text);
    NoteOutcome(Text, Succeeded);
}

TKeyAnswer IssueKey(const TKeyRequest& Request, const TKeyRecordRules& Rules, const TEncoder& Encoder,
                    std::chrono::milliseconds TurnWait) {
    std::variant<TCardIssue, TKeyAnswer> made = KeyCard(Request, Rules, Now());
    if (TKeyAnswer* refused = std::get_if<TKeyAnswer>(&made)) return *refused;
    const TCardIssue& card = std::get<TCardIssue>(made);
    std::int64_t cardNo = 0;
    bool written = false;
    try {
        written = Encoder.IssueCard(card, TurnWait, cardNo);
    } catch (...) {
        NoteOutcome("房间(" + card.Room + ")发卡失败", false);
        return FailureAnswer(Request, std::current_exception());
    }
    const std::string line = "房间(" + card.Room + (written ? ")发卡成功" : ")发卡失败");
    WriteLog(line);
    NoteOutcome(written ? line + "，卡号 " + std::to_string(cardNo) : line, written);
    return IssueAnswer(Request, written);
}

TKeyAnswer ReadKey(const TKeyRequest& Request, const TKeyRecordRules& Rules, const TEncoder& Encoder,
                   std::chrono::milliseconds TurnWait) {
    std::int64_t cardNo = 0;
    std::string data;
    std::optional<TCardContents> card;
    try {
        // A card whose data is not a guest card's 29 digits is known by its number alone.
        if (Encoder.ReadCard(TurnWait, cardNo, data))
            card = CardContentsOfData(data).value_or(CardContentsOfNumber(cardNo));
    } catch (...) {
        NoteOutcome("读卡失败", false);
        return FailureAnswer(Request, std::current_exception());
    }
    SayOutcome(card ? "读卡成功，卡号为：" + std::to_string(cardNo) : std::string("读卡失败"),
               card.has_value());
    return ReadAnswer(Request, card, Rules);
}

TKeyAnswer DeleteKey(const TKeyRequest& Request, const TKeyRecordRules& Rules, const TEncoder& Encoder,
                     std::chrono::milliseconds TurnWait) {
    // A KD with RN erases only a card of that room: the card is read and checked in the encoder's turn.
    const auto refusal = [Request, Rules](const std::optional<std::string>& Data) {
        const std::optional<TCardContents> card = Data ? CardContentsOfData(*Data) : std::nullopt;
        return DeleteRefusal(Request, card, Rules);
    };
    TIcDoorlock::TCheckedErase erase;
    try {
        if (Request.Room.empty()) {
            erase.Erased = Encoder.EraseCard(TurnWait);
        } else {
            if (std::optional<TKeyAnswer> refused = refusal(std::nullopt))
                return *refused;  // RN fits no pattern
            erase = Encoder.EraseCard(TurnWait, [refusal](const std::optional<std::string>& Data) {
                return !refusal(Data).has_value();
            });
        }
    } catch (...) {
        NoteOutcome("注销卡失败", false);
        return FailureAnswer(Request, std::current_exception());
    }
    if (erase.Refused) {
        NoteOutcome("注销卡失败：卡不是 " + Request.Room + " 房的", false);
        return *refusal(erase.CardData);
    }
    SayOutcome(erase.Erased ? "注销卡成功" : "注销卡失败", erase.Erased);
    return EraseAnswer(Request, erase.Erased);
}

}  // namespace

TKeyAnswer CarryOutKeyRequest(const TKeyRequest& Request, const TKeyRecordRules& Rules,
                              std::chrono::milliseconds TurnWait) {
    static const char* const Ids[] = {"KR", "KD", "KZ", "KM"};
    WriteLog(std::string("执行操作-> 门锁记录 ") + Ids[static_cast<int>(Request.Type)] + "，发卡器 " +
             Request.Encoder.value_or("") + "，工作站 " + Request.Workstation.value_or(""));
    try {
        if (Request.Type == TKeyRecordType::Change) return KeyChangeAnswer(Request);
        const std::optional<int> number = EncoderNumber(Request.Encoder.value_or(""));
        const TEncoder* encoder = number ? FindEncoder(*number) : nullptr;
        if (encoder == nullptr) return UnknownEncoderAnswer(Request);
        switch (Request.Type) {
            case TKeyRecordType::Request:
                return IssueKey(Request, Rules, *encoder, TurnWait);
            case TKeyRecordType::Read:
                return ReadKey(Request, Rules, *encoder, TurnWait);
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
