#pragma once
// What the bench tool's window does, for every front end: it opens the encoder's port, writes, reads and
// erases a guest card through the encoder library, and says each result in a message box and in a
// status line under the buttons (in the words of keybridge's log, icdll/CardResults.h). Each press takes
// the fields as they are and gives them back as they are to be shown. An error that ends a press is said
// in the status line and in the error box. Main thread; the open port lives in the library.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/DateTime.h"
#include "base/FormReply.h"
#include "icdll/IcdllLibrary.h"

// The window's fields. A picker holds a whole moment: the date pickers show its date, the time pickers
// its time; the moments are wall-clock times without a zone, as the card holds them.
struct TBenchFields {
    std::string Edit1, Edit2, Edit3;  // room, building and floor codes
    std::string Edit4;                // the card number, output only
    TDateTimeParts DateTimePicker1;   // start date
    TDateTimeParts DateTimePicker3;   // start time
    TDateTimeParts DateTimePicker2;   // end date
    TDateTimeParts DateTimePicker4;   // end time
};

struct TBenchReply {
    TBenchFields Fields;  // as they are to be shown after the press
    std::vector<TFormMessage> Boxes;
    std::string Outcome;  // the status line: "14:05:01 发卡成功,卡号为:20152403151420"; empty: as it was
    bool Failed = false;  // the status line is a problem
};

class TBenchFormLogic {
public:
    // Enter presses no button: only a click drives the encoder.
    static constexpr std::string_view EnterButton = "";

    // FormCreate: the caption of info.ini, and the encoder library that its [sys] library names (empty:
    // the shipped one), or the calls sent to the encoder host that its [sys] host names with the key of
    // its keyfile. A library, host or key that cannot be used is said now and at every button. The fields
    // hold the room 1, building 1, floor 1 and a card valid from Moment (the current local time, to the
    // second) for two days.
    TBenchReply FormCreate(TDateTime Moment);
    // The window's caption, from info.ini once FormCreate has run.
    const std::string& Caption() const { return FCaption; }

    // Opens the port and folder that info.ini names at the time of the press; a good open sounds the
    // encoder, a folder that is no lock system says so.
    TBenchReply BOpenPortClick(const TBenchFields& Fields);
    TBenchReply BClossPortClick(const TBenchFields& Fields);
    // Writes the card of the typed codes and of the pickers' validity (each date picker takes the time of
    // day of its time picker first). A code that is not a number from 0 to 999, or an end that is not
    // after the start (to the minute the card holds), ends the press before the library is called.
    TBenchReply BWriteClick(const TBenchFields& Fields);
    // Shows the card read and fills the fields from it; validity that does not decode ends the press after
    // the fields before it were filled. A blank card shows its number only.
    TBenchReply BReadClick(const TBenchFields& Fields);
    TBenchReply BCancelClick(const TBenchFields& Fields);

private:
    template <class TPress>
    TBenchReply Press(const TBenchFields& Fields, TPress Step);
    // The library's functions; throws its load error when there is none.
    const TIcdllFunctions& Library() const;

    std::string FCaption;
    std::optional<TIcdllFunctions> FLibrary;
    std::string FLibraryError;
};
