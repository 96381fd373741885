// Helpers shared by the tests: corpus paths, temporary files, peer tools.
#pragma once

#include <string>
#include <vector>

#include "core/lx_types.h"

namespace lxtest {

/// Path of a file or folder under the shared corpus.
std::string Corpus(const std::string& relative);
/// A fresh temporary directory for this test process (created once, removed
/// with its contents when the process exits).
std::string TempDir();
/// Runs a shell command; answers its exit status and fills output (stdout+stderr).
int Run(const std::string& command, std::string* output = nullptr);
/// Fails the current test with a clear message when a peer tool is missing.
bool RequireTool(const std::string& path);
/// The whole content of a file (empty when it cannot be read).
std::string FileContent(const std::string& path);
/// Checks the report of a peer check script: one line per file, the file's
/// name then "tool=ok" words; any other word fails the test, as does a line
/// count other than files.
void ExpectPeerChecksOk(const std::string& report, size_t files);
/// Files of a corpus folder (not recursive), sorted, filtered by extension (lower case, with dot; empty: all).
std::vector<std::string> ListFiles(const std::string& folder, const std::string& ext = "");

/// A decoded reference image: 8-bit RGB (or RGBA) pixels read from a PAM/PPM
/// that a peer tool wrote.
struct RefImage {
  int width = 0, height = 0, channels = 0, maxval = 255;
  std::vector<uint16_t> samples;  ///< width * height * channels
};
/// Reads a binary PPM (P6), PGM (P5) or PAM (P7) file.
bool ReadNetpbm(const std::string& path, RefImage& out);

}  // namespace lxtest
