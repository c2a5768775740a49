#pragma once
// Whether a widget, as drawn, shows something in red: how a status line marks a problem.

#include <QColor>
#include <QImage>
#include <QWidget>

inline bool DrawsRed(QWidget* Widget) {
    const QImage image = Widget->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 120 && c.green() < 60 && c.blue() < 60) return true;
        }
    return false;
}
