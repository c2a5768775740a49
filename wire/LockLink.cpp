#include "wire/LockLink.h"

#include <algorithm>
#include <map>
#include <utility>

namespace {

std::string Seconds(std::chrono::milliseconds Span) {
    return std::to_string((Span.count() + 999) / 1000);
}

void Merge(TLinkStep& Into, TLinkStep&& From) {
    for (TLockRecord& record : From.Send) Into.Send.push_back(std::move(record));
    for (std::string& line : From.Log) Into.Log.push_back(std::move(line));
    for (TKeyRequest& request : From.Requests) Into.Requests.push_back(std::move(request));
    Into.Close = Into.Close || From.Close;
    if (From.LinkUp) Into.LinkUp = From.LinkUp;
}

// What an answer to a record that could not be read can still echo, so that its desk finds it: KC, WS
// and G#, each where the bytes have it once, in printable ASCII.
TKeyRequest EchoOfUnreadable(std::string_view Bytes) {
    std::map<std::string, std::optional<std::string>, std::less<>> found;
    for (std::size_t at = 3; at < Bytes.size();) {
        const std::size_t bar = std::min(Bytes.find('|', at), Bytes.size());
        const std::string_view field = Bytes.substr(at, bar - at);
        at = bar + 1;
        if (field.size() < 2 || bar == Bytes.size()) continue;
        const std::string id(field.substr(0, 2));
        if (id != "KC" && id != "WS" && id != "G#") continue;
        const std::string_view value = field.substr(2);
        const bool plain =
            std::all_of(value.begin(), value.end(), [](char c) { return c >= ' ' && c < 0x7F; });
        found[id] = found.contains(id) || !plain ? std::nullopt : std::optional<std::string>(value);
    }
    TKeyRequest echo;
    echo.Encoder = found["KC"];
    echo.Workstation = found["WS"];
    echo.Reservation = found["G#"];
    return echo;
}

std::string FieldList(const std::vector<std::string>& Ids) {
    std::string list;
    for (const std::string& id : Ids) list += (list.empty() ? "" : ", ") + id;
    return list;
}

}  // namespace

const std::vector<TRecordDescription>& LockSystemRecordTypes() {
    static const std::vector<TRecordDescription> types = {
        {"KR", {"KC", "WS", "KT", "RN", "GD", "DT", "GN", "G#", "K#", "DA", "TI"}},
        {"KD", {"KC", "WS", "RN", "G#", "DA", "TI"}},
        {"KZ", {"AS", "CT", "KC", "WS", "RN", "GA", "GD", "DT", "DA", "TI"}},
        {"KA", {"AS", "CT", "KC", "WS", "G#", "DA", "TI"}},
    };
    return types;
}

TLockLink::TLockLink(TLockLinkSettings Settings) : FSettings(std::move(Settings)) {}

TLinkStep TLockLink::Opened(const TLinkClock& Now) {
    TLinkStep step;
    if (Connected()) Merge(step, Closed(Now));
    FFramer = TLockRecordFramer();
    FState = TState::Listening;
    FLastHeard = Now.Steady;
    Wait(FSettings.ListenFirst, Now);
    step.Log.push_back("门锁记录连接已建立，等待 PMS 的 LS");
    return step;
}

TLinkStep TLockLink::Receive(std::string_view Bytes, const TLinkClock& Now) {
    TLinkStep step;
    FFramer.Append(Bytes);
    std::string data;
    for (;;) {
        const TLockRecordFramer::TOutcome outcome = FFramer.NextOutcome(data);
        if (outcome == TLockRecordFramer::TOutcome::NeedMore) break;
        if (outcome == TLockRecordFramer::TOutcome::Ready) {
            Merge(step, ReceivedRecordBytes(data, Now));
        } else {
            step.Log.push_back(FramerOutcomeText(outcome, data, FFramer, FSettings.CodePage));
        }
    }
    return step;
}

