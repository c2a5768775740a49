#pragma once
// The bench tool's one window: opens the encoder's port, writes, reads and erases a guest card through
// the encoder library, and shows each result in a message box and in a status line under the buttons (in
// the words of keybridge's log, icdll/CardResults.h). Settings come from .\info.ini in the current working
// folder, which is only read. Main thread only; the open port lives in the library.

#include <QWidget>
#include <optional>
#include <string>

#include "icdll/IcdllLibrary.h"

class QDateTimeEdit;
class QLineEdit;
class QPushButton;
class TElidedLabel;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    TForm1();  // the validity runs from now for two days

    // Takes the caption from info.ini and loads the encoder library that its [sys] library names (empty:
    // the shipped one), or sends the calls to the encoder host that its [sys] host names with the key of
    // its keyfile; a library, host or key that cannot be used raises its error here and at every button.
    void FormCreate();
    // Opens the port and folder that info.ini names at the time of the press.
    void BOpenPortClick();
    void BClossPortClick();
    // Writes the card of the typed room and validity; a code that is not a number from 0 to 999, or an end
    // that is not after the start (to the minute the card holds), raises an error before the library is
    // called.
    void BWriteClick();
    // Shows the card read and fills the fields from it; validity that does not decode raises an error
    // after the fields before it were filled.
    void BReadClick();
    void BCancelClick();

    QLineEdit* Edit1;                // room
    QLineEdit* Edit2;                // building
    QLineEdit* Edit3;                // floor
    QLineEdit* Edit4;                // card number, output only
    QDateTimeEdit* DateTimePicker1;  // start date
    QDateTimeEdit* DateTimePicker3;  // start time
    QDateTimeEdit* DateTimePicker2;  // end date
    QDateTimeEdit* DateTimePicker4;  // end time
    QPushButton* BOpenPort;
    QPushButton* BRead;
    QPushButton* BWrite;
    QPushButton* BCancel;
    QPushButton* BClossPort;
    // Under the buttons: how the last press ended, with the time (red for a failure or an error).
    TElidedLabel* OutcomeLabel;

private:
    void ShowMessage(const QString& Text);
    void ShowOutcome(const std::string& Line, bool Failed);
    // The library's functions; throws its load error when there is none.
    const TIcdllFunctions& Library() const;

    std::optional<TIcdllFunctions> FLibrary;
    std::string FLibraryError;
};
