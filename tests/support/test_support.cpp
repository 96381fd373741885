/*
 * Implements the shared test helpers: corpus paths under a compile-time root, one temporary folder
 * per process that only its creator removes at exit, shell commands run through popen with stderr
 * merged into the captured text, checks of peer-script reports, sorted folder listings, and a
 * reader for binary Netpbm files. TempDir's first call creates the folder and registers its
 * removal, and every later call answers the same path. ReadNetpbm stores every sample as a 16-bit
 * value, whether the file holds one or two bytes per sample.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace lxtest {

std::string Corpus(const std::string& relative) { return std::string(LUMIREX_CORPUS_DIR) + "/" + relative; }

namespace {
// The folder made by TempDir and the process that made it: only that process
// removes it at exit (a forked child that exits normally must not).
std::string gTempDir;
pid_t gTempDirOwner = 0;
// ec swallows errors from remove_all, so a folder that is already gone does not throw during exit.
void RemoveTempDir() {
  if (gTempDir.empty() || getpid() != gTempDirOwner) return;
  std::error_code ec;
  fs::remove_all(gTempDir, ec);
}
}  // namespace

std::string TempDir() {
  // The static lambda runs once per process. mkdtemp rewrites the trailing XXXXXX in place, so the
  // template is copied into a writable, NUL-terminated buffer.
  static std::string dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "lumirex-test-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    char* d = mkdtemp(buf.data());
    // When mkdtemp fails, /tmp is answered and no removal is registered, so the shared /tmp is
    // never deleted at exit.
    if (!d) return std::string("/tmp");
    gTempDir = d;
    gTempDirOwner = getpid();
    std::atexit(RemoveTempDir);
    return gTempDir;
  }();
  return dir;
}

int Run(const std::string& command, std::string* output) {
  // 2>&1 makes the shell send stderr into the same pipe, so output holds both streams interleaved.
  std::string cmd = command + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::array<char, 4096> buf;
  std::string out;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int status = pclose(p);
  if (output) *output = out;
  // A command that did not exit normally gives -1, the same as a popen failure. Otherwise the
  // result is the low eight bits of its exit code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string FileContent(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Each line's first word is the file name, and every later word must end in "=ok" and be longer
// than three characters. So "a.tif djpeg=ok" passes, while "a.tif magick=bad" or a bare "=ok"
// fails. Blank lines in the middle still count towards n.
void ExpectPeerChecksOk(const std::string& report, size_t files) {
  std::istringstream lines(report);
  std::string line;
  size_t n = 0;
  while (std::getline(lines, line)) {
    ++n;
    std::istringstream words(line);
    std::string name, w;
    words >> name;
    while (words >> w) EXPECT_TRUE(w.size() > 3 && w.compare(w.size() - 3, 3, "=ok") == 0) << name << " " << w;
  }
  EXPECT_EQ(n, files) << report;
}

bool RequireTool(const std::string& path) {
  if (access(path.c_str(), X_OK) == 0) return true;
  ADD_FAILURE() << "peer tool missing: " << path << " (run scripts/setup.sh)";
  return false;
}

std::vector<std::string> ListFiles(const std::string& folder, const std::string& ext) {
  std::vector<std::string> files;
  std::error_code ec;
  // With ec, a folder that is missing or unreadable yields an empty list instead of throwing.
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (!e.is_regular_file()) continue;
    std::string p = e.path().string();
    std::string x = e.path().extension().string();
    // Only the file's extension is lowered, so ".TIF" on disk matches ".tif", but ext itself must
    // already be lower case with its dot.
    std::transform(x.begin(), x.end(), x.begin(), ::tolower);
    if (ext.empty() || x == ext) files.push_back(p);
  }
  std::sort(files.begin(), files.end());
  return files;
}

namespace {
// Collects one whitespace-separated token, skipping # comments to the end of the line. It also
// consumes the single whitespace after the token. It answers false only when the stream ends with
// nothing gathered.
bool Token(std::istream& in, std::string& tok) {
  tok.clear();
  int c;
  while ((c = in.get()) != EOF) {
    if (c == '#') { while ((c = in.get()) != EOF && c != '\n') {} continue; }
    if (isspace(c)) { if (!tok.empty()) return true; continue; }
    tok.push_back(char(c));
  }
  return !tok.empty();
}
}  // namespace

bool ReadNetpbm(const std::string& path, RefImage& out) {
  std::ifstream in(path, std::ios::binary);
  std::string magic, t;
  if (!Token(in, magic)) return false;
  if (magic == "P7") {
    int depth = 0;
    // Each P7 key takes one token as its value, and unknown keys are read and ignored. TUPLTYPE's
    // value is the rest of the line, so it is skipped with getline.
    while (Token(in, t) && t != "ENDHDR") {
      std::string v;
      if (t == "TUPLTYPE") { std::getline(in, v); continue; }
      Token(in, v);
      if (t == "WIDTH") out.width = std::stoi(v);
      else if (t == "HEIGHT") out.height = std::stoi(v);
      else if (t == "DEPTH") depth = std::stoi(v);
      else if (t == "MAXVAL") out.maxval = std::stoi(v);
    }
    out.channels = depth;
  } else if (magic == "P6" || magic == "P5") {
    Token(in, t); out.width = std::stoi(t);
    Token(in, t); out.height = std::stoi(t);
    Token(in, t); out.maxval = std::stoi(t);
    out.channels = magic == "P6" ? 3 : 1;
  } else {
    return false;
  }
  // Token has eaten the one whitespace after maxval or ENDHDR, so the stream now sits on the first
  // sample byte. A 20 x 14 RGB file gives 840 samples.
  size_t n = size_t(out.width) * out.height * out.channels;
  out.samples.resize(n);
  // Samples with maxval above 255 take two big-endian bytes: 0x01 0x02 becomes 258.
  int bytes = out.maxval > 255 ? 2 : 1;
  std::vector<unsigned char> raw(n * bytes);
  in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()));
  // A short file fails the whole read, although out keeps the header values already set.
  if (size_t(in.gcount()) != raw.size()) return false;
  for (size_t i = 0; i < n; ++i) out.samples[i] = bytes == 2 ? uint16_t(raw[2 * i] << 8 | raw[2 * i + 1]) : raw[i];
  return true;
}

}  // namespace lxtest
