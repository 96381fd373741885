// Annotation texts drawn with QPainter into the core's B, G, R raster.
#include "platform/annot_text.h"

#include <algorithm>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include "codecs/tiff_annot/annot_text.h"
#include "core/settings.h"
#include "platform/lx_qimage.h"

namespace lx {

bool LXPaintAnnotationText(uint8_t* pixels, int width, int height, int64_t stride, const TLXAnnotTextRun& run) {
  if (!pixels || width < 1 || height < 1 || run.FontHeight < 1) return false;
  // Fonts need the application's font database.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  QImage image(pixels, width, height, qsizetype(stride), QImage::Format_BGR888);
  if (image.isNull()) return false;
  QPainter painter(&image);
  if (!painter.isActive()) return false;
  QFont font(run.FontName.empty() ? QString() : QString::fromUtf8(run.FontName.data(), qsizetype(run.FontName.size())));
  font.setPixelSize(run.FontHeight);
  font.setWeight(QFont::Weight(std::clamp(run.FontWeight, 1, 1000)));
  font.setItalic(run.Italic);
  font.setUnderline(run.Underline);
  if (!run.Antialias) font.setStyleStrategy(QFont::NoAntialias);
  painter.setFont(font);
  painter.setPen(LXToQColor(run.Color));
  painter.setRenderHint(QPainter::TextAntialiasing, run.Antialias);
  painter.setClipRect(0, 0, width, height);
  const QRect box(run.BoxLeft, run.BoxTop, run.BoxWidth, run.BoxHeight);
  painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                   QString::fromUtf8(run.Text.data(), qsizetype(run.Text.size())));
  return painter.end();
}

void LXInstallAnnotationTextPainter() { LXGlobalSettings().AnnotationTextPainter = LXPaintAnnotationText; }

}  // namespace lx
