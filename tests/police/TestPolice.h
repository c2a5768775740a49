#pragma once
// A scripted identity-document reader: ReadGuest returns Guest (or nothing, or throws) and is counted.
// Callers hold its lock, as the host does.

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
        auto lock = Lock();
        ++FOptions;
    }
    const TGuest* ReadGuest() override {
        auto lock = Lock();
        ++FReads;
        if (Throw) throw std::runtime_error("身份证阅读器没有响应");
        return Guest ? &*Guest : nullptr;
    }

    int Reads() const {
        auto lock = Lock();
        return FReads;
    }
    int Options() const {
        auto lock = Lock();
        return FOptions;
    }

private:
    int FReads = 0;
    int FOptions = 0;
};
