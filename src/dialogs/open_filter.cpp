/*
 * Builds the open dialog's filter string from the format registry and converts it for Qt. Entries
 * collects the formats that can be offered, in the order the show mode asks for, then the fixed
 * video entries and the application's entries. LXBuildOpenFilter wraps them with "All Graphics
 * Files" and "All Files" and records where one file type landed. LXFilterIndexOfType rebuilds the
 * whole filter to find that position, and LXSplitFilter with LXQtNameFilter turns a filter string
 * into Qt name filters.
 */
#include "dialogs/open_filter.h"

#include <algorithm>
#include <cctype>

#include "io/lumirex_io.h"
#include "io/registry.h"

namespace lx {

namespace {

struct TVideoEntry {
  int32_t FileType;
  const char* Description;
  const char* Patterns;
};
// Video entries come from this table, not from the registry.
constexpr TVideoEntry kVideoEntries[] = {
    {lxfAVI, "Windows Video", "*.avi"},
    {lxfMPEG, "MPEG Video", "*.mpeg;*.mpg"},
    {lxfWMV, "Windows Media Video", "*.wmv"},
};

bool IsLayerFormat(int32_t type) { return type == lxfLayers || type == lxfLayersAndObjects; }

/// "*.tif;*.tiff" from the registry's "TIF;TIFF".
std::string PatternsOf(const std::string& extensions) {
  // Spaces are dropped, letters are lower-cased and empty items are skipped: " TIF;;Tiff" gives
  // "*.tif;*.tiff".
  std::string out, ext;
  auto flush = [&] {
    if (ext.empty()) return;
    if (!out.empty()) out += ';';
    out += "*." + ext;
    ext.clear();
  };
  for (char c : extensions) {
    if (c == ';') flush();
    else if (c != ' ') ext += char(std::tolower(static_cast<unsigned char>(c)));
  }
  flush();
  return out;
}

/// A registry entry the dialog can offer: one this build reads, with patterns.
bool Offered(const TLXFileFormatInfo& f) {
  // A format needs a read function and at least one extension; an internal format also needs a
  // loader in this build.
  if (!f.ReadFunction || PatternsOf(f.Extensions).empty()) return false;
  return !f.InternalFormat || TLumirexIO::HasLoader(f.FileType);
}

struct TEntry {
  int32_t FileType;
  TLXFilterEntry Pair;
};

std::vector<TEntry> Entries(TLXShowFormats show, const std::vector<TLXFilterEntry>& extra) {
  // The registry is initialised before it is read.
  LXInitRegistry();
  std::vector<TEntry> out;
  auto addFormat = [&](const TLXFileFormatInfo& f) {
    out.push_back({f.FileType, {f.FullName, PatternsOf(f.Extensions)}});
  };
  // With layer priority, layer formats come first and are skipped in the second pass, so none
  // appears twice; layer-only stops after the first pass, and videos-only skips both passes.
  const bool layersFirst = show == lxsfLayerFormatsOnly || show == lxsfLayerFormatsPriority;
  if (layersFirst)
    for (int i = 0; i < FileFormatCount(); ++i)
      if (const TLXFileFormatInfo* f = FileFormatAt(i); f && Offered(*f) && IsLayerFormat(f->FileType)) addFormat(*f);
  if (show != lxsfLayerFormatsOnly && show != lxsfVideosOnly)
    for (int i = 0; i < FileFormatCount(); ++i)
      if (const TLXFileFormatInfo* f = FileFormatAt(i); f && Offered(*f) && !(layersFirst && IsLayerFormat(f->FileType)))
        addFormat(*f);
  if (show == lxsfImagesAndVideos || show == lxsfVideosOnly || show == lxsfAllOnly)
    for (const TVideoEntry& v : kVideoEntries) out.push_back({v.FileType, {v.Description, v.Patterns}});
  // File type -1 never matches a preselect type, because a preselectFileType of -1 is never
  // searched for.
  for (const TLXFilterEntry& e : extra) out.push_back({-1, e});
  return out;
}

// {"GIF", "*.gif"} gives "GIF (*.gif)|*.gif".
std::string PairText(const TLXFilterEntry& e) { return e.Description + " (" + e.Patterns + ")|" + e.Patterns; }

}  // namespace

TLXBuiltFilter LXBuildOpenFilter(TLXShowFormats show, const std::vector<TLXFilterEntry>& extra,
                                 int32_t preselectFileType) {
  const std::vector<TEntry> entries = Entries(show, extra);
  TLXBuiltFilter out;
  std::vector<std::string> parts;
  if (show != lxsfAllOnly) {
    std::string all;
    // The combined entry also takes the video and application patterns.
    for (const TEntry& e : entries) {
      if (e.Pair.Patterns.empty()) continue;
      if (!all.empty()) all += ';';
      all += e.Pair.Patterns;
    }
    parts.push_back(PairText({"All Graphics Files", all}));
  }
  for (const TEntry& e : entries) {
    parts.push_back(PairText(e.Pair));
    // Only the first entry of the type counts; parts.size() after the push is its 1-based index,
    // for example 2 for the first entry behind "All Graphics Files", or 1 with lxsfAllOnly.
    if (preselectFileType != -1 && e.FileType == preselectFileType && out.PreselectIndex == 0)
      out.PreselectIndex = int(parts.size());
  }
  parts.push_back(PairText({"All Files", "*.*"}));
  for (size_t i = 0; i < parts.size(); ++i) out.Filter += (i ? "|" : "") + parts[i];
  return out;
}

int LXFilterIndexOfType(TLXShowFormats show, int32_t fileType, const std::vector<TLXFilterEntry>& extra) {
  return LXBuildOpenFilter(show, extra, fileType).PreselectIndex;
}

std::vector<TLXFilterEntry> LXSplitFilter(const std::string& filter) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t bar = filter.find('|', start);
    // Every bar starts a new field, so "a|b|c" gives three fields and the lone "c" is dropped; an
    // empty string gives one empty field and no pair.
    fields.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  std::vector<TLXFilterEntry> out;
  for (size_t i = 0; i + 1 < fields.size(); i += 2) out.push_back({fields[i], fields[i + 1]});
  return out;
}

std::string LXQtNameFilter(const TLXFilterEntry& e) {
  std::string description = e.Description;
  // The description usually repeats the patterns in parentheses: keep one copy.
  if (const size_t open = description.rfind(" ("); open != std::string::npos && description.back() == ')')
    description.erase(open);
  std::string patterns;
  std::string one;
  auto flush = [&] {
    if (one.empty()) return;
    // "*.*" becomes "*", so "All Files" also lists names without a dot.
    if (one == "*.*") one = "*";
    if (!patterns.empty()) patterns += ' ';
    patterns += one;
    one.clear();
  };
  for (char c : e.Patterns) {
    if (c == ';' || c == ' ') flush();
    else one += c;
  }
  flush();
  // {"GIF (*.gif)", "*.gif;*.giff"} gives "GIF (*.gif *.giff)"; when no patterns remain, the
  // result shows "(*)".
  return description + " (" + (patterns.empty() ? std::string("*") : patterns) + ")";
}

}  // namespace lx
