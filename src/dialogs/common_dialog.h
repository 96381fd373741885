// TLXCommonDialog: the base of the file dialogs that add their own controls
// beside a standard (non-native) Qt file dialog and run it modally.
#pragma once

#include <cstdint>
#include <functional>

class QFileDialog;
class QWidget;

namespace lx {

/// Initial view of the file list.
enum TLXCommonDialogView : uint8_t {
  lxdvDefault, lxdvSmallIcons, lxdvMediumIcons, lxdvLargeIcons, lxdvExtraLargeIcons, lxdvTiles, lxdvList, lxdvDetails,
};

class TLXCommonDialog {
 public:
  using TNotifyEvent = std::function<void(TLXCommonDialog* sender)>;

  TLXCommonDialog() = default;
  virtual ~TLXCommonDialog() = default;
  TLXCommonDialog(const TLXCommonDialog&) = delete;
  TLXCommonDialog& operator=(const TLXCommonDialog&) = delete;

  bool Ctl3D() const { return ctl3D_; }
  void SetCtl3D(bool v) { ctl3D_ = v; }
  int HelpContext() const { return helpContext_; }
  void SetHelpContext(int v) { helpContext_ = v; }
  /// The places list beside the file list.
  bool ShowPlacesBar() const { return showPlacesBar_; }
  void SetShowPlacesBar(bool v) { showPlacesBar_ = v; }
  TLXCommonDialogView FileView() const { return fileView_; }
  void SetFileView(TLXCommonDialogView v) { fileView_ = v; }
  /// Also show the information panel below the file list.
  bool ExtendedDialog() const { return extendedDialog_; }
  void SetExtendedDialog(bool v) { extendedDialog_ = v; }

  /// Fired when the dialog has been initialised and when it closes.
  TNotifyEvent OnShow, OnClose;

  /// Runs the dialog; true when the user confirmed.
  virtual bool Execute(QWidget* parent = nullptr) = 0;

 protected:
  /// Applies the places bar and the file view to a prepared dialog.
  void ApplyCommon(QFileDialog& dialog) const;
  /// Runs the dialog modally over the whole application, then gives the
  /// previously active window and its focus back.
  static bool RunModal(QFileDialog& dialog);

 private:
  bool ctl3D_ = true;
  int helpContext_ = 0;
  bool showPlacesBar_ = true;
  TLXCommonDialogView fileView_ = lxdvDefault;
  bool extendedDialog_ = true;
};

}  // namespace lx
