#include "host/DeviceGate.h"

#include <exception>
#include <thread>
#include <utility>

#include "base/DateTime.h"
#include "host/RequestContext.h"
#include "host/WriteLog.h"

namespace {
thread_local std::optional<TTurnDeadline::TBound> TurnBound;
}  // namespace

void TLateCall::WhenDone(std::function<void(std::exception_ptr Error)> Then) {
    FEnd.WhenDone([Then = std::move(Then)](std::exception_ptr Error) {
        try {
            Then(std::move(Error));
        } catch (const std::exception& e) {  // nobody above this to take it
            WriteLog(e.what());
        }
    });
}

void TLateCall::Finish(std::exception_ptr Error) {
    // Not on the device's thread: the continuations may take a while (the record store), and the device
    // serves the next caller meanwhile. The work keeps the process-wide services alive until it ends.
    std::thread([self = shared_from_this(), Error = std::move(Error),
                 work = std::make_shared<TActiveWork>()] {
        self->FEnd.Finish(Error);
    }).detach();
}

TTurnDeadline::TTurnDeadline(TClock::time_point Deadline) {
    Enter({Deadline, std::nullopt});
}

TTurnDeadline::TTurnDeadline(std::chrono::milliseconds Wait) {
    Enter({TClock::now() + Wait, Wait});
}

void TTurnDeadline::Enter(TBound Bound) {
    FOuter = TurnBound;
    if (!FOuter || Bound.Deadline < FOuter->Deadline) TurnBound = Bound;
}

TTurnDeadline::~TTurnDeadline() {
    TurnBound = FOuter;
}

std::optional<TTurnDeadline::TBound> TTurnDeadline::Current() {
    return TurnBound;
}

TDeviceGate::TDeviceGate(std::string Name, std::chrono::milliseconds Limit)
    : FWorker(std::make_unique<TTimedWorker>()), FName(std::move(Name)), FLimit(Limit) {}

// A late call goes on on the worker's thread, which the worker leaves to itself.
TDeviceGate::~TDeviceGate() = default;

void TDeviceGate::RunJob(std::function<void()> Job) {
    TTimedWorker::TLimits limits;
    limits.Deadline = std::chrono::steady_clock::now() + FLimit;
    // The wait that a turn which does not come is said to have had.
    std::chrono::milliseconds turnWait = FLimit;
    if (const auto shared = TTurnDeadline::Current(); shared && shared->Deadline < limits.Deadline) {
        limits.Deadline = shared->Deadline;
        turnWait = shared->Wait.value_or(FLimit);
    }
    // A call that has started gets the whole limit, however long its turn took: cutting it short would
    // answer a card that the encoder is about to write as failed.
    limits.RunLimit = FLimit;
    const TRequestContext* request = CurrentRequest();
    const std::shared_ptr<TDeviceTurnClaim> turns = request != nullptr ? request->DeviceTurns() : nullptr;
    bool stopping = false;
    if (request != nullptr) {
        limits.GiveUp = [request, &turns, &stopping] {
            stopping = request->Stopping();
            return stopping || (turns && turns->WasCut()) || request->PeerGone();
        };
    }
    // Logs, then gives the error to throw.
    auto fail = [](const std::string& Why, std::shared_ptr<TLateCall> Late = nullptr) -> EDeviceUnavailable {
        WriteLog(Why);
        return EDeviceUnavailable(Why, std::move(Late));
    };
    auto busy = [](const std::string& Why) -> EDeviceBusy {
        WriteLog(Why);
        return EDeviceBusy(Why);
    };
    const std::string cut = "连接已关闭，为新连接让位，请求没有执行";
    if (turns && !turns->Wait()) throw fail(cut);
    const std::string limit = SecondsText(FLimit);
    // The call that finds its request cut as it starts leaves the device alone.
    struct TCut {};
    TTimedWorker::TResult result;
    try {
        result = FWorker->Call(
            [Job = std::move(Job), turns] {
                if (turns && !turns->Start()) throw TCut();
                const TActiveWork work;
                Job();
            },
            limits);
    } catch (const TCut&) {
        throw fail(cut);
    }
    if (result.Outcome != TTimedWorker::TOutcome::Done && result.Outcome != TTimedWorker::TOutcome::Late &&
        turns)
        turns->EndWait();
    switch (result.Outcome) {
        case TTimedWorker::TOutcome::Done:
            return;
        case TTimedWorker::TOutcome::Busy:
            throw busy(FName + "仍在执行一个超时的操作，请求没有执行");
        case TTimedWorker::TOutcome::GaveUp:
            if (stopping) CheckRequestMayDriveDevice();  // throws
            if (turns && turns->WasCut()) throw fail(cut);
            throw fail("PMS 已经断开连接，请求没有执行");
        case TTimedWorker::TOutcome::NotStarted:
            throw busy("等待" + FName + "超过 " + SecondsText(turnWait) + " 秒，请求没有执行");
        case TTimedWorker::TOutcome::Late:
            break;
    }
    auto late = std::make_shared<TLateCall>();
    const EDeviceUnavailable error = fail(FName + "在 " + limit + " 秒内没有应答", late);
    // Made while the call still runs, so that the process-wide services stay until the continuations
    // have work of their own.
    result.End->WhenDone(
        [late, name = FName, work = std::make_shared<TActiveWork>()](std::exception_ptr Error) {
            WriteLog(name + "的超时操作已经结束");
            late->Finish(Error);
        });
    throw error;
}
