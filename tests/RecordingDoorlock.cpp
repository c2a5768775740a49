#include "tests/RecordingDoorlock.h"

void TRecordingDoorlock::ShowOptions() {
    Calls.push_back("ShowOptions");
    FDriver.ShowOptions();
}

bool TRecordingDoorlock::Open() {
    Calls.push_back("Open");
    return FDriver.Open();
}

void TRecordingDoorlock::Beep() {
    Calls.push_back("Beep");
    FDriver.Beep();
}

bool TRecordingDoorlock::Close() {
    Calls.push_back("Close");
    return FDriver.Close();
}

bool TRecordingDoorlock::IssueCard(const std::string& RegisterId, const std::string& Building,
                                   const std::string& Floor, const std::string& Room,
                                   const std::string& GuestName, TDateTime CheckIn, TDateTime CheckIn2,
                                   TDateTime CheckOut, TDateTime CheckOut2, bool IsCopy,
                                   std::int64_t& CardNo) {
    Calls.push_back("IssueCard");
    Issues.push_back(
        {RegisterId, Building, Floor, Room, GuestName, CheckIn, CheckIn2, CheckOut, CheckOut2, IsCopy});
    return FDriver.IssueCard(RegisterId, Building, Floor, Room, GuestName, CheckIn, CheckIn2, CheckOut,
                             CheckOut2, IsCopy, CardNo);
}

bool TRecordingDoorlock::ReadCard(std::int64_t& CardNo) {
    Calls.push_back("ReadCard");
    return FDriver.ReadCard(CardNo);
}

bool TRecordingDoorlock::EraseCard() {
    Calls.push_back("EraseCard");
    return FDriver.EraseCard();
}
