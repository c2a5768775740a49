// render_encbench FILE: renders the bench tool's window, as it opens without info.ini, to a PNG file
// under a plain caption bar with its minimise and close buttons (a display without a window manager
// draws none). scripts/render-encbench.sh runs it on a virtual X display.

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <cstdio>

#include "encbench/Unit1.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "Usage: render_encbench FILE\n");
        return 2;
    }
    const QString file = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[1]));
    const QTemporaryDir empty;  // a working folder without info.ini
    if (!empty.isValid() || !QDir::setCurrent(empty.path())) {
        std::fprintf(stderr, "render_encbench: no temporary folder\n");
        return 1;
    }

    TForm1 form;
    form.show();
    QApplication::processEvents();
    const QPixmap client = form.grab();
    const int bar = 28;
    QImage image(client.width() + 2, client.height() + bar + 1, QImage::Format_RGB32);
    image.fill(QColor(0x44, 0x55, 0x66));
    QPainter p(&image);
    p.fillRect(1, 1, client.width(), bar - 1, QColor(0x2b, 0x57, 0x97));
    QFont font = QApplication::font();
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(8, 1, client.width() - 60, bar - 1), Qt::AlignVCenter | Qt::AlignLeft,
               form.windowTitle());
    p.drawText(QRect(client.width() - 50, 1, 24, bar - 1), Qt::AlignCenter, QStringLiteral("–"));
    p.drawText(QRect(client.width() - 26, 1, 24, bar - 1), Qt::AlignCenter, QStringLiteral("✕"));
    p.drawPixmap(1, bar, client);
    p.end();
    if (!image.save(file)) {
        std::fprintf(stderr, "render_encbench: cannot write %s\n", qPrintable(file));
        return 1;
    }
    std::printf("%s\n", qPrintable(file));
    return 0;
}
