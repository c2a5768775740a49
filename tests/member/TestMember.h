#pragma once
// A scripted member-card device: every card operation returns Result (or throws); a read returns the
// card's texts below whatever the result; every call is noted with its arguments. Once a server runs, the
// script changes through Script().

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/BaseMemberUnit.h"

class TTestMember : public TBaseMember {
public:
    struct TCall {
        std::string Operation;
        std::string CardNo{}, Text1{}, Text2{}, Text3{};  // write: the four texts; print: number and text
        bool ReadFlag = false;
        int Channel = 0;
        bool operator==(const TCall&) const = default;
    };

    bool Result = true;
    bool Throw = false;
    std::string CardNo = "M20240001", Password = "8642", ExpireDate = "2025-12-31", GuestName = "张三丰",
                Score = "1200";

    void ShowOptions() override { Note({"ShowOptions"}); }
    void Open() override { Note({"Open"}); }
    void Close() override { Note({"Close"}); }
    void Beep() override { Note({"Beep"}); }
    bool WriteMemberCard(const std::string& Number, const std::string& CardText1,
                         const std::string& CardText2, const std::string& CardText3, int Channel) override {
        return Note({"WriteMemberCard", Number, CardText1, CardText2, CardText3, false, Channel});
    }
    bool ReadMemberCard(bool ReadFlag, std::string& Number, std::string& Pass, std::string& Expire,
                        std::string& Name, std::string& Points, int Channel) override {
        std::lock_guard lock(FMutex);
        NoteLocked({"ReadMemberCard", "", "", "", "", ReadFlag, Channel});
        Number = CardNo, Pass = Password, Expire = ExpireDate, Name = GuestName, Points = Score;
        return Result;
    }
    bool PrintMemberCard(const std::string& Number, const std::string& PrintText) override {
        return Note({"PrintMemberCard", Number, PrintText});
    }

    // Changes the script while a server may be calling the device: Step runs under the lock that every
    // call reads the script under (the socket between a request and its answer orders nothing that
    // ThreadSanitizer can see).
    template <class TStep>
    void Script(TStep Step) {
        std::lock_guard lock(FMutex);
        Step();
    }

    std::vector<TCall> Calls() const {
        std::lock_guard lock(FMutex);
        return FCalls;
    }

private:
    mutable std::mutex FMutex;
    // Notes the call; the scripted result.
    bool Note(TCall Call) {
        std::lock_guard lock(FMutex);
        return NoteLocked(std::move(Call));
    }
    bool NoteLocked(TCall Call) {
        FCalls.push_back(std::move(Call));
        if (Throw) throw std::runtime_error("会员卡机没有响应");
        return Result;
    }

    std::vector<TCall> FCalls;
};
