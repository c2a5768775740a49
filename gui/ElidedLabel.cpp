#include "gui/ElidedLabel.h"

#include <QFontMetrics>
#include <QResizeEvent>
#include <QStringList>
#include <algorithm>

TElidedLabel::TElidedLabel(QWidget* Parent, TWidth Width) : QLabel(Parent), FWidth(Width) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void TElidedLabel::SetFullText(const QString& Text, const QString& ToolTip) {
    if (Text == FFullText && toolTip() == (ToolTip.isEmpty() ? Text : ToolTip)) return;
    FFullText = Text;
    setToolTip(ToolTip.isEmpty() ? Text : ToolTip);
    Elide();
    updateGeometry();  // the number of lines may have changed
}

void TElidedLabel::ShowAsProblem(bool Problem) {
    setStyleSheet(Problem ? QStringLiteral("color: #b00000;") : QString());
}

QSize TElidedLabel::sizeHint() const {
    const QStringList lines = FFullText.isEmpty() ? QStringList() : FFullText.split(QLatin1Char('\n'));
    const QMargins margins = contentsMargins();
    int width = 0;
    if (FWidth == WholeText) {
        for (const QString& line : lines) width = std::max(width, fontMetrics().horizontalAdvance(line));
        width += margins.left() + margins.right() + 2 * margin() + 1;
    }
    return {width, int(lines.size()) * fontMetrics().lineSpacing() + margins.top() + margins.bottom() +
                       2 * margin()};
}

QSize TElidedLabel::minimumSizeHint() const {
    return {0, sizeHint().height()};
}

void TElidedLabel::resizeEvent(QResizeEvent* Event) {
    QLabel::resizeEvent(Event);
    Elide();
}

void TElidedLabel::Elide() {
    const QFontMetrics metrics(font());
    const int width = contentsRect().width();
    QStringList lines = FFullText.split(QLatin1Char('\n'));
    for (QString& line : lines) line = metrics.elidedText(line, Qt::ElideRight, width);
    setText(lines.join(QLatin1Char('\n')));
}
