// The WMF and EMF record player: draws a metafile with QPainter into a
// 32-bit raster. It is the core's metafile hook (MetafilePlayer in the global
// settings); LXInstallMetafilePlayer puts it there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/progress.h"

namespace lx {

/// Installs the player as the global settings' metafile hook (idempotent).
/// The demo, the viewer, the widget tests and the command-line tool call it at
/// start-up. Text is drawn only while a QGuiApplication exists.
void LXInstallMetafilePlayer();

/// The hook: see TLXMetafilePlayFunc in core/settings.h.
bool LXPlayMetafile(const uint8_t* data, size_t size, uint8_t* pixels, int width, int height, int64_t stride,
                    const TLXProgressRecord& progress, std::string* why);

/// For command-line programs without a display: creates a QGuiApplication on
/// the offscreen platform when none exists, so that text can be drawn. Call it
/// from the main thread; the application lives until the process ends.
void LXEnsureHeadlessGuiApplication();

}  // namespace lx
