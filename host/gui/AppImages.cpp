#include "host/gui/AppImages.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <functional>

namespace {
const QColor Navy(0x1f, 0x4e, 0x8c);
const QColor Sky(0x5b, 0x9b, 0xd5);
const QColor Gold(0xd8, 0xa3, 0x1a);

// Paints on a transparent square pixmap in a 16 x 16 coordinate system.
QPixmap Paint16(int Size, const std::function<void(QPainter&)>& Draw) {
    QPixmap pixmap(Size, Size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(Size / 16.0, Size / 16.0);
    Draw(p);
    return pixmap;
}

QIcon Icon16(const std::function<void(QPainter&)>& Draw) {
    QIcon icon;
    for (int size : {16, 24, 32, 48}) icon.addPixmap(Paint16(size, Draw));
    return icon;
}

void DrawCard(QPainter& p) {
    p.setPen(QPen(Navy, 0.8));
    p.setBrush(Sky);
    p.drawRoundedRect(QRectF(1.5, 3.5, 13, 9), 1.5, 1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(Gold);
    p.drawRect(QRectF(3.5, 6, 3, 2.5));  // the chip
    p.setBrush(Qt::white);
    p.drawRect(QRectF(8.5, 6, 4.5, 1));
    p.drawRect(QRectF(8.5, 8.5, 3, 1));
}

void DrawGear(QPainter& p) {
    QPainterPath gear;
    const QPointF c(8, 8);
    for (int i = 0; i < 8; ++i) {
        const qreal a = i * M_PI / 4;
        QPainterPath tooth;
        tooth.addRect(QRectF(-1.3, -7.5, 2.6, 3));
        gear.addPath(QTransform().translate(c.x(), c.y()).rotateRadians(a).map(tooth));
    }
    gear.addEllipse(c, 5.2, 5.2);
    gear = gear.simplified();
    QPainterPath hole;
    hole.addEllipse(c, 2, 2);
    p.setPen(QPen(Navy, 0.7));
    p.setBrush(Sky);
    p.drawPath(gear.subtracted(hole));
}

void DrawKey(QPainter& p) {
    p.setPen(QPen(Navy, 0.8));
    p.setBrush(Gold);
    QPainterPath key;
    key.addEllipse(QPointF(4.5, 8), 3.5, 3.5);
    key.addRect(QRectF(7, 7, 8, 2));
    key.addRect(QRectF(12, 9, 1.5, 2.5));
    key.addRect(QRectF(9.5, 9, 1.5, 2));
    key = key.simplified();
    QPainterPath hole;
    hole.addEllipse(QPointF(3.5, 8), 1.2, 1.2);
    p.drawPath(key.subtracted(hole));
}

void DrawInfo(QPainter& p) {
    p.setPen(QPen(Navy, 0.8));
    p.setBrush(Sky);
    p.drawEllipse(QPointF(8, 8), 7, 7);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(8, 4.6), 1.2, 1.2);
    p.drawRoundedRect(QRectF(6.9, 6.7, 2.2, 6), 0.6, 0.6);
}

void DrawExit(QPainter& p) {
    p.setPen(QPen(Navy, 0.8));
    p.setBrush(QColor(0xe8, 0xd8, 0xb8));
    p.drawRect(QRectF(1.5, 1.5, 8, 13));  // the door frame
    p.setBrush(QColor(0x9c, 0x6b, 0x3c));
    p.drawPolygon(QPolygonF({QPointF(1.5, 1.5), QPointF(6.5, 3), QPointF(6.5, 15.5), QPointF(1.5, 14.5)}));
    p.setPen(QPen(QColor(0xc0, 0x30, 0x30), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(9, 8), QPointF(14.5, 8));
    p.drawPolyline(QPolygonF({QPointF(12, 5.5), QPointF(14.5, 8), QPointF(12, 10.5)}));
}

void DrawPadlock(QPainter& p) {
    p.setPen(QPen(Navy, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(4.5, 1.5, 7, 9), 0, 180 * 16);
    p.drawLine(QPointF(4.5, 6), QPointF(4.5, 7.5));
    p.drawLine(QPointF(11.5, 6), QPointF(11.5, 7.5));
    p.setPen(QPen(Navy, 0.7));
    p.setBrush(Gold);
    p.drawRoundedRect(QRectF(2.5, 7, 11, 8), 1.2, 1.2);
    p.setPen(Qt::NoPen);
    p.setBrush(Navy);
    p.drawEllipse(QPointF(8, 10.3), 1.2, 1.2);
    p.drawRect(QRectF(7.5, 10.5, 1, 2.6));
}
}  // namespace

QIcon ProgramIcon() {
    return Icon16(DrawCard);
}

QIcon ActionImage(TActionImage Image) {
    switch (Image) {
        case TActionImage::Options:
            return Icon16(DrawGear);
        case TActionImage::ChangePassword:
            return Icon16(DrawKey);
        case TActionImage::About:
            return Icon16(DrawInfo);
        case TActionImage::Exit:
            return Icon16(DrawExit);
    }
    return {};
}

QPixmap PadlockPicture(int Size) {
    return Paint16(Size, DrawPadlock);
}

QPixmap AboutPicture(int Width, int Height) {
    QPixmap pixmap(Width, Height);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, Height);
    sky.setColorAt(0, Sky.lighter(130));
    sky.setColorAt(1, Navy);
    p.fillRect(pixmap.rect(), sky);
    const int side = Width * 3 / 4;
    p.translate((Width - side) / 2.0, Height / 2.0 - side);
    p.scale(side / 16.0, side / 16.0);
    DrawCard(p);
    p.translate(0, 14);
    DrawKey(p);
    return pixmap;
}
