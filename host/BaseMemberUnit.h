#pragma once
// The member-card device contract. Channel -1 is the hotel's own card, 11 the alliance card. A device
// serialises its own calls: any thread may call it without a lock of its own.

#include <string>

class TBaseMember {
public:
    virtual ~TBaseMember() = default;

    virtual void ShowOptions() = 0;
    virtual void Open() = 0;
    virtual void Close() = 0;
    // The fourth slot: nothing in the host calls it.
    virtual void Reset() {}
    virtual void Beep() = 0;
    virtual bool WriteMemberCard(const std::string& CardNo, const std::string& CardText1,
                                 const std::string& CardText2, const std::string& CardText3, int Channel) = 0;
    virtual bool ReadMemberCard(bool ReadFlag, std::string& CardNo, std::string& Password,
                                std::string& ExpireDate, std::string& GuestName, std::string& Score,
                                int Channel) = 0;
    virtual bool PrintMemberCard(const std::string& CardNo, const std::string& PrintText) = 0;
};
