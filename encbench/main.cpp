// encbench: the bench tool for the card encoder library. One window; settings from .\info.ini of the
// working folder.

#include <QApplication>

#include "encbench/Unit1.h"
#include "gui/MessageDialogs.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    LoadQtTranslations();  // without them Qt's own buttons stay English
    SetApplicationTitle(QStringLiteral("encbench"));
    TForm1 Form1;
    Form1.show();
    return application.exec();
}
