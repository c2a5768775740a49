#pragma once
// Small helpers that the forms share to place their controls at the given geometry and wire them.

#include <QString>
#include <functional>

class QAbstractButton;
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
