// render_encbench FILE: renders the bench tool's window, as it opens without info.ini and has opened the
// port of the working folder's virtual encoder, to a PNG file under a plain caption bar with its minimise
// and close buttons (a display without a window manager draws none). scripts/render-screens.sh runs it on
// a virtual X display.

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>

#include "encbench/gui/Unit1.h"
#include "icdll/EncoderFolder.h"
#include "icdll/ICDLL.h"
#include "tests/gui/WindowPicture.h"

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

    TEncoderFolder::Init(empty.path().toStdString());  // the folder .\ of the default settings
    TForm1 form;
    form.BOpenPort->click();  // its outcome in the status line
    const QImage image = WindowPicture(form, true);
    ::ClosePort();
    if (!image.save(file)) {
        std::fprintf(stderr, "render_encbench: cannot write %s\n", qPrintable(file));
        return 1;
    }
    std::printf("%s\n", qPrintable(file));
    return 0;
}
