#include "app/sample_catalogue.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "image/bitmap.h"
#include "io/filetypes.h"
#include "io/lumirex_io.h"

namespace lx {

namespace {

constexpr int kW = 240, kH = 170;

QImage DrawSunset() {
  QImage img(kW, kH, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, kH);
  sky.setColorAt(0, QColor(40, 30, 110));
  sky.setColorAt(0.6, QColor(250, 120, 60));
  sky.setColorAt(1, QColor(255, 210, 120));
  p.fillRect(img.rect(), sky);
  p.setBrush(QColor(255, 236, 150));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(kW * 0.62, kH * 0.62), 30, 30);
  QPainterPath hills;
  hills.moveTo(0, kH);
  for (int x = 0; x <= kW; x += 4) hills.lineTo(x, kH * 0.72 + 14 * std::sin(x / 23.0));
  hills.lineTo(kW, kH);
  p.setBrush(QColor(30, 40, 50));
  p.drawPath(hills);
  return img;
}

QImage DrawBubbles() {
  QImage img(kW, kH, QImage::Format_RGB32);
  img.fill(QColor(245, 245, 240));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  for (int i = 0; i < 14; ++i) {
    const QColor c = QColor::fromHsv((i * 47) % 360, 170, 230, 150);
    p.setPen(QPen(c.darker(140), 2));
    p.setBrush(c);
    const double r = 10 + (i * 7) % 26;
    p.drawEllipse(QPointF(20 + (i * 61) % 200, 20 + (i * 37) % 130), r, r);
  }
  return img;
}

QImage DrawTiles() {
  QImage img(kW, kH, QImage::Format_RGB32);
  QPainter p(&img);
  for (int y = 0; y < kH; y += 20)
    for (int x = 0; x < kW; x += 20)
      p.fillRect(x, y, 20, 20, QColor::fromHsv((x * 3 + y * 2) % 360, 150 + ((x + y) / 20 % 2) * 90, 230));
  return img;
}

QImage DrawWaves() {
  QImage img(kW, kH, QImage::Format_RGB32);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const double v = std::sin(x / 11.0) + std::sin(y / 7.0) + std::sin((x + y) / 17.0);
      const int c = int(127.5 + 42 * v);
      img.setPixel(x, y, qRgb(20, std::clamp(c, 0, 255), std::clamp(255 - c / 2, 0, 255)));
    }
  return img;
}

QImage DrawPlanet() {
  QImage img(kW, kH, QImage::Format_RGB32);
  img.fill(QColor(8, 10, 30));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  for (int i = 0; i < 60; ++i) p.fillRect((i * 97) % kW, (i * 53) % kH, 2, 2, QColor(230, 230, 255));
  QRadialGradient g(QPointF(110, 70), 60, QPointF(95, 55));
  g.setColorAt(0, QColor(255, 200, 140));
  g.setColorAt(1, QColor(120, 50, 30));
  p.setBrush(g);
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(120, 85), 50, 50);
  p.setPen(QPen(QColor(220, 210, 180), 4));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(120, 85), 85, 18);
  return img;
}

QImage DrawRamp() {
  QImage img(kW, kH, QImage::Format_RGB32);
  QPainter p(&img);
  QLinearGradient g(0, 0, kW, 0);
  g.setColorAt(0, Qt::black);
  g.setColorAt(1, Qt::white);
  p.fillRect(img.rect(), g);
  p.setPen(QPen(QColor(200, 30, 30), 3));
  p.drawLine(10, kH - 10, kW - 10, 10);
  return img;
}

// Copies a drawn picture into a 24-bit container (B, G, R bytes, top row first).
void ToBitmap(const QImage& src, TLXBitmap& dst) {
  const QImage img = src.convertToFormat(QImage::Format_BGR888);
  dst.Allocate(img.width(), img.height(), lx24RGB);
  for (int y = 0; y < img.height(); ++y) std::memcpy(dst.Scanline(y), img.constScanLine(y), size_t(img.width()) * 3);
}

