// render_screens DIR: renders the main window and every dialog of the desktop to PNG files in DIR, over a
// temporary home. scripts/render-screens.sh runs it on a virtual X display.

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QWidget>
#include <cstdio>
#include <utility>

#include "doorlock/gui/DoorlockTestFormUnit.h"
#include "doorlock/gui/OptionFormUnit.h"
#include "gui/MessageDialogs.h"
#include "host/OptionUnit.h"
#include "host/ProcessState.h"
#include "host/StatusReport.h"
#include "host/gui/AboutFormUnit.h"
#include "host/gui/AppImages.h"
#include "host/gui/ChangePasswordFormUnit.h"
#include "host/gui/CheckPasswordFormUnit.h"
#include "host/gui/MainFormUnit.h"
#include "tests/gui/GuiFixture.h"
#include "tests/gui/WindowPicture.h"

namespace {
bool Save(QWidget& Window, const QDir& Folder, const QString& Name) {
    const QString file = Folder.filePath(Name + QStringLiteral(".png"));
    if (!WindowPicture(Window).save(file)) {
        std::fprintf(stderr, "render_screens: cannot write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setWindowIcon(ProgramIcon());  // as the desktop front end does
    LoadQtTranslations();
    if (argc != 2) {
        std::fprintf(stderr, "Usage: render_screens DIR\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    TGuiHome home;
    Option->AppPath = "/opt/lockdesk";  // instead of the temporary folder's random name
    // The status bar of a desk that has served a card, without the temporary folder's names.
    ClearStatusReport();
    ReportStatus(TStatusPart::Device, "门锁发卡器: 库 libICDLL.so，端口 COM1，已打开");
    ReportStatus(TStatusPart::Database, "记录库: sqlite3 /var/lib/keybridge/desk1/Client.mdb，已连接");
    NoteLastOperation("房间(15)发卡成功，卡号 20152403151420", true);
    TMainForm mainForm;
    TCheckPasswordForm prompt(&mainForm);
    TChangePasswordForm change(&mainForm);
    TAboutForm about;
    TOptionForm options;
    TDoorlockTestForm test;
    test.WriteCardBtn->click();  // its outcome in the status line
    const std::pair<QWidget*, const char*> windows[] = {
        {&mainForm, "main-window"}, {&prompt, "password-prompt"}, {&change, "change-password"},
        {&about, "about"},          {&options, "options"},        {&test, "doorlock-test"}};
    bool saved = true;
    for (const auto& [window, name] : windows)
        saved = Save(*window, folder, QString::fromLatin1(name)) && saved;
    return saved ? 0 : 1;
}
