#pragma once
// What the door-lock test dialog's buttons do, without its controls, so that every front end shares it:
// each drives the registered Doorlock and returns the outcome for the dialog's status line, in the words
// that the log got for it (the device's line, with the code's meaning). Main thread; Doorlock must be
// registered.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/FormReply.h"
#include "host/CardTestFields.h"

struct TTestOutcome {
    std::string Line;     // "14:05:01 发卡成功,卡号为:20152403151420"
    bool Failed = false;  // shown as a problem
    // The card number box's text after the click; nothing when the click leaves it as it is.
    std::optional<std::string> CardNo;
    // The error box of an error that ended the click (its line says it too); empty when none.
    std::vector<TFormMessage> Boxes;
};

namespace DoorlockTest {
// Enter presses no button: only a click drives the encoder.
inline constexpr std::string_view EnterButton = "";
// FormCreate: the fields as the dialog opens, now.
TCardTestFields FormCreate();
TTestOutcome OpenPort();
// The port is closed whatever happens: its line says so unless the device logged something else.
TTestOutcome ClosePort();
// Sounds the encoder; nothing to show but the error box of an error.
std::vector<TFormMessage> Beep();
// The card of the typed room and times, with the card-issue rules of the protocol (IssueGuestCard): the
// box shows the written card's number, or nothing after a failure. Times that do not parse, or a card
// that would open no door, end it with an error before anything is written.
TTestOutcome WriteCard(const TCardTestFields& Entry);
// The box shows the number read, or nothing after a failure.
TTestOutcome ReadCard();
TTestOutcome EraseCard();
}  // namespace DoorlockTest
