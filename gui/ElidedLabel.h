#pragma once
// A label for a status line: each line of its text is cut with "…" to the label's width, and the whole
// text is its tooltip, so that no text widens the window. Main thread.

#include <QLabel>
#include <QString>

class TElidedLabel : public QLabel {
public:
    explicit TElidedLabel(QWidget* Parent);

    // Shows Text, line by line; ToolTip (Text when empty) is what the tooltip says.
    void SetFullText(const QString& Text, const QString& ToolTip = {});
    const QString& FullText() const { return FFullText; }

    // As wide as nothing: the layout gives the label its width, never the text.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* Event) override;

private:
    void Elide();

    QString FFullText;
};
