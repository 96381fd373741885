// The file-type filter of the open-picture dialog, built from the format
// registry: "description (patterns)|patterns" pairs joined by "|", and their
// conversion to the name filters of a Qt file dialog.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lx {

/// Which entries the built filter contains.
enum TLXShowFormats : uint8_t {
  lxsfImagesAndVideos, lxsfImagesOnly, lxsfVideosOnly, lxsfAllOnly, lxsfLayerFormatsOnly, lxsfLayerFormatsPriority,
};

/// One entry the application adds after the registry's ones.
struct TLXFilterEntry {
  std::string Description;
  /// Patterns separated by ";", such as "*.abc;*.abd".
  std::string Patterns;
};

struct TLXBuiltFilter {
  std::string Filter;
  /// The 1-based index of the entry of preselectFileType (0: none).
  int PreselectIndex = 0;
};

/// Builds the filter from the registry's readable formats as show allows,
/// the video entries, the application's entries, "All Graphics Files" first
/// (unless lxsfAllOnly) and "All Files" last. preselectFileType (not -1)
/// names the file type whose entry is reported in PreselectIndex.
TLXBuiltFilter LXBuildOpenFilter(TLXShowFormats show, const std::vector<TLXFilterEntry>& extra = {},
                                 int32_t preselectFileType = -1);

/// The 1-based index of a file type's entry in a filter built with the same
/// arguments, else 0.
int LXFilterIndexOfType(TLXShowFormats show, int32_t fileType, const std::vector<TLXFilterEntry>& extra = {});

/// Splits a "description|patterns|…" filter into its pairs (an odd last
/// description without patterns is dropped).
std::vector<TLXFilterEntry> LXSplitFilter(const std::string& filter);

/// The Qt name filter of one pair: "description (*.a *.b)", the patterns
/// taken from the pattern list (the description's own parenthesis dropped).
std::string LXQtNameFilter(const TLXFilterEntry& e);

}  // namespace lx