TLinkStep TLockLink::ReceivedRecordBytes(std::string_view Bytes, const TLinkClock& Now) {
    TLockRecord record;
    try {
        record = DecodeLockRecord(Bytes, FSettings.CodePage);
    } catch (const EBadLockRecord& e) {
        TLinkStep step;
        step.Log.push_back(std::string("收到的记录无法读取，已丢弃（") + e.what() +
                           "）: " + LockBytesForLog(Bytes, FSettings.CodePage));
        // A key request that cannot be read is still answered, so that the desk is not left waiting.
        const std::optional<TKeyRecordType> type = KeyRecordTypeOf(Bytes.substr(0, 2));
        if (type && Up()) {
            TKeyRequest unreadable = EchoOfUnreadable(Bytes);
            unreadable.Type = *type;
            Merge(step, Answer(AnswerTo(unreadable, TAnswerStatus::Unprocessable, "记录格式不对"), Now));
        }
        return step;
    }
    return Received(record, Now);
}

TLinkStep TLockLink::Received(const TLockRecord& Record, const TLinkClock& Now) {
    TLinkStep step;
    step.Log.push_back("收到记录: " + RenderLockRecord(Record));
    if (!Connected()) return step;
    FLastHeard = Now.Steady;
    FAliveCheck = false;  // whatever the PMS sends shows it is there
    const std::string& id = Record.Id;
    if (FState == TState::Ending) {
        if (id == "LE") {
            step.Log.push_back("PMS 应答了 LE，门锁记录链路已结束");
            GoDown(step, "");
            step.Close = true;
        } else {
            step.Log.push_back("门锁记录链路正在结束，记录 " + id + " 已忽略");
        }
        return step;
    }
    if (id == "LS") {
        Describe(step, Now);
    } else if (id == "LA") {
        if (FState == TState::Describing) {
            GoUp(step);
        } else if (FState != TState::Up) {
            // The PMS answered this side's LS, or greets first: it needs the description.
            Describe(step, Now);
        }
    } else if (id == "LE") {
        Send(step, StampedRecord("LE", Now.Local));
        GoDown(step, "PMS 结束了门锁记录链路（LE）");
        step.Close = true;
    } else if (const std::optional<TKeyRecordType> type = KeyRecordTypeOf(id); type && Up()) {
        TKeyRequest request = ReadKeyRequest(Record);
        if (!request.IgnoredFields.empty())
            step.Log.push_back("记录 " + id + " 中未使用的字段: " + FieldList(request.IgnoredFields));
        if (!request.Problem.empty()) {
            step.Log.push_back("记录 " + id + " 无法执行: " + request.Problem);
            Merge(step, Answer(AnswerTo(request, TAnswerStatus::Unprocessable, request.Problem), Now));
        } else {
            step.Requests.push_back(std::move(request));
        }
    } else if (!Up()) {
        step.Log.push_back("门锁记录链路尚未建立，记录 " + id + " 已忽略");
    } else {
        step.Log.push_back("不处理的记录 " + id + "，已忽略");
    }
    return step;
}

TLinkStep TLockLink::Answer(const TKeyAnswer& Answer, const TLinkClock& Now) {
    TLinkStep step;
    TLockRecord record = KeyAnswerRecord(Answer, Now.Local);
    if (Up()) {
        Send(step, std::move(record));
        return step;
    }
    step.Log.push_back("门锁记录链路未建立，应答暂存，链路建立后发送: " + RenderLockRecord(record));
    FHeld.push_back(std::move(record));
    if (FHeld.size() > FSettings.MaxHeldAnswers) {
        step.Log.push_back("暂存的应答超过 " + std::to_string(FSettings.MaxHeldAnswers) +
                           " 条，最早的一条已丢弃: " + RenderLockRecord(FHeld.front()));
        FHeld.pop_front();
    }
    return step;
}

TLinkStep TLockLink::Tick(const TLinkClock& Now) {
    TLinkStep step;
    const std::optional<std::chrono::steady_clock::time_point> due = NextTick();
    if (!due || Now.Steady < *due) return step;
    const auto fail = [&](std::string Why) {
        step.Log.push_back(std::move(Why));
        GoDown(step, "");
        step.Close = true;
    };
    switch (FState) {
        case TState::Listening:
            Send(step, StampedRecord("LS", Now.Local));
            FState = TState::Calling;
            Wait(FSettings.AnswerWait, Now);
            break;
        case TState::Calling:
            fail("PMS 在 " + Seconds(FSettings.AnswerWait) +
                 " 秒内没有开始门锁记录链路（没有 LS 或 LA），断开连接");
            break;
        case TState::Describing:
            fail("PMS 在 " + Seconds(FSettings.AnswerWait) +
                 " 秒内没有应答 LA，门锁记录链路没有建立，断开连接");
            break;
        case TState::Up:
            if (FAliveCheck) {
                fail("PMS 在 " + Seconds(FSettings.AnswerWait) + " 秒内没有应答链路检查（LS），断开连接");
            } else {
                Send(step, StampedRecord("LS", Now.Local));
                FAliveCheck = true;
                Wait(FSettings.AnswerWait, Now);
            }
            break;
        case TState::Ending:
            fail("PMS 在 " + Seconds(FSettings.EndWait) + " 秒内没有应答 LE，断开连接");
            break;
        case TState::Closed:
            break;
    }
    return step;
}

