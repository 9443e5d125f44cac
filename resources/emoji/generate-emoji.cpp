// Draws the chat overlay's emoji: one small looping GIF per code, and the
// resource list that compiles them into the program under the names the
// overlay looks them up by.
//
//     generate-emoji <output folder> <ImageMagick convert>
//
// Each emoji is a coloured disc with the first character of its code that
// bobs and blinks its rim; the frames are drawn with QPainter and joined into
// a GIF by convert (Qt reads GIFs but cannot write them).

#include "BulletEmojiCodes.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRadialGradient>
#include <QTextStream>

#include <cmath>
#include <cstdio>

namespace {

constexpr int kSize = 48;
constexpr int kFrames = 6;
constexpr int kFrameDelayCs = 10; // centiseconds: the overlay steps frames every 100 ms anyway

void drawFrame(QImage& image, const QString& glyph, int index, int frame)
{
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // The golden angle spreads neighbouring codes far apart on the colour wheel.
    const QColor base = QColor::fromHsv((index * 137) % 360, 170, 235);
    const double phase = 2.0 * M_PI * frame / kFrames;
    const double bob = 2.5 * std::sin(phase);

    const QRectF disc(5, 5 + bob, kSize - 10, kSize - 10);
    QRadialGradient fill(disc.center() - QPointF(6, 6), disc.width() * 0.7);
    fill.setColorAt(0, base.lighter(135));
    fill.setColorAt(1, base.darker(115));
    painter.setBrush(fill);
    const int rimAlpha = 140 + int(115 * (0.5 + 0.5 * std::cos(phase)));
    painter.setPen(QPen(QColor(255, 255, 255, rimAlpha), 3));
    painter.drawEllipse(disc);

    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(22);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(disc, Qt::AlignCenter, glyph);
}

bool writeGif(const QString& convert, const QDir& dir, int index, const QString& glyph, const QString& gifName)
{
    QStringList args{QStringLiteral("-delay"), QString::number(kFrameDelayCs), QStringLiteral("-loop"),
                     QStringLiteral("0"), QStringLiteral("-dispose"), QStringLiteral("Background")};
    // A fixed small palette without dithering: flat discs need no more, and
    // convert's own quantisation is a hundred times slower.
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    QStringList frames;
    for (int frame = 0; frame < kFrames; ++frame) {
        drawFrame(image, glyph, index, frame);
        const QString path = dir.filePath(QStringLiteral("frame-%1.png").arg(frame));
        if (!image.save(path))
            return false;
        frames << path;
    }
    args << frames << QStringLiteral("+dither") << QStringLiteral("-colors") << QStringLiteral("63")
         << dir.filePath(gifName);
    const bool ok = QProcess::execute(convert, args) == 0;
    for (const QString& frame : frames)
        QFile::remove(frame);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: generate-emoji <output folder> <convert>\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    const QString convert = QString::fromLocal8Bit(argv[2]);
    if (!QDir().mkpath(dir.path()))
        return 1;

    QFile qrc(dir.filePath(QStringLiteral("quorvel_emoji.qrc")));
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    QTextStream list(&qrc);
    list.setCodec("UTF-8");
    // ":/a/b/" names the resource prefix "/a/b".
    const QString prefix = QString::fromUtf8(kBulletEmojiPrefix).mid(1).chopped(1);
    list << "<RCC>\n  <qresource prefix=\"" << prefix << "\">\n";

    int index = 0;
    for (const char* code : kBulletEmojiCodes) {
        const QString name = QString::fromUtf8(code);
        const QString gifName = QStringLiteral("emoji-%1.gif").arg(index, 2, 10, QLatin1Char('0'));
        if (!writeGif(convert, dir, index, name.mid(1, 1), gifName)) {
            std::fprintf(stderr, "generate-emoji: could not write %s\n", qPrintable(gifName));
            return 1;
        }
        list << "    <file alias=\"" << name << ".gif\">" << gifName << "</file>\n";
        ++index;
    }
    list << "  </qresource>\n</RCC>\n";
    return list.status() == QTextStream::Ok ? 0 : 1;
}
