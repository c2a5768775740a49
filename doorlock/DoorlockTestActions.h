#pragma once
// What the door-lock test dialog's buttons do, without its controls, so that every front end shares it:
// each drives the registered Doorlock and returns the outcome for the dialog's status line, in the words
// that the log got for it (the device's line, with the code's meaning). Main thread; Doorlock must be
// registered.

#include <optional>
#include <string>

// The dialog's fields as typed.
struct TTestCardEntry {
    std::string Building, Floor, Room;  // codes
    std::string CheckIn, CheckOut;      // "YYYY-MM-DD HH:NN:SS" as the dialog fills them, or as typed
    bool IsCopy = false;
};

struct TTestOutcome {
    std::string Line;     // "14:05:01 发卡成功,卡号为:20152403151420"
    bool Failed = false;  // shown as a problem
    // The card number box's text after the click; nothing when the click leaves it as it is.
    std::optional<std::string> CardNo;
    // An error that ended the click, for the error box; empty when none.
    std::string Error;
};

namespace DoorlockTest {
TTestOutcome OpenPort();
// The port is closed whatever happens: its line says so unless the device logged something else.
TTestOutcome ClosePort();
// Sounds the encoder; nothing to show.
void Beep();
// The card of the typed room and times, with the card-issue rules of the protocol (IssueGuestCard): the
// box shows the written card's number, or nothing after a failure. Times that do not parse, or a card
// that would open no door, end it with an error before anything is written.
TTestOutcome WriteCard(const TTestCardEntry& Entry);
// The box shows the number read, or nothing after a failure.
TTestOutcome ReadCard();
TTestOutcome EraseCard();
}  // namespace DoorlockTest
