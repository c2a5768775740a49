#pragma once
// What a form's logic gives back to the front end that shows the form (the Qt window, a native Windows
// dialog): the message boxes to show, in order, each with one OK button, and whether the dialog closes.
// The logic decides every text and icon; a front end only shows them. Header-only.

#include <exception>
#include <string>
#include <vector>

#include "base/ErrorText.h"

enum class TMessageIcon { None, Information, Error };

struct TFormMessage {
    std::string Text;
    std::string Caption;  // empty: the application title
    TMessageIcon Icon = TMessageIcon::None;
    bool operator==(const TFormMessage&) const = default;
};

// The application's error box for an error that ended a click: the application title and the error icon.
inline TFormMessage ErrorBox(std::string Text) {
    return {std::move(Text), {}, TMessageIcon::Error};
}

struct TFormReply {
    // Shown one after the other, after the controls show the reply's values.
    std::vector<TFormMessage> Boxes;
    // Then the dialog closes with the result OK.
    bool Close = false;
};

// Runs Step; an error it raises ends it and becomes the error box at the end of Boxes, worded as
// base/ErrorText.h words it. False then.
template <class TStep>
bool RunCaught(std::vector<TFormMessage>& Boxes, TStep&& Step) {
    try {
        Step();
        return true;
    } catch (const std::exception& e) {
        Boxes.push_back(ErrorBox(ErrorText(e)));
    } catch (...) {
        Boxes.push_back(ErrorBox("未知错误"));
    }
    return false;
}
