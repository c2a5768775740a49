#pragma once
// The bench tool's one window: controls wired to what encbench/BenchFormLogic.h decides, with each
// result in a message box and in a status line under the buttons. Main thread only.

#include <QWidget>

#include "encbench/BenchFormLogic.h"

class QDateTimeEdit;
class QLineEdit;
class QPushButton;
class TElidedLabel;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    TForm1();  // FormCreate: the caption, the library, the validity from now for two days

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
    TBenchFields Fields() const;
    // Shows the fields, the status line and then the boxes of Reply.
    void Show(const TBenchReply& Reply);

    TBenchFormLogic FLogic;
};
