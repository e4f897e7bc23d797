// Draws the About banner and the application icon once; the outputs are
// committed and this program is only rebuilt when the art changes:
//   cmake --build BUILD --target torvane_draw_art && BUILD/resources/torvane_draw_art resources
// Writes banner.jpg (progressive), icons/torvane-{16,32,48}.png and
// icons/torvane.ico (4- and 8-bit frames at each size).
#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>

#include <cstdio>
#include <vector>

namespace {

QImage DrawBanner() {
  QImage image(491, 108, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);

  QFont font("DejaVu Serif");
  font.setPixelSize(74);
  font.setBold(true);
  font.setItalic(true);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 3);
  QPainterPath word;
  word.addText(0, 0, font, "Quillfen");
  const QRectF box = word.boundingRect();
  word.translate((491 - box.width()) / 2 - box.left(), (108 - box.height()) / 2 - box.top() - 4);

  // A soft shadow, the letters in a navy-to-teal gradient, a thin gold rim.
  p.fillPath(word.translated(3, 3), QColor(200, 205, 220));
  QLinearGradient fill(0, 10, 0, 95);
  fill.setColorAt(0.0, QColor(20, 40, 120));
  fill.setColorAt(1.0, QColor(10, 120, 140));
  p.fillPath(word, fill);
  p.strokePath(word, QPen(QColor(205, 160, 40), 1.2));

  // A quill-like flourish under the word.
  QPainterPath flourish;
  flourish.moveTo(70, 96);
  flourish.cubicTo(170, 84, 320, 106, 421, 92);
  p.strokePath(flourish, QPen(QColor(205, 160, 40), 2.0, Qt::SolidLine, Qt::RoundCap));
  return image;
}

QImage DrawIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 48.0, size / 48.0);
  // A blue book with a tree of three branches on its cover.
  p.setPen(QPen(QColor(0, 0, 128), 2));
  p.setBrush(QColor(0, 0, 255));
  p.drawRoundedRect(QRectF(6, 3, 36, 42), 4, 4);
  p.setBrush(QColor(255, 255, 255));
  p.setPen(Qt::NoPen);
  p.drawRect(QRectF(10, 5, 3, 38));
  p.setPen(QPen(QColor(255, 255, 0), 3, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(20, 12), QPointF(20, 36));
  p.drawLine(QPointF(20, 16), QPointF(34, 16));
  p.drawLine(QPointF(20, 24), QPointF(34, 24));
  p.drawLine(QPointF(20, 32), QPointF(34, 32));
  return image;
}

// The sixteen colours of the classic 4-bit palette.
QVector<QRgb> Palette16() {
  return {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
          qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
          qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
          qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
}

// A 6x6x6 colour cube and a grey ramp.
QVector<QRgb> Palette256() {
  QVector<QRgb> colours;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) colours.append(qRgb(r * 51, g * 51, b * 51));
  for (int i = 0; colours.size() < 256; ++i) colours.append(qRgb(8 + i * 6, 8 + i * 6, 8 + i * 6));
  return colours;
}

struct Frame {
  int size = 0;
  int bits = 0;
  QByteArray dib;
};

// A BMP-style frame: header (double height: colours then mask), palette,
// bottom-up pixel rows padded to 4 bytes, then the 1-bit transparency mask.
Frame MakeFrame(const QImage& argb, int bits) {
  const QVector<QRgb> palette = bits == 4 ? Palette16() : Palette256();
  QImage opaque(argb.size(), QImage::Format_RGB32);
  opaque.fill(Qt::white);
  {
    QPainter p(&opaque);
    p.drawImage(0, 0, argb);
  }
  const QImage indexed = opaque.convertToFormat(QImage::Format_Indexed8, palette,
                                                Qt::ThresholdDither | Qt::AvoidDither);
  const int size = argb.width();
  QByteArray dib;
  QDataStream out(&dib, QIODevice::WriteOnly);
  out.setByteOrder(QDataStream::LittleEndian);
  out << quint32(40) << qint32(size) << qint32(size * 2) << quint16(1) << quint16(bits)
      << quint32(0) << quint32(0) << qint32(0) << qint32(0) << quint32(palette.size())
      << quint32(0);
  for (QRgb c : palette) out << quint8(qBlue(c)) << quint8(qGreen(c)) << quint8(qRed(c)) << quint8(0);
  const int rowBytes = ((size * bits + 31) / 32) * 4;
  for (int y = size - 1; y >= 0; --y) {
    QByteArray row(rowBytes, '\0');
    for (int x = 0; x < size; ++x) {
      const bool clear = qAlpha(argb.pixel(x, y)) < 128;
      const int index = clear ? 0 : indexed.pixelIndex(x, y);
      if (bits == 8)
        row[x] = char(index);
      else
        row[x / 2] = char(row[x / 2] | (x % 2 ? index : index << 4));
    }
    out.writeRawData(row.constData(), row.size());
  }
  const int maskBytes = ((size + 31) / 32) * 4;
  for (int y = size - 1; y >= 0; --y) {
    QByteArray row(maskBytes, '\0');
    for (int x = 0; x < size; ++x)
      if (qAlpha(argb.pixel(x, y)) < 128) row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
    out.writeRawData(row.constData(), row.size());
  }
  return {size, bits, dib};
}

QByteArray MakeIco(const std::vector<Frame>& frames) {
  QByteArray ico;
  QDataStream out(&ico, QIODevice::WriteOnly);
  out.setByteOrder(QDataStream::LittleEndian);
  out << quint16(0) << quint16(1) << quint16(frames.size());
  quint32 offset = 6 + 16 * quint32(frames.size());
  for (const Frame& f : frames) {
    out << quint8(f.size) << quint8(f.bits == 4 ? 16 : 0) << quint8(0) << quint8(0) << quint16(1)
        << quint16(f.bits) << quint32(f.dib.size()) << offset;
    offset += quint32(f.dib.size());
  }
  for (const Frame& f : frames) out.writeRawData(f.dib.constData(), f.dib.size());
  return ico;
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
  out.mkpath("icons");

  // Quality chosen so the banner comes out near 5 KB.
  const int quality = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 60;
  QImageWriter banner(out.filePath("banner.jpg"), "jpeg");
  banner.setQuality(quality);
  banner.setProgressiveScanWrite(true);
  banner.setOptimizedWrite(true);
  if (!banner.write(DrawBanner())) {
    std::fprintf(stderr, "banner: %s\n", qPrintable(banner.errorString()));
    return 1;
  }

  std::vector<Frame> frames;
  for (int size : {16, 32, 48}) {
    const QImage icon = DrawIcon(size);
    frames.push_back(MakeFrame(icon, 4));
    frames.push_back(MakeFrame(icon, 8));
    const QImage png = icon.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    if (!png.save(out.filePath(QString("icons/torvane-%1.png").arg(size)), "png")) return 1;
  }
  if (!WriteFile(out.filePath("icons/torvane.ico"), MakeIco(frames))) return 1;
  return 0;
}
