#pragma once
// A form of the Windows front ends: a dialog made at run time from the table of its controls (their
// given names, captions in UTF-8 and places in the pixels of an 8-point dialog), in the font the system's
// dialogs use, shown modally in a message loop of the kit's. Its controls are reached by name, and what a
// click, a typed text or a key does goes the way it goes for an operator, so that tests take the same
// path. Main thread only.

#include <windows.h>

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/FormReply.h"

enum class TControlKind {
    Label,         // text, left-aligned
    CentredLabel,  // text, centred in its box
    Button,        // push button
    Edit,          // one-line edit box
    PasswordEdit,  // one-line edit box that shows "*" for each character
    ListCombo,     // drop-down list: selection only
    EditCombo,     // combo box that also takes any text
    CheckBox,
    Memo,        // multi-line edit box with a vertical scroll bar
    Icon,        // an icon of the program's resources, by the resource name in Text
    Bitmap,      // a bitmap of the program's resources, likewise
    DatePicker,  // "yyyy-MM-dd"
    TimePicker,  // "HH:mm:ss"
    StatusLine,  // win/StatusLine.h
};

struct TControl {
    const char* Name;
    TControlKind Kind;
    const char* Text;  // caption, first text, or resource name
    int Left, Top, Width, Height;
    bool Enabled = true;
};

enum class TFormPosition { ScreenCentre, OwnerCentre };

struct TFormLayout {
    const char* Name;  // "CheckPasswordForm"
    const char* Caption;
    int ClientWidth, ClientHeight;
    TFormPosition Position;
    std::span<const TControl> Controls;  // in tab order
    // The push button that Enter presses (the default button); "" for none, wherever the focus is: for
    // forms whose buttons drive a device, which only a click may do.
    std::string_view EnterButton;
    // The push button that Esc and the close box press; "" for none: they close the form with Cancel.
    std::string_view CancelButton;
    bool MinimiseButton = false;
    bool TaskBarButton = false;  // a program's main window
};

enum class TModalResult { None, OK, Cancel };

class TWinForm {
public:
    // Makes the form's window with its controls, hidden, owned by Owner (none: null); a form's own
    // constructor then fills it (its FormCreate). Layout lives as long as the program.
    TWinForm(const TFormLayout& Layout, HWND Owner);
    virtual ~TWinForm();
    TWinForm(const TWinForm&) = delete;
    TWinForm& operator=(const TWinForm&) = delete;

    // Shows the form modally: every other window of the thread takes no input until it closes. Returns
    // how it closed: Cancel also when the program is asked to stop. With a shown hook set, the hook drives
    // the form instead of an operator, and a form it leaves open is cancelled.
    TModalResult ShowModal();
    // Shows the form without modality.
    void Show();
    // Ends ShowModal with Result; the form hides.
    void Close(TModalResult Result);
    bool Visible() const;
    TModalResult ModalResult() const { return FResult; }

    HWND Handle() const { return FHandle; }
    const TFormLayout& Layout() const { return FLayout; }
    // The control of that name; std::logic_error when the form has none.
    HWND Control(std::string_view Name) const;
    std::string Caption() const;
    void SetCaption(const std::string& Caption);

    // Through the controls, as an operator would do it (the form's own code and tests).
    std::string Text(std::string_view Name) const;
    void SetText(std::string_view Name, const std::string& Text);
    bool Checked(std::string_view Name) const;
    void SetChecked(std::string_view Name, bool Checked);
    // A combo box's items, and its selected item (-1: none).
    void SetItems(std::string_view Name, std::span<const char* const> Items);
    std::vector<std::string> Items(std::string_view Name) const;
    int ItemIndex(std::string_view Name) const;
    void SetItemIndex(std::string_view Name, int Index);
    // A picker's moment.
    SYSTEMTIME Moment(std::string_view Name) const;
    void SetMoment(std::string_view Name, const SYSTEMTIME& Moment);
    bool Enabled(std::string_view Name) const;
    void Focus(std::string_view Name);
    // The name of the control that has the focus; empty when none of the form's has.
    std::string FocusedName() const;
    // A mouse click on the button (or check box): nothing when it is disabled.
    void Click(std::string_view Name);
    // Key pressed and released in the control Name (which gets the focus), through the kit's message loop,
    // and every message that follows from it handled.
    void PressKey(std::string_view Name, UINT Key);

    // What a click on the button does. An error it raises is shown in the error box over the form.
    void OnClick(std::string_view Name, std::function<void()> Handler);
    // A form's reply to a click: its boxes over the form, then the form closed with OK when it says so.
    void ShowReply(const TFormReply& Reply);

    // Called with every form that ShowModal shows, once it shows; a program without one (the shipped ones)
    // waits for its operator.
    using TShownHook = std::function<void(TWinForm&)>;
    static void SetShownHook(TShownHook Hook);

private:
    static INT_PTR CALLBACK DialogProc(HWND Dialog, UINT Message, WPARAM WParam, LPARAM LParam);
    INT_PTR HandleMessage(UINT Message, WPARAM WParam, LPARAM LParam);
    void Command(int Id, int Code);
    int IndexOf(std::string_view Name) const;
    int IdOf(std::size_t Index) const;
    void Prepare();
    void PlaceForm();
    void FocusFirst();

    const TFormLayout& FLayout;
    HWND FOwner;
    HWND FHandle = nullptr;
    std::vector<HWND> FControls;                   // as FLayout.Controls
    std::vector<std::pair<UINT, HANDLE>> FImages;  // the pictures' images, by their type
    std::map<std::size_t, std::function<void()>> FHandlers;
    std::string FFocusName;  // the control to focus as the form shows
    TModalResult FResult = TModalResult::None;
    bool FInModal = false;
};

// Handles one message of the thread's queue as the kit's message loops do: the keys of a form's dialog
// navigation (Tab, Esc, Enter where the form has an Enter button; Enter is dropped where it has none),
// the rest dispatched to its window.
void ProcessWindowMessage(MSG& Message);
// Handles every message waiting in the thread's queue; false when the program is asked to stop (the
// quit message is left for the outermost loop).
bool ProcessWaitingMessages();
