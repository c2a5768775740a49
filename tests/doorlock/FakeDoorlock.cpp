#include "tests/doorlock/FakeDoorlock.h"

#include <algorithm>
#include <stdexcept>

#include "host/DeviceGate.h"

TFakeDoorlock::TFakeDoorlock(bool ThroughGate)
    : FGate(ThroughGate ? std::make_unique<TDeviceGate>("门锁发卡器", std::chrono::minutes(1)) : nullptr) {}

TFakeDoorlock::~TFakeDoorlock() = default;

template <class T>
T TFakeDoorlock::Serve(const std::string& Name, std::function<T()> Call) {
    const auto run = [this, &Name, &Call]() -> T {
        {
            std::unique_lock lock(FMutex);
            FCalls.push_back(Name);
            FCaller = std::this_thread::get_id();
            FChanged.notify_all();
            FChanged.wait(lock, [this] { return !FHeld; });
        }
        if (const auto failure = Throws.find(Name); failure != Throws.end())
            throw std::runtime_error(failure->second);
        return Call();
    };
    if (FGate) return FGate->Run<T>(run);
    return run();
}

void TFakeDoorlock::ShowOptions() {
    Serve<bool>("ShowOptions", [this] {
        if (Forward) Forward->ShowOptions();
        return true;
    });
}

bool TFakeDoorlock::Open() {
    return Serve<bool>("Open", [this] { return Forward ? Forward->Open() : Result; });
}

void TFakeDoorlock::Beep() {
    Serve<bool>("Beep", [this] {
        if (Forward) Forward->Beep();
        return true;
    });
}

bool TFakeDoorlock::Close() {
    return Serve<bool>("Close", [this] { return Forward ? Forward->Close() : Result; });
}

bool TFakeDoorlock::IssueCard(const std::string& RegisterId, const std::string& Building,
                              const std::string& Floor, const std::string& Room, const std::string& GuestName,
                              TDateTime CheckIn, TDateTime CheckIn2, TDateTime CheckOut, TDateTime CheckOut2,
                              bool IsCopy, std::int64_t& Number) {
    {
        const std::lock_guard lock(FMutex);
        FIssues.push_back(
            {RegisterId, Building, Floor, Room, GuestName, CheckIn, CheckIn2, CheckOut, CheckOut2, IsCopy});
    }
    return Serve<bool>("IssueCard", [&] {
        if (Forward)
            return Forward->IssueCard(RegisterId, Building, Floor, Room, GuestName, CheckIn, CheckIn2,
                                      CheckOut, CheckOut2, IsCopy, Number);
        if (Result || FailedCardNo >= 0) Number = Result ? CardNo : FailedCardNo;
        return Result;
    });
}

bool TFakeDoorlock::ReadCard(std::int64_t& Number) {
    return Serve<bool>("ReadCard", [&] {
        if (Forward) return Forward->ReadCard(Number);
        if (Result || FailedCardNo >= 0) Number = Result ? CardNo : FailedCardNo;
        return Result;
    });
}

bool TFakeDoorlock::EraseCard() {
    return Serve<bool>("EraseCard", [this] { return Forward ? Forward->EraseCard() : Result; });
}

std::vector<std::string> TFakeDoorlock::Calls() const {
    const std::lock_guard lock(FMutex);
    return FCalls;
}

std::vector<TFakeDoorlock::TIssue> TFakeDoorlock::Issues() const {
    const std::lock_guard lock(FMutex);
    return FIssues;
}

int TFakeDoorlock::Count(const std::string& Call) const {
    const std::lock_guard lock(FMutex);
    return static_cast<int>(std::count(FCalls.begin(), FCalls.end(), Call));
}

void TFakeDoorlock::Forget() {
    const std::lock_guard lock(FMutex);
    FCalls.clear();
    FIssues.clear();
}

void TFakeDoorlock::Hold() {
    const std::lock_guard lock(FMutex);
    FHeld = true;
}

void TFakeDoorlock::Release() {
    const std::lock_guard lock(FMutex);
    FHeld = false;
    FChanged.notify_all();
}

bool TFakeDoorlock::WaitEntered(int Count) {
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, std::chrono::minutes(1),
                             [&] { return static_cast<int>(FCalls.size()) >= Count; });
}

int TFakeDoorlock::Entered() const {
    const std::lock_guard lock(FMutex);
    return static_cast<int>(FCalls.size());
}

std::thread::id TFakeDoorlock::Caller() const {
    const std::lock_guard lock(FMutex);
    return FCaller;
}
