// app-image-files DIR: the program's pictures (host/gui/AppImages.h) as the files that the Windows
// resources take: keybridge.ico (the program's icon), options.ico, password.ico, about.ico and exit.ico
// (the actions' images, in the order of their image index), padlock.ico (the password dialogs) and
// about.bmp (the About box), so that both front ends show the same pictures, painted by the same code.
// scripts/build-windows.sh runs it (offscreen) before the Windows build.

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <cstdio>
#include <functional>
#include <vector>

#include "host/gui/AppImages.h"

namespace {

void Put16(QByteArray& Bytes, quint16 Value) {
    Bytes.append(char(Value & 0xff)).append(char(Value >> 8));
}
void Put32(QByteArray& Bytes, quint32 Value) {
    Put16(Bytes, quint16(Value & 0xffff));
    Put16(Bytes, quint16(Value >> 16));
}

// One image of an icon file: a 32-bit bottom-up DIB with straight alpha, then its AND mask (set where the
// image is transparent, for the systems that draw the mask).
QByteArray IconImage(const QImage& Picture) {
    const QImage image = Picture.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width(), h = image.height();
    const int maskStride = ((w + 31) / 32) * 4;
    QByteArray bytes;
    Put32(bytes, 40);
    Put32(bytes, quint32(w));
    Put32(bytes, quint32(2 * h));  // the colours and the mask
    Put16(bytes, 1);
    Put16(bytes, 32);
    Put32(bytes, 0);
    Put32(bytes, quint32(w * h * 4 + maskStride * h));
    for (int i = 0; i < 4; ++i) Put32(bytes, 0);
    for (int y = h - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb p = line[x];
            bytes.append(char(qBlue(p)))
                .append(char(qGreen(p)))
                .append(char(qRed(p)))
                .append(char(qAlpha(p)));
        }
    }
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(maskStride, '\0');
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            if (qAlpha(line[x]) == 0) row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        bytes.append(row);
    }
    return bytes;
}

// An .ico file of Images, each a size of the same picture.
QByteArray IconFile(const std::vector<QImage>& Images) {
    QByteArray head, body;
    Put16(head, 0);
    Put16(head, 1);  // an icon
    Put16(head, quint16(Images.size()));
    quint32 offset = 6 + 16 * quint32(Images.size());
    for (const QImage& image : Images) {
        const QByteArray data = IconImage(image);
        head.append(char(image.width() >= 256 ? 0 : image.width()));
        head.append(char(image.height() >= 256 ? 0 : image.height()));
        head.append('\0').append('\0');  // no palette
        Put16(head, 1);
        Put16(head, 32);
        Put32(head, quint32(data.size()));
        Put32(head, offset);
        offset += quint32(data.size());
        body.append(data);
    }
    return head + body;
}

std::vector<QImage> Sizes(const QIcon& Icon, std::initializer_list<int> Sizes) {
    std::vector<QImage> images;
    for (int size : Sizes) images.push_back(Icon.pixmap(size, size).toImage().scaled(size, size));
    return images;
}

bool Write(const QDir& Folder, const char* Name, const QByteArray& Bytes) {
    QFile file(Folder.filePath(QString::fromLatin1(Name)));
    if (!file.open(QIODevice::WriteOnly) || file.write(Bytes) != Bytes.size()) {
        std::fprintf(stderr, "app-image-files: cannot write %s\n", qPrintable(file.fileName()));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "Usage: app-image-files DIR\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "app-image-files: cannot make %s\n", argv[1]);
        return 1;
    }
    bool written = Write(folder, "keybridge.ico", IconFile(Sizes(ProgramIcon(), {16, 24, 32, 48})));
    const std::pair<TActionImage, const char*> actions[] = {{TActionImage::Options, "options.ico"},
                                                            {TActionImage::ChangePassword, "password.ico"},
                                                            {TActionImage::About, "about.ico"},
                                                            {TActionImage::Exit, "exit.ico"}};
    for (const auto& [image, name] : actions)
        written = Write(folder, name, IconFile(Sizes(ActionImage(image), {16, 24, 32}))) && written;
    written = Write(folder, "padlock.ico",
                    IconFile({PadlockPicture(48).toImage(), PadlockPicture(32).toImage()})) &&
              written;
    QByteArray about;
    QBuffer buffer(&about);
    buffer.open(QIODevice::WriteOnly);
    written = AboutPicture(132, 238).toImage().convertToFormat(QImage::Format_RGB888).save(&buffer, "BMP") &&
              Write(folder, "about.bmp", about) && written;
    return written ? 0 : 1;
}
