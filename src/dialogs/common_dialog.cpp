/*
 * Applies the shared view settings to a Qt file dialog and runs it modally, then gives activation
 * and focus back to the widgets that had them before.
 */
#include "dialogs/common_dialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QListView>
#include <QPointer>

namespace lx {

void TLXCommonDialog::ApplyCommon(QFileDialog& dialog) const {
  // The places list is found by its object name; when no child has that name, the setting is
  // skipped.
  if (QWidget* places = dialog.findChild<QWidget*>(QStringLiteral("sidebar"))) places->setVisible(showPlacesBar_);
  dialog.setViewMode(fileView_ == lxdvDetails ? QFileDialog::Detail : QFileDialog::List);
  int icon = 0;
  switch (fileView_) {
    case lxdvMediumIcons: case lxdvTiles: icon = 48; break;
    case lxdvLargeIcons: icon = 96; break;
    case lxdvExtraLargeIcons: icon = 192; break;
    default: break;
  }
  // Only icon views go further; for example, large icons give 96-pixel icons on a 144 by 128 grid.
  if (icon == 0) return;
  if (auto* list = dialog.findChild<QListView*>(QStringLiteral("listView"))) {
    list->setViewMode(QListView::IconMode);
    list->setIconSize(QSize(icon, icon));
    list->setGridSize(QSize(icon + 48, icon + 32));
    list->setWordWrap(true);
  }
}

bool TLXCommonDialog::RunModal(QFileDialog& dialog) {
  // A QPointer becomes null if its widget is deleted while the dialog runs, so the restore skips
  // it.
  QPointer<QWidget> active = QApplication::activeWindow();
  QPointer<QWidget> focus = QApplication::focusWidget();
  dialog.setWindowModality(Qt::ApplicationModal);
  const bool ok = dialog.exec() == QDialog::Accepted;
  if (active) active->activateWindow();
  if (focus) focus->setFocus();
  return ok;
}

}  // namespace lx
