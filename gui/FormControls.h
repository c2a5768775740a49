#pragma once
// Small helpers that the forms share to place their controls at the given geometry and wire them.

#include <QString>
#include <functional>

class QAbstractButton;
class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// A label at Left, Top sized to its text.
QLabel* PlaceLabel(QWidget* Parent, const char* Name, const QString& Text, int Left, int Top);
// A push button at the given place.
QPushButton* PlaceButton(QWidget* Parent, const char* Name, const QString& Text, int Left, int Top, int Width,
                         int Height);
// An edit box at the given place.
QLineEdit* PlaceEdit(QWidget* Parent, const char* Name, int Left, int Top, int Width, int Height);

// Shows "*" for every character typed.
void MaskPassword(QLineEdit* Edit);
// "MS Sans Serif" 8 points; the system substitutes its own sans-serif (and a CJK font) for it.
void UseDialogFont(QWidget* Form);

// Runs Handler on every click; an error it raises is shown in the error box over Form.
void OnClick(QAbstractButton* Button, QWidget* Form, std::function<void()> Handler);

// No push button of Form is pressed by Enter, wherever the focus is: for dialogs whose buttons drive a
// device, which only a click may do.
void NoButtonOnEnter(QDialog* Form);

// The controls that the card test dialogs share: port buttons, room, stay times, copy box, read and
// erase buttons.
struct TCardTestControls {
    QPushButton* OpenPortBtn;
    QPushButton* beepBtn;
    QPushButton* ClosePortBtn;
    QLineEdit* RoomBuildingCodeTxt;
    QLineEdit* RoomFloorCodeTxt;
    QLineEdit* RoomNoTxt;
    QLineEdit* CheckInDateTimeTxt;
    QLineEdit* CheckOutDateTimeTxt;
    QPushButton* WriteCardBtn;
    QCheckBox* IsCopyCheckBox;
    QPushButton* ReadCardBtn;
    QPushButton* EraseCardBtn;

    // Lays them out on Form ("测试", 599 x 394) in the order above, which is also their tab order, with
    // the number box named NumberName between the copy box and the read button; the stay runs from an
    // hour ago to two days ahead. Returns the number box.
    QLineEdit* PlaceCardTestControls(QDialog* Form, const char* NumberName);
};