TLinkStep TLockLink::End(const TLinkClock& Now) {
    TLinkStep step;
    if (!Connected() || FState == TState::Ending) return step;
    Send(step, StampedRecord("LE", Now.Local));
    FState = TState::Ending;
    Wait(FSettings.EndWait, Now);
    return step;
}

TLinkStep TLockLink::Closed(const TLinkClock&) {
    TLinkStep step;
    if (Connected()) GoDown(step, "门锁记录连接已断开");
    return step;
}

TLinkStep TLockLink::Unsent(const std::vector<TLockRecord>& Records) {
    TLinkStep step;
    std::deque<TLockRecord> answers;
    for (const TLockRecord& record : Records)
        if (record.Id == "KA" || record.Id == "KZ") answers.push_back(record);
    if (answers.empty()) return step;
    step.Log.push_back(std::to_string(answers.size()) + " 条应答没有送达，链路建立后再发送");
    FHeld.insert(FHeld.begin(), answers.begin(), answers.end());
    while (FHeld.size() > FSettings.MaxHeldAnswers) {
        step.Log.push_back("暂存的应答超过 " + std::to_string(FSettings.MaxHeldAnswers) +
                           " 条，最早的一条已丢弃: " + RenderLockRecord(FHeld.front()));
        FHeld.pop_front();
    }
    return step;
}

std::optional<std::chrono::steady_clock::time_point> TLockLink::NextTick() const {
    if (FState == TState::Up && !FAliveCheck) return FLastHeard + FSettings.AliveInterval;
    if (FState == TState::Closed) return std::nullopt;
    return FDeadline;
}

std::string TLockLink::Wire(const std::vector<TLockRecord>& Records) const {
    std::string bytes;
    for (const TLockRecord& record : Records) bytes += EncodeLockRecord(record, FSettings.CodePage);
    return bytes;
}

void TLockLink::Send(TLinkStep& Step, TLockRecord Record) {
    Step.Log.push_back("发送记录: " + RenderLockRecord(Record));
    Step.Send.push_back(std::move(Record));
}

void TLockLink::Describe(TLinkStep& Step, const TLinkClock& Now) {
    TLockRecord description = StampedRecord("LD", Now.Local);
    description.Add("V#", FSettings.Version).Add("IF", "DL");
    Send(Step, std::move(description));
    for (const TRecordDescription& type : LockSystemRecordTypes()) Send(Step, DescribeRecord(type));
    Send(Step, StampedRecord("LA", Now.Local));
    FState = TState::Describing;
    Wait(FSettings.AnswerWait, Now);
}

void TLockLink::GoUp(TLinkStep& Step) {
    FState = TState::Up;
    FAliveCheck = false;
    FDeadline.reset();
    if (!FReportedUp) {
        Step.Log.push_back("门锁记录链路已建立");
        Step.LinkUp = true;
        FReportedUp = true;
    }
    while (!FHeld.empty()) {
        Send(Step, std::move(FHeld.front()));
        FHeld.pop_front();
    }
}

void TLockLink::GoDown(TLinkStep& Step, std::string Why) {
    FState = TState::Closed;
    FDeadline.reset();
    FAliveCheck = false;
    if (!Why.empty()) Step.Log.push_back(std::move(Why));
    if (FReportedUp) {
        Step.Log.push_back("门锁记录链路已断开");
        Step.LinkUp = false;
        FReportedUp = false;
    }
}

void TLockLink::Wait(std::chrono::milliseconds For, const TLinkClock& Now) {
    FDeadline = Now.Steady + For;
}
