#pragma once
// A label for a status line: each line of its text is cut with "…" to the label's width, and the whole
// text is its tooltip, so that no text widens the window; a problem is shown in red. Main thread.

#include <QLabel>
#include <QString>

class TElidedLabel : public QLabel {
public:
    // Asks its layout for no width (it takes what is left), or for its whole text's (it is cut only when
    // the row has not that much room).
    enum TWidth { WhatIsLeft, WholeText };
    explicit TElidedLabel(QWidget* Parent, TWidth Width = WhatIsLeft);

    // Shows Text, line by line; ToolTip (Text when empty) is what the tooltip says.
    void SetFullText(const QString& Text, const QString& ToolTip = {});
    const QString& FullText() const { return FFullText; }
    // In red, as a problem, or in the usual colour.
    void ShowAsProblem(bool Problem);

    QSize sizeHint() const override;
    // As narrow as nothing: no text widens the window.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* Event) override;

private:
    void Elide();

    TWidth FWidth;
    QString FFullText;
};
