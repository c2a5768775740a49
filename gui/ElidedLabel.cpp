#include "gui/ElidedLabel.h"

#include <QFontMetrics>
#include <QResizeEvent>
#include <QStringList>

TElidedLabel::TElidedLabel(QWidget* Parent) : QLabel(Parent) {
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

QSize TElidedLabel::sizeHint() const {
    const int lines = FFullText.isEmpty() ? 0 : int(FFullText.count(QLatin1Char('\n'))) + 1;
    const QMargins margins = contentsMargins();
    return {0, lines * fontMetrics().lineSpacing() + margins.top() + margins.bottom() + 2 * margin()};
}

QSize TElidedLabel::minimumSizeHint() const {
    return sizeHint();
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
