// QClipboard as the core's clipboard link.
#include "platform/qt_clipboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

namespace lx {

namespace {

// Answers null unless the running application object is a QGuiApplication, so the Qt clipboard is
// never reached without one; every caller checks for null before use.
QClipboard* Clipboard() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr; }

}  // namespace

bool TLXQtClipboard::HasFormat(const std::string& mime) {
  QClipboard* c = Clipboard();
  const QMimeData* d = c ? c->mimeData() : nullptr;
  if (!d) return false;
  const QString type = QString::fromStdString(mime);
  if (d->hasFormat(type)) return true;
  // An image that Qt can decode but that is not offered as PNG still counts as PNG, which matches
  // the conversion in GetData.
  return mime == kLXMimePng && d->hasImage();
}

bool TLXQtClipboard::GetData(const std::string& mime, std::vector<uint8_t>& out) {
  out.clear();
  QClipboard* c = Clipboard();
  const QMimeData* d = c ? c->mimeData() : nullptr;
  if (!d) return false;
  const QString type = QString::fromStdString(mime);
  QByteArray bytes;
  if (d->hasFormat(type)) bytes = d->data(type);
  // The conversion also runs when PNG is listed but its data is empty; a null image or a failed
  // save answers false with out left empty.
  if (bytes.isEmpty() && mime == kLXMimePng && d->hasImage()) {
    // Another form Qt can read (for example image/jpeg): handed over as PNG.
    const QImage img = qvariant_cast<QImage>(d->imageData());
    if (img.isNull()) return false;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    if (!img.save(&buf, "PNG", 100)) return false;
  }
  if (bytes.isEmpty()) return false;
  out.assign(reinterpret_cast<const uint8_t*>(bytes.constData()),
             reinterpret_cast<const uint8_t*>(bytes.constData()) + bytes.size());
  return true;
}

bool TLXQtClipboard::SetData(std::vector<TItem> items) {
  QClipboard* c = Clipboard();
  if (!c) return false;
  auto* m = new QMimeData();
  // Items sharing a MIME type overwrite one another, so the last one wins; an empty list still
  // replaces the clipboard with empty data and answers true.
  for (const TItem& i : items)
    m->setData(QString::fromStdString(i.Mime),
               QByteArray(reinterpret_cast<const char*>(i.Data.data()), qsizetype(i.Data.size())));
  // Ownership passes to the clipboard, so m is not deleted here.
  c->setMimeData(m);  // the clipboard owns it
  return true;
}

void LXInstallQtClipboard() {
  // The function-local static lives until program exit, so the pointer handed over stays valid; a
  // link installed earlier is left as it is.
  static TLXQtClipboard link;
  if (!LXClipboardLink()) LXSetClipboardLink(&link);
}

}  // namespace lx
