#include "gui/FormControls.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "gui/MessageDialogs.h"

QLabel* PlaceLabel(QWidget* Parent, const char* Name, const QString& Text, int Left, int Top) {
    auto* label = new QLabel(Text, Parent);
    label->setObjectName(QString::fromLatin1(Name));
    label->move(Left, Top);
    label->adjustSize();
    return label;
}

QPushButton* PlaceButton(QWidget* Parent, const char* Name, const QString& Text, int Left, int Top, int Width,
                         int Height) {
    auto* button = new QPushButton(Text, Parent);
    button->setObjectName(QString::fromLatin1(Name));
    button->setGeometry(Left, Top, Width, Height);
    return button;
}

QLineEdit* PlaceEdit(QWidget* Parent, const char* Name, int Left, int Top, int Width, int Height) {
    auto* edit = new QLineEdit(Parent);
    edit->setObjectName(QString::fromLatin1(Name));
    edit->setGeometry(Left, Top, Width, Height);
    return edit;
}

void MaskPassword(QLineEdit* Edit) {
    Edit->setEchoMode(QLineEdit::Password);
    Edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
}

void UseDialogFont(QWidget* Form) {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    Form->setFont(font);
}

void OnClick(QAbstractButton* Button, QWidget* Form, std::function<void()> Handler) {
    QObject::connect(Button, &QAbstractButton::clicked, Form,
                     [Form, Handler = std::move(Handler)] { RunGuarded(Form, Handler); });
}

void UseEnterButton(QDialog* Form, std::string_view Name) {
    for (QPushButton* button : Form->findChildren<QPushButton*>()) {
        const bool enter = !Name.empty() && button->objectName() == QLatin1String(Name.data(), Name.size());
        button->setDefault(enter);
        if (Name.empty()) button->setAutoDefault(false);
    }
}
