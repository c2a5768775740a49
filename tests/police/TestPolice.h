#pragma once
// A scripted identity-document reader: ReadGuest returns Guest (or nothing, or throws) and is counted.
// Once a server runs, the script changes through Script().

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/BasePoliceUnit.h"

class TTestPolice : public TBasePolice {
public:
    std::optional<TGuest> Guest = TGuest{
        "0815", "2024-03-15 14:30:00", "99",        "110101199001011234", "李雷", "中国", "1", "7", "CHN",
        "11",   "北京市东城区",        "1990-01-01"};
    bool Throw = false;

    void ShowOptions() override {
        std::lock_guard lock(FMutex);
        ++FOptions;
    }
    std::optional<TGuest> ReadGuest() override {
        std::lock_guard lock(FMutex);
        ++FReads;
        if (Throw) throw std::runtime_error("身份证阅读器没有响应");
        return Guest;
    }

    // Changes the script while a server may be calling the device: Step runs under the lock that every
    // call reads the script under (the socket between a request and its answer orders nothing that
    // ThreadSanitizer can see).
    template <class TStep>
    void Script(TStep Step) {
        std::lock_guard lock(FMutex);
        Step();
    }

    int Reads() const {
        std::lock_guard lock(FMutex);
        return FReads;
    }
    int Options() const {
        std::lock_guard lock(FMutex);
        return FOptions;
    }

private:
    mutable std::mutex FMutex;
    int FReads = 0;
    int FOptions = 0;
};
