// The text painter of annotation marks: draws a mark's text with QPainter.
// It is the core's AnnotationTextPainter hook; LXInstallAnnotationTextPainter
// puts it there.
#pragma once

#include <cstdint>

namespace lx {

struct TLXAnnotTextRun;

/// Installs the painter as the global settings' hook (idempotent). The demo,
/// the viewer, the widget tests and the command-line tool call it at start-up.
/// Text is drawn only while a QGuiApplication exists.
void LXInstallAnnotationTextPainter();

/// The hook: see TLXAnnotTextPaintFunc in core/settings.h.
bool LXPaintAnnotationText(uint8_t* pixels, int width, int height, int64_t stride, const TLXAnnotTextRun& run);

}  // namespace lx
