#include "doorlock/KeyRecordCards.h"

#include <algorithm>

#include "base/StrUtils.h"
#include "doorlock/LockLinkOption.h"
#include "host/DeviceGate.h"
#include "host/RequestContext.h"
#include "host/SysOptionUnit.h"
#include "icdll/CardData.h"

namespace {

// The value of up to nine digits, or -1 when they are not that.
int DigitsValue(std::string_view Digits) {
    if (Digits.empty() || Digits.size() > 9 || !std::all_of(Digits.begin(), Digits.end(), IsDigit)) return -1;
    int value = 0;
    for (char c : Digits) value = value * 10 + (c - '0');
    return value;
}

// yymmddhhnn of a card; nothing when it names no moment.
std::optional<TDateTime> CardMoment(std::string_view Text) {
    int part[5];
    for (int i = 0; i < 5; ++i) {
        part[i] = DigitsValue(Text.substr(static_cast<std::size_t>(i) * 2, 2));
        if (part[i] < 0) return std::nullopt;
    }
    TDateTime moment = 0;
    if (!TryEncodeDateTime(2000 + part[0], part[1], part[2], part[3], part[4], 0, 0, moment))
        return std::nullopt;
    return moment;
}

TKeyAnswer Unprocessable(const TKeyRequest& Request, std::string Text) {
    return AnswerTo(Request, TAnswerStatus::Unprocessable, std::move(Text));
}

std::string RoomLayoutMismatch(const std::string& Room) {
    return "房号 " + Room + " 不符合房号格式";
}

}  // namespace

TKeyRecordRules KeyRecordRules(const TLockLinkOption& Link, const TSysOption& Sys) {
    return {Link.RoomLayout, Link.Building, Link.CheckOutTime, Sys.DelayMinutes, Sys.DelayMinutes2};
}

std::optional<int> EncoderNumber(std::string_view KeyCoder) {
    if (DigitsValue(KeyCoder) < 0) return std::nullopt;
    KeyCoder.remove_prefix(std::min(KeyCoder.find_first_not_of('0'), KeyCoder.size()));  // 01 is 1
    if (KeyCoder.empty() || KeyCoder.size() > 3) return std::nullopt;
    return DigitsValue(KeyCoder);
}

std::variant<TCardIssue, TKeyAnswer> KeyCard(const TKeyRequest& Request, const TKeyRecordRules& Rules,
                                             TDateTime Now) {
    if (Request.KeyType == TKeyType::OneShot) return Unprocessable(Request, "不能制作一次性钥匙");
    if (!Request.Suite.empty()) return Unprocessable(Request, "不能制作套房钥匙（SI）");
    const std::optional<TRoomCodes> codes = Rules.RoomLayout.Split(Request.Room, Rules.Building);
    if (!codes) return Unprocessable(Request, RoomLayoutMismatch(Request.Room));
    TCardIssue card;
    card.RegisterId = Request.Reservation.value_or("");
    card.Building = codes->Building;
    card.Floor = codes->Floor;
    card.Room = codes->Room;
    card.GuestName = Request.GuestName;
    card.CheckIn = IncMinute(Now, -Rules.DelayMinutes);
    card.CheckOut = IncMinute(Request.Departure,
                              Request.DepartureTime.value_or(Rules.CheckOutTime) + Rules.DelayMinutes2);
    card.IsCopy = Request.KeyType == TKeyType::Duplicate;
    return card;
}

TCardContents CardContentsOfNumber(std::int64_t CardNo) {
    // Sixteen digits: floor (3), room (3), then the start, yymmddhhnn.
    TCardContents card;
    if (CardNo < 0) return card;
    const std::string digits = std::to_string(CardNo);
    const std::string all = std::string(digits.size() < 16 ? 16 - digits.size() : 0, '0') + digits;
    card.Floor = DigitsValue(std::string_view(all).substr(0, all.size() - 13));
    card.Room = DigitsValue(std::string_view(all).substr(all.size() - 13, 3));
    card.Start = CardMoment(std::string_view(all).substr(all.size() - 10));
    return card;
}

