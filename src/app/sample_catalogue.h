// The sample catalogue a fresh installation starts with: a few pictures the
// program draws itself, written beside titles.db in several formats.
#pragma once

#include <QString>

namespace lx {

/// Creates folder/titles.db with a table titles (Title, ImagePath) and its
/// pictures when the file is missing; answers false when it could not be
/// created (error holds the reason). An existing file is left alone.
bool EnsureSampleCatalogue(const QString& folder, QString* error = nullptr);

}  // namespace lx
