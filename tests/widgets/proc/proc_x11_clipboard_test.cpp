// The desktop clipboard between processes, under a virtual X server. The
// offscreen platform's clipboard lives inside the process, so this test is
// disabled in the ordinary run and started by run_x11_clipboard.sh, which
// gives it its own Xvfb and the xcb platform.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>

#include <fstream>

#include "image/bitmap.h"
#include "platform/qt_clipboard.h"
#include "proc/lumirex_proc.h"
#include "support/test_support.h"

using namespace lx;

namespace {

// Runs a program to its end while this process keeps serving the clipboard.
QByteArray RunServing(const QString& program, const QStringList& args, int timeoutMs = 15000) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted(5000)) return {};
  QElapsedTimer t;
  t.start();
  while (!p.waitForFinished(10)) {
    QCoreApplication::processEvents();
    if (t.elapsed() > timeoutMs) {
      p.kill();
      p.waitForFinished(2000);
      return {};
    }
  }
  return p.readAllStandardOutput();
}

void Pattern(TLXBitmap& b, int w, int h) {
  b.Allocate(w, h, lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.Pixels24(x, y) = TRGB{uint8_t(x * 9), uint8_t(y * 13), uint8_t(x * y)};
}

}  // namespace

TEST(ProcX11Clipboard, DISABLED_OtherProgramsReadWhatWeCopyAndWeReadWhatTheyCopy) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  ASSERT_TRUE(lxtest::RequireTool("/usr/bin/xclip"));
  ASSERT_TRUE(lxtest::RequireTool("/usr/bin/convert"));
  LXInstallQtClipboard();
  TLXBitmap img;
  Pattern(img, 40, 30);
  TLumirexProc p(&img);
  ASSERT_TRUE(p.CopyToClipboard(true));

  // Another process lists and reads our forms.
  const QByteArray targets = RunServing("xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"});
  EXPECT_TRUE(targets.contains("image/png")) << targets.toStdString();
  EXPECT_TRUE(targets.contains("image/bmp"));
  EXPECT_TRUE(targets.contains("application/x-lumirex-raw"));
  for (const char* mime : {kLXMimePng, kLXMimeBmp}) {
    SCOPED_TRACE(mime);
    const QByteArray bytes = RunServing("xclip", {"-selection", "clipboard", "-t", mime, "-o"});
    ASSERT_FALSE(bytes.isEmpty());
    // ImageMagick reads what xclip got.
    const std::string file = lxtest::TempDir() + "/x11clip." + (std::string(mime) == kLXMimePng ? "png" : "bmp");
    {
      std::ofstream f(file, std::ios::binary);
      f.write(bytes.constData(), bytes.size());
    }
    const std::string ppm = lxtest::TempDir() + "/x11clip.ppm";
    ASSERT_EQ(lxtest::Run("/usr/bin/convert " + file + " -depth 8 ppm:" + ppm), 0);
    lxtest::RefImage ref;
    ASSERT_TRUE(lxtest::ReadNetpbm(ppm, ref));
    ASSERT_EQ(ref.width, 40);
    ASSERT_EQ(ref.height, 30);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        const size_t i = (size_t(y) * 40 + size_t(x)) * 3;
        ASSERT_EQ(ref.samples[i], img.Pixels24(x, y).r);
        ASSERT_EQ(ref.samples[i + 2], img.Pixels24(x, y).b);
      }
  }

  // Another process owns the clipboard with a PNG: we paste it.
  const std::string png = lxtest::TempDir() + "/x11peer.png", ppm = lxtest::TempDir() + "/x11peer.ppm";
  ASSERT_EQ(lxtest::Run("/usr/bin/convert -size 21x13 gradient:yellow-navy -depth 8 " + png), 0);
  ASSERT_EQ(lxtest::Run("/usr/bin/convert " + png + " -depth 8 ppm:" + ppm), 0);
  QProcess owner;  // stays in the foreground while it owns the selection
  owner.start("xclip", {"-quiet", "-selection", "clipboard", "-t", "image/png", "-i", QString::fromStdString(png)});
  ASSERT_TRUE(owner.waitForStarted(5000));
  QElapsedTimer t;
  t.start();
  bool offered = false;
  while (!offered && t.elapsed() < 10000) {
    QCoreApplication::processEvents();
    const QMimeData* d = QGuiApplication::clipboard()->mimeData();
    offered = d && d->hasFormat("image/png") && !d->hasFormat("application/x-lumirex-raw");
    if (!offered) owner.waitForFinished(20);
  }
  ASSERT_TRUE(offered);
  TLXBitmap dst;
  TLumirexProc q(&dst);
  EXPECT_TRUE(q.CanPaste());
  EXPECT_TRUE(q.PasteFromClipboard(1));
  owner.kill();
  owner.waitForFinished(2000);
  lxtest::RefImage ref;
  ASSERT_TRUE(lxtest::ReadNetpbm(ppm, ref));
  ASSERT_EQ(dst.Width(), 21);
  ASSERT_EQ(dst.Height(), 13);
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 21; ++x) {
      const size_t i = (size_t(y) * 21 + size_t(x)) * 3;
      const TRGB c = dst.GetPixelRGB(x, y);
      ASSERT_EQ(c.r, ref.samples[i]);
      ASSERT_EQ(c.g, ref.samples[i + 1]);
      ASSERT_EQ(c.b, ref.samples[i + 2]);
    }
}
