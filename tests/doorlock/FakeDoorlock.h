#pragma once
// The tests' door-lock device: answers as it is set, notes every call, fails a call as a broken device
// would, holds its calls until released, runs them through a device gate like the real encoder, or
// passes them on to another device (the real driver) and notes them on the way. Thread-safe: calls come
// from any thread; the settings below are set before the calls they shape.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/DateTime.h"
#include "host/BaseDoorlockUnit.h"

class TDeviceGate;

class TFakeDoorlock : public TBaseDoorlock {
public:
    struct TIssue {
        std::string RegisterId, Building, Floor, Room, GuestName;
        TDateTime CheckIn, CheckIn2, CheckOut, CheckOut2;
        bool IsCopy;
    };

    // ThroughGate: one call at a time, each on the gate's thread, as the real encoder's.
    explicit TFakeDoorlock(bool ThroughGate = false);
    ~TFakeDoorlock() override;

    // What a call answers: Open, Close, the card operations.
    bool Result = true;
    std::int64_t CardNo = 42;        // a read or write that succeeds gives it
    std::int64_t FailedCardNo = -1;  // one that fails gives it when it is not negative
    // A call named here ("IssueCard", "ShowOptions", ...) throws std::runtime_error with the text.
    std::map<std::string, std::string> Throws;
    // Every call goes on to this device, whose answers come back (the settings above then do nothing).
    TBaseDoorlock* Forward = nullptr;

    void ShowOptions() override;
    bool Open() override;
    void Beep() override;
    bool Close() override;
    bool IssueCard(const std::string& RegisterId, const std::string& Building, const std::string& Floor,
                   const std::string& Room, const std::string& GuestName, TDateTime CheckIn,
                   TDateTime CheckIn2, TDateTime CheckOut, TDateTime CheckOut2, bool IsCopy,
                   std::int64_t& Number) override;
    bool ReadCard(std::int64_t& Number) override;
    bool EraseCard() override;

    // The calls' names in the order they came, and the card writes' arguments.
    std::vector<std::string> Calls() const;
    std::vector<TIssue> Issues() const;
    // How many calls of that name came.
    int Count(const std::string& Call) const;
    // Forgets the calls noted so far.
    void Forget();

    // From now on each call waits, once it has started, until Release.
    void Hold();
    void Release();
    // Waits until Count calls have started, at most a minute; whether they have.
    bool WaitEntered(int Count);
    int Entered() const;
    // The thread of the last call that started.
    std::thread::id Caller() const;

private:
    // Notes the call, waits while held, throws when told to, then runs Call (through the gate).
    template <class T>
    T Serve(const std::string& Name, std::function<T()> Call);

    std::unique_ptr<TDeviceGate> FGate;
    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    std::vector<std::string> FCalls;
    std::vector<TIssue> FIssues;
    bool FHeld = false;
    std::thread::id FCaller;
};
