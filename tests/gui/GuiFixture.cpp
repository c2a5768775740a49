#include "tests/gui/GuiFixture.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include "app/KindList.h"
#include "host/gui/CheckPasswordFormUnit.h"
#include "host/gui/InterfaceKindWindow.h"

void PressEnterEverywhere(QWidget& Form) {
    Form.show();
    QApplication::setActiveWindow(&Form);
    for (QWidget* control : Form.findChildren<QWidget*>()) {
        // The focus policy is a set of bits, so strong and wheel focus pass as well, while
        // click-only controls are skipped.
        if (!(control->focusPolicy() & Qt::TabFocus) || !control->isVisible()) continue;
        control->setFocus();
        for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
            // sendEvent delivers at once, so events on the stack are enough; processEvents then
            // runs whatever the key press posted.
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier),
                release(QEvent::KeyRelease, key, Qt::NoModifier);
            QApplication::sendEvent(control, &press);
            QApplication::sendEvent(control, &release);
            QApplication::processEvents();
        }
    }
}

void PrepareKindWindows() {
    SetInterfaceKindWindows(KindWindowList());
    for (const TInterfaceKindWindow* kind : KindWindowList()) kind->Prepare();
}

TGuiHome::TGuiHome(const std::string& IniText) : TFormHome(IniText) {
    PrepareKindWindows();
}

std::function<void(TCheckPasswordForm&)> EnterPassword(const QString& Text) {
    return [Text](TCheckPasswordForm& d) {
        d.edtPswd->setText(Text);
        d.btnOK->click();
        // An accepted password has closed the prompt by now, and Cancel is then left alone.
        if (d.isVisible()) d.btnCancel->click();
    };
}
