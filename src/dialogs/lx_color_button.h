// TLXColorButton: a button showing a colour that lets the user choose
// another, from a palette the owner offers (TLumirexPaletteDialog) or else
// from the platform colour dialog.
#pragma once

#include <QDialog>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

#include "core/lx_types.h"

namespace lx {

/// A modal chooser of one entry of a palette (32 swatches per row).
class TLumirexPaletteDialog : public QDialog {
 public:
  /// Raises ELXException "Invalid Palette!" without palette entries.
  TLumirexPaletteDialog(const TRGB* palette, int count, QWidget* parent = nullptr);
  /// The entry clicked (-1 before a click).
  int Chosen() const { return chosen_; }
  TRGB ChosenColor() const { return chosen_ >= 0 ? palette_[size_t(chosen_)] : TRGB{}; }
  /// The entry at a client point, or -1.
  int EntryAt(int x, int y) const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  std::vector<TRGB> palette_;
  int hot_ = -1, chosen_ = -1;
};

class TLXColorButton : public QWidget {
 public:
  /// Asks the owner for a palette to choose from (none: the colour dialog opens).
  using TGetPaletteEvent = std::function<void(TLXColorButton* sender, std::vector<TRGB>& palette)>;
  using TNotifyEvent = std::function<void(TLXColorButton* sender)>;

  explicit TLXColorButton(QWidget* parent = nullptr);

  TColor SelectedColor() const { return selected_; }
  void SetSelectedColor(TColor c);
  TRGB SelectedRGB() const;
  void SetSelectedRGB(TRGB c);
  TColor FrameColor() const { return frame_; }
  void SetFrameColor(TColor c);
  QStringList& CustomColors() { return customColors_; }

  TNotifyEvent OnChange;
  TGetPaletteEvent OnGetPalette;

  /// What a click does: the palette chooser or the colour dialog, then OnChange when a colour was picked.
  void Choose();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  TColor selected_ = 0xFFFFFF;
  TColor frame_ = 0x404040;
  QStringList customColors_;
};

}  // namespace lx
