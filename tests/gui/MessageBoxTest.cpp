// The boxes every window and the start show, as they are shown: their button in Chinese without Qt's
// translations, and the errors of the handlers worded for the desk.

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <stdexcept>
#include <system_error>

#include "base/ErrorText.h"
#include "gui/MessageDialogs.h"

namespace {

struct TSeen {
    QString Title, Text, Button;
    int Buttons = 0;
};

// Shows what Show shows (a modal box), notes what the box holds and closes it with its button.
TSeen SeeBox(const std::function<void()>& Show) {
    TSeen seen;
    QTimer look;  // from within the box's own event loop, until it is there
    QObject::connect(&look, &QTimer::timeout, [&seen, &look] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        look.stop();
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        seen = {box->windowTitle(), box->text(), ok ? ok->text() : QString(),
                static_cast<int>(box->buttons().size())};
        if (ok)
            ok->click();
        else
            box->reject();
    });
    look.start(10);
    Show();
    return seen;
}

}  // namespace

class TMessageBoxTest : public QObject {
    Q_OBJECT

private slots:
    // No translation is loaded here, as on a machine without Qt's translation files.
    void theButtonReadsChineseWithoutQtsTranslations() {
        const TSeen info = SeeBox([] {
            ShowMessageBox(nullptr, QStringLiteral("管理员密码更改成功！"), QStringLiteral("提示"),
                           TMessageIcon::Information);
        });
        QCOMPARE(info.Title, QStringLiteral("提示"));
        QCOMPARE(info.Text, QStringLiteral("管理员密码更改成功！"));
        QCOMPARE(info.Buttons, 1);
        QCOMPARE(info.Button, QStringLiteral("确定"));

        SetApplicationTitle(QStringLiteral("岚帆Tavo门锁接口"));
        const TSeen error = SeeBox([] { ShowErrorBox(nullptr, QStringLiteral("密码错误 ！")); });
        QCOMPARE(error.Title, QStringLiteral("岚帆Tavo门锁接口"));
        QCOMPARE(error.Button, QStringLiteral("确定"));
    }

    // A handler's error in the box as the desk reads it: a system's or library's in Chinese with its own
    // words after it, ours as it is.
    void aHandlersErrorIsWordedForTheDesk() {
        const struct {
            std::function<void()> Handler;
            QString Shown;
        } cases[] = {
            {[] { throw std::runtime_error("Unable to write to /srv/desk1/Option.ini"); },
             QStringLiteral("无法写入（Unable to write to /srv/desk1/Option.ini）")},
            {[] { throw std::system_error(std::make_error_code(std::errc::address_in_use), "bind"); },
             QString::fromStdString(
                 ErrorText(std::system_error(std::make_error_code(std::errc::address_in_use), "bind")))},
            {[] { throw std::runtime_error("手牌机没有响应：串口故障"); },
             QStringLiteral("手牌机没有响应：串口故障")},
            {[] { throw 42; }, QStringLiteral("未知错误")},
        };
        for (const auto& c : cases) {
            bool returned = true;
            const TSeen seen = SeeBox([&] { returned = RunGuarded(nullptr, c.Handler); });
            QVERIFY(!returned);
            QCOMPARE(seen.Text, c.Shown);
            QCOMPARE(seen.Button, QStringLiteral("确定"));
        }
        QVERIFY(QString::fromStdString(ErrorText(std::make_error_code(std::errc::address_in_use)))
                    .startsWith(QStringLiteral("端口已被占用（")));
    }
};

QTEST_MAIN(TMessageBoxTest)
#include "MessageBoxTest.moc"
