#pragma once
// The fields that the card test dialogs (door lock, hand tag) share, and what they hold as a dialog opens:
// the room 00, 01, 01, a stay from an hour before the moment to two days after it, the copy box off.

#include <string>

#include "base/DateTime.h"

struct TCardTestFields {
    std::string Building = "00", Floor = "01",
                Room = "01";        // RoomBuildingCodeTxt, RoomFloorCodeTxt, RoomNoTxt
    std::string CheckIn, CheckOut;  // CheckInDateTimeTxt, CheckOutDateTimeTxt: "YYYY-MM-DD HH:NN:SS"
    bool IsCopy = false;            // IsCopyCheckBox
};

// FormCreate at Moment (the current local time).
TCardTestFields CardTestFieldsAt(TDateTime Moment);
