#pragma once
// The controls that the card test dialogs (door lock, hand tag) share. Main thread only.

class QCheckBox;
class QDialog;
class QLineEdit;
class QPushButton;
struct TCardTestFields;

// Port buttons, room, stay times, copy box, read and erase buttons.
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
    // the number box named NumberName between the copy box and the read button, and shows Fields in
    // them. Returns the number box.
    QLineEdit* PlaceCardTestControls(QDialog* Form, const char* NumberName, const TCardTestFields& Fields);
    // The fields as typed.
    TCardTestFields CardTestFields() const;
};
