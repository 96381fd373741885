// A table-driven walk over corpus files for one reader: every file either
// decodes to a peer's pixels within a tolerance, or is refused by us and the
// peers alike, or is listed with the reason it is refused or why we differ
// from a peer on purpose (the format's documentation, the peer we follow).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "codecs/pxm/peer_oracle.h"

namespace lxtest {

/// How a listed file is judged.
enum class TCorpusVerdict {
  Refused,   ///< we must end with the abort flag (the reason says why)
  Differs,   ///< we decode it on purpose unlike the peer (the reason says whose rule we follow)
  Tolerance  ///< compared with the peer, within the listed tolerance
};

struct TCorpusKnown {
  TCorpusVerdict verdict;
  const char* why;
  int tolerance = 0;
};

struct TCorpusTable {
  lx::TLXCodecLoadFunc load = nullptr;
  /// Files (absolute paths) to walk.
  std::vector<std::string> files;
  /// Listed files, by their path below the corpus folder.
  std::map<std::string, TCorpusKnown> known;
  /// The peer's decode of a file (false: the peer refuses it).
  std::function<bool(const std::string&, RefImage&)> peer;
  /// Parameters set before our load.
  std::function<void(lx::TIOParams&)> prepare;
  /// Tolerance of unlisted files (per channel); alpha compared when set.
  int tolerance = 0;
  bool withAlpha = true;
};

/// Path of a corpus file below the corpus folder.
inline std::string CorpusRelative(const std::string& path) {
  const std::string root = Corpus("");
  return path.rfind(root, 0) == 0 ? path.substr(root.size()) : path;
}

/// Every file below folder (recursive) whose lower-case extension is one of exts.
inline std::vector<std::string> CorpusFilesBelow(const std::string& folder, const std::vector<std::string>& exts) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  const fs::path root = Corpus(folder);
  if (!fs::exists(root)) {
    ADD_FAILURE() << "corpus folder missing: " << root;
    return out;
  }
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string ext = e.path().extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (std::find(exts.begin(), exts.end(), ext) != exts.end()) out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

/// Runs the table; answers the number of files compared with the peer.
inline int RunCorpusTable(const TCorpusTable& t) {
  int compared = 0;
  std::map<std::string, bool> seen;
  for (const std::string& path : t.files) {
    const std::string rel = CorpusRelative(path);
    SCOPED_TRACE(rel);
    auto k = t.known.find(rel);
    if (k != t.known.end()) seen[rel] = true;
    lx::TLXBitmap bmp;
    lx::TIOParams params;
    if (t.prepare) t.prepare(params);
    const bool ours = LoadFile(t.load, path, bmp, params);
    if (k != t.known.end() && k->second.verdict == TCorpusVerdict::Refused) {
      EXPECT_FALSE(ours) << "expected refusal: " << k->second.why;
      continue;
    }
    RefImage ref;
    const bool peer = t.peer(path, ref);
    if (k != t.known.end() && k->second.verdict == TCorpusVerdict::Differs) {
      EXPECT_TRUE(ours) << k->second.why;
      if (peer && ours) {
        EXPECT_EQ(bmp.Width(), ref.width);
        EXPECT_EQ(bmp.Height(), ref.height);
      }
      continue;
    }
    if (!peer) {
      EXPECT_FALSE(ours) << "the peer refuses this file; so must we (or list it)";
      continue;
    }
    EXPECT_TRUE(ours) << "the peer decodes this file";
    if (!ours) continue;
    const int tolerance = k != t.known.end() ? k->second.tolerance : t.tolerance;
    EXPECT_EQ(CompareWithRef(bmp, ref, tolerance, t.withAlpha), "");
    ++compared;
  }
  for (const auto& [name, known] : t.known)
    EXPECT_TRUE(seen.count(name)) << "listed file not walked: " << name;
  return compared;
}

}  // namespace lxtest
