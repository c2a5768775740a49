#pragma once
// Small helpers that the forms share to place their controls at the given geometry and wire them.

#include <QString>
#include <functional>
#include <string_view>

class QAbstractButton;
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

// What Enter presses in Form, as its logic says: the push button of that name (the default button), or,
// for an empty name, no push button wherever the focus is: for dialogs whose buttons drive a device,
// which only a click may do.
void UseEnterButton(QDialog* Form, std::string_view Name);
