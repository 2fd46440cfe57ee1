// Renders the program's icon (an SVG) into the pictures the build ships: the notification-area
// icons "tray.ico" and "tray_dark.ico" (one 32-bit image per size) and the window and About
// box picture "app.png" (256 x 256). Usage: tolvin_iconbuild <icon.svg> <output>...; an output
// ending in ".ico" gets the icon file, any other a PNG.
#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgRenderer>

#include <cstdio>
#include <vector>

namespace {

QImage render(QSvgRenderer& svg, int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    svg.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    return image;
}

// One icon image as the ICO format stores it: a BITMAPINFOHEADER of twice the height, the
// BGRA rows bottom-up, then the AND mask (1 bit a pixel, rows padded to 32 bits), set where
// the pixel is fully transparent, for readers that ignore the alpha channel.
QByteArray dibOf(const QImage& source)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width();
    const int h = image.height();
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    stream.setByteOrder(QDataStream::LittleEndian);
    const int maskStride = ((w + 31) / 32) * 4;
    stream << quint32(40) << qint32(w) << qint32(2 * h) << quint16(1) << quint16(32)
           << quint32(0) << quint32(w * h * 4 + maskStride * h) << qint32(0) << qint32(0)
           << quint32(0) << quint32(0);
    for (int y = h - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            stream << quint8(qBlue(line[x])) << quint8(qGreen(line[x])) << quint8(qRed(line[x]))
                   << quint8(qAlpha(line[x]));
    }
    for (int y = h - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        QByteArray row(maskStride, '\0');
        for (int x = 0; x < w; ++x) {
            if (qAlpha(line[x]) == 0)
                row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
        }
        stream.writeRawData(row.constData(), row.size());
    }
    return out;
}

QByteArray icoOf(const std::vector<QImage>& images)
{
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    stream.setByteOrder(QDataStream::LittleEndian);
    stream << quint16(0) << quint16(1) << quint16(images.size());
    std::vector<QByteArray> bodies;
    quint32 offset = 6 + 16 * static_cast<quint32>(images.size());
    for (const QImage& image : images) {
        bodies.push_back(dibOf(image));
        const int side = image.width();
        stream << quint8(side >= 256 ? 0 : side) << quint8(side >= 256 ? 0 : side) << quint8(0)
               << quint8(0) << quint16(1) << quint16(32) << quint32(bodies.back().size())
               << quint32(offset);
        offset += static_cast<quint32>(bodies.back().size());
    }
    for (const QByteArray& body : bodies)
        stream.writeRawData(body.constData(), body.size());
    return out;
}

bool write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: tolvin_iconbuild <icon.svg> <output>...\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "tolvin_iconbuild: %s is not a valid SVG\n", argv[1]);
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        QByteArray bytes;
        if (path.endsWith(QStringLiteral(".ico"), Qt::CaseInsensitive)) {
            std::vector<QImage> sizes;
            for (int side : {16, 20, 24, 32, 40, 48, 64})
                sizes.push_back(render(svg, side));
            bytes = icoOf(sizes);
        } else {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            render(svg, 256).save(&buffer, "PNG");
        }
        if (!write(path, bytes)) {
            std::fprintf(stderr, "tolvin_iconbuild: cannot write %s\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