std::optional<TCardContents> CardContentsOfData(std::string_view Data) {
    if (Data.size() != CardData::Length || !std::all_of(Data.begin(), Data.end(), IsDigit))
        return std::nullopt;
    TCardContents card;
    card.Building = DigitsValue(Data.substr(0, 3));
    card.Floor = DigitsValue(Data.substr(3, 3));
    card.Room = DigitsValue(Data.substr(6, 3));
    card.Start = CardMoment(Data.substr(9, 10));
    card.End = CardMoment(Data.substr(19, 10));
    return card;
}

std::optional<TKeyAnswer> DeleteRefusal(const TKeyRequest& Request, const std::optional<TCardContents>& Card,
                                        const TKeyRecordRules& Rules) {
    if (Request.Room.empty()) return std::nullopt;
    const std::optional<TRoomCodes> codes = Rules.RoomLayout.Split(Request.Room, Rules.Building);
    if (!codes) return Unprocessable(Request, RoomLayoutMismatch(Request.Room));
    if (!Card) return std::nullopt;
    const bool sameRoom = Card->Floor == DigitsValue(codes->Floor) &&
                          Card->Room == DigitsValue(codes->Room) &&
                          (!Card->Building || *Card->Building == DigitsValue(codes->Building));
    if (sameRoom) return std::nullopt;
    return Unprocessable(Request, "发卡器上的卡不是 " + Request.Room + " 房的");
}

TKeyAnswer IssueAnswer(const TKeyRequest& Request, bool Written) {
    return Written ? AnswerTo(Request, TAnswerStatus::Ok, "发卡成功")
                   : AnswerTo(Request, TAnswerStatus::Retry, "发卡失败，请检查卡后重试");
}

TKeyAnswer EraseAnswer(const TKeyRequest& Request, bool Erased) {
    return Erased ? AnswerTo(Request, TAnswerStatus::Ok, "注销卡成功")
                  : AnswerTo(Request, TAnswerStatus::Retry, "注销卡失败，请检查卡后重试");
}

TKeyAnswer ReadAnswer(const TKeyRequest& Request, const std::optional<TCardContents>& Card,
                      const TKeyRecordRules& Rules) {
    if (!Card) return AnswerTo(Request, TAnswerStatus::Retry, "读卡失败，请检查卡后重试");
    TKeyAnswer answer = AnswerTo(Request, TAnswerStatus::Ok, "读卡成功");
    answer.Room = Rules.RoomLayout.Join(Card->Building, Card->Floor, Card->Room, Rules.Building).value_or("");
    answer.ValidFrom = Card->Start;
    answer.ValidTo = Card->End;
    return answer;
}

TKeyAnswer FailureAnswer(const TKeyRequest& Request, std::exception_ptr Error) {
    try {
        std::rethrow_exception(Error);
    } catch (const ECardRefused&) {
        return Unprocessable(Request, "离店时间已过，卡打不开门");
    } catch (const EConvertError&) {
        return Unprocessable(Request, "房号不能写到卡上");
    } catch (const EDeviceBusy&) {
        return AnswerTo(Request, TAnswerStatus::Busy, "发卡器忙，请稍后再试");
    } catch (const EDeviceUnavailable& e) {
        return AnswerTo(Request, TAnswerStatus::Retry,
                        e.Late() ? "发卡器没有及时应答" : "发卡器没有应答，请重试");
    } catch (const ERequestAbandoned&) {
        return AnswerTo(Request, TAnswerStatus::Retry, "系统正在停止，请稍后重试");
    } catch (...) {
        return AnswerTo(Request, TAnswerStatus::Retry, "发卡器出错，请重试");
    }
}

TKeyAnswer UnknownEncoderAnswer(const TKeyRequest& Request) {
    return Unprocessable(Request, "没有发卡器 " + Request.Encoder.value_or(""));
}

TKeyAnswer KeyChangeAnswer(const TKeyRequest& Request) {
    return Unprocessable(Request, "离线门锁系统不能修改钥匙");
}
