#include "client/PmsLink.h"

#include <algorithm>

TPmsStep TPmsLink::Opened(TDateTime Now) {
    FState = TState::Starting;
    FTypes.clear();
    return {{StampedRecord("LS", Now)}, {}, {}, false};
}

TPmsStep TPmsLink::Received(const TLockRecord& Record, TDateTime Now) {
    TPmsStep step;
    const std::string& id = Record.Id;
    if (FState == TState::Closed || FState == TState::Ended) return step;
    if (id == "LE") {
        if (FState != TState::Ending) step.Send.push_back(StampedRecord("LE", Now));
        FState = TState::Ended;
        step.Close = true;
    } else if (FState == TState::Ending) {
        if (id != "LA" && id != "LS") step.Data.push_back(Record);
    } else if (id == "LS") {
        step.Send.push_back(StampedRecord("LA", Now));
    } else if (id == "LD") {
        // A description, the first or a new one: the link is up again once its LA has come.
        FTypes.clear();
        FState = TState::Described;
    } else if (id == "LR") {
        try {
            FTypes.push_back(ReadRecordDescription(Record));
        } catch (const EBadLockRecord& e) {
            step.Notes.push_back(e.what());
        }
        if (FState != TState::Described) step.Notes.push_back("LR 没有跟在 LD 之后");
    } else if (id == "LA") {
        if (FState == TState::Described) {
            step.Send.push_back(StampedRecord("LA", Now));
            FState = TState::Up;
        } else if (FState == TState::Starting) {
            step.Notes.push_back("门锁系统没有发 LD 就发了 LA：链路没有建立");
        }
    } else {
        if (FState != TState::Up) step.Notes.push_back("链路建立之前收到了数据记录 " + id);
        step.Data.push_back(Record);
    }
    return step;
}

TPmsStep TPmsLink::End(TDateTime Now) {
    if (FState == TState::Closed || FState == TState::Ended || FState == TState::Ending) return {};
    FState = TState::Ending;
    return {{StampedRecord("LE", Now)}, {}, {}, false};
}

bool TPmsLink::Wants(std::string_view RecordId) const {
    return std::any_of(FTypes.begin(), FTypes.end(),
                       [&](const TRecordDescription& type) { return type.RecordId == RecordId; });
}