// Writes bmp as a new file name in folder, never over a file that exists
// (one may appear at any moment): the picture is saved under a private
// temporary name, then linked to its name, which fails if that name is taken.
// Answers 1 when written, 0 when the name is taken, -1 when the save failed.
int WriteNewFile(TLXBitmap& bmp, const QString& folder, const QString& name, int32_t fileType) {
  const QString path = QDir(folder).filePath(name);
  if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) return 0;
  std::string temp = QDir(folder).filePath(QStringLiteral(".sample-XXXXXX")).toStdString();
  const int fd = mkstemp(temp.data());
  if (fd < 0) return -1;
  // The picture keeps the mode of the file it replaces: give the placeholder
  // the usual one for a new file, not mkstemp's private one.
  const mode_t mask = umask(0);
  umask(mask);
  (void)fchmod(fd, 0666 & ~mask);
  ::close(fd);
  int result = -1;
  try {
    TLumirexIO io(&bmp);
    io.SaveToFile(temp, fileType);
    if (!io.Aborting() && QFileInfo(QString::fromStdString(temp)).size() > 0)
      result = ::link(temp.c_str(), path.toStdString().c_str()) == 0 ? 1 : errno == EEXIST ? 0 : -1;
  } catch (const std::exception&) {
  }
  ::unlink(temp.c_str());
  return result;
}

// Writes the picture as stem.ext in the wanted format; falls back to a
// bitmap (or another format this build writes) when it cannot, and to
// stem-2, stem-3 ... when a file of that name is already there. Answers the
// file name used (empty when none could be written).
QString WritePicture(const QImage& picture, const QString& folder, const QString& stem, const QString& ext,
                     int32_t fileType) {
  TLXBitmap bmp;
  ToBitmap(picture, bmp);
  struct Try {
    QString ext;
    int32_t type;
  };
  const Try tries[] = {{ext, fileType},
                       {QStringLiteral("bmp"), lxfBMP},
                       {QStringLiteral("png"), lxfPNG},
                       {QStringLiteral("tga"), lxfTGA},
                       {QStringLiteral("pcx"), lxfPCX},
                       {QStringLiteral("ppm"), lxfPXM}};
  for (const Try& t : tries) {
    if (!TLumirexIO::HasSaver(t.type)) continue;
    for (int n = 1; n <= 20; ++n) {
      const QString name = (n == 1 ? stem : stem + QLatin1Char('-') + QString::number(n)) + QLatin1Char('.') + t.ext;
      const int r = WriteNewFile(bmp, folder, name, t.type);
      if (r > 0) return name;
      if (r < 0) break;  // this format fails: try the next one
    }
  }
  return {};
}

}  // namespace

bool EnsureSampleCatalogue(const QString& folder, QString* error) {
  const QString file = QDir(folder).filePath(QStringLiteral("titles.db"));
  if (QFileInfo::exists(file)) return true;
  struct Sample {
    const char* title;
    QImage (*draw)();
    const char* stem;
    const char* ext;
    int32_t type;
  };
  const Sample samples[] = {
      {"Sunset", DrawSunset, "sunset", "jpg", lxfJPEG}, {"Bubbles", DrawBubbles, "bubbles", "png", lxfPNG},
      {"Tiles", DrawTiles, "tiles", "gif", lxfGIF},     {"Waves", DrawWaves, "waves", "bmp", lxfBMP},
      {"Planet", DrawPlanet, "planet", "tga", lxfTGA},  {"Ramp", DrawRamp, "ramp", "pcx", lxfPCX},
  };
  std::vector<std::pair<QString, QString>> rows;
  for (const Sample& s : samples) {
    const QString name = WritePicture(s.draw(), folder, QString::fromLatin1(s.stem), QString::fromLatin1(s.ext), s.type);
    if (!name.isEmpty()) rows.push_back({QString::fromLatin1(s.title), name});
  }

  const QString connection = QStringLiteral("lx-sample-catalogue");
  bool ok = true;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setDatabaseName(file);
    QString message;
    if (!db.open()) {
      message = db.lastError().text();
      ok = false;
    } else {
      QSqlQuery q(db);
      ok = q.exec(QStringLiteral("CREATE TABLE titles (Title TEXT, ImagePath TEXT)"));
      if (!ok) message = q.lastError().text();
      for (const auto& [title, path] : rows) {
        if (!ok) break;
        ok = q.prepare(QStringLiteral("INSERT INTO titles (Title, ImagePath) VALUES (?, ?)"));
        q.addBindValue(title);
        q.addBindValue(path);
        ok = ok && q.exec();
        if (!ok) message = q.lastError().text();
      }
      db.close();
    }
    if (!ok && error) *error = message;
  }
  QSqlDatabase::removeDatabase(connection);
  if (!ok) QFile::remove(file);
  return ok;
}

}  // namespace lx
