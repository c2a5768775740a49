/*
 * Composes the picture by hand: the grabbed contents of the window are painted into a slightly
 * larger image, below a caption drawn with the window's own icon and title.
 */
#include "tests/gui/WindowPicture.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

QImage WindowPicture(QWidget& Window, bool MinimiseButton) {
    Window.show();
    // Lets the pending show and layout events run before the contents are grabbed.
    QApplication::processEvents();
    const QPixmap client = Window.grab();
    const int bar = 28;
    // One pixel stays free at the left, right and bottom: a 400x300 client gives 402x329.
    QImage image(client.width() + 2, client.height() + bar + 1, QImage::Format_RGB32);
    image.fill(QColor(0x44, 0x55, 0x66));
    QPainter p(&image);
    p.fillRect(1, 1, client.width(), bar - 1, QColor(0x2b, 0x57, 0x97));
    int titleLeft = 8;
    if (const QIcon icon = Window.windowIcon(); !icon.isNull()) {
        p.drawPixmap(7, 6, icon.pixmap(16, 16));
        titleLeft = 30;
    }
    QFont font = QApplication::font();
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(titleLeft, 1, client.width() - titleLeft - 56, bar - 1),
               Qt::AlignVCenter | Qt::AlignLeft, Window.windowTitle());
    if (MinimiseButton)
        p.drawText(QRect(client.width() - 50, 1, 24, bar - 1), Qt::AlignCenter, QStringLiteral("–"));
    p.drawText(QRect(client.width() - 26, 1, 24, bar - 1), Qt::AlignCenter, QStringLiteral("✕"));
    p.drawPixmap(1, bar, client);
    Window.hide();
    return image;
}
