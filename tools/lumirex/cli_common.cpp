/*
 * Shared helpers for the lumirex subcommands. ParseOptions turns the argument list into Options
 * and checks each --set value through CheckSet and its range table; ApplySets later copies the
 * stored pairs onto a TIOParams. Input turns "-" into a temporary file, so the loaders always get
 * a path. DetectType and LoadInput check the file, find its format by content and then by
 * extension, load it, and record partial loads in gIncompleteInput. OutputType and SaveOutput pick
 * the writer and write to a file or stdout, while ProgressLabel and the AttachProgress callback
 * share one static label.
 */
#include "cli_common.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/settings.h"
#include "io/filetypes.h"
#include "io/lumirex_io.h"
#include "io/param_fields.h"
#include "io/params.h"
#include "core/stream.h"
#include "io/registry.h"

namespace lxcli {

int Fail(const std::string& message) {
  std::fprintf(stderr, "lumirex: %s\n", message.c_str());
  // Answering the exit code lets callers write either "return Fail(...)" or "return Fail(...),
  // false".
  return kExitFailure;
}

int Usage(const char* command, const std::string& message) {
  std::fprintf(stderr, "lumirex %s: %s\n", command, message.c_str());
  // Prints the synopsis of each table entry whose name matches, so an unknown command name gets
  // only the message line.
  for (const Command& c : Commands())
    if (std::string(c.Name) == command) std::fprintf(stderr, "usage: lumirex %s %s\n", c.Name, c.Synopsis);
  return kExitUsage;
}

bool ParseOptions(const Args& args, const std::vector<std::string>& allowed, Options& out, const char* command) {
  auto isAllowed = [&](const std::string& o) { return std::find(allowed.begin(), allowed.end(), o) != allowed.end(); };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" stays positional because it names standard input; anything else starting with '-'
    // is an option, so "-5" is refused as unknown.
    if (a.size() > 1 && a[0] == '-' && a != "-") {
      std::string name = a, value;
      bool inlineValue = false;
      // Only "--" options split at '=': "--type=png" gives name "--type" and value "png", while
      // "-t=png" stays whole and must be allowed as such.
      if (size_t eq = a.find('='); eq != std::string::npos && a.rfind("--", 0) == 0) {
        name = a.substr(0, eq);
        value = a.substr(eq + 1);
        inlineValue = true;
      }
      if (!isAllowed(name)) {
        Usage(command, "unknown option " + name);
        return false;
      }
      if (name == "--json") {
        out.Json = true;
        continue;
      }
      // Every allowed option except --json takes a value, either inline or the next argument,
      // which is then skipped by the loop.
      if (!inlineValue) {
        if (i + 1 >= args.size()) {
          Usage(command, name + " needs a value");
          return false;
        }
        value = args[++i];
      }
      if (name == "--insert") {
        char* end = nullptr;
        const long n = std::strtol(value.c_str(), &end, 10);
        // "end" is tested before the numeric checks: strtol stops at 'e', so "end" would fail the
        // *end test. 65535 stands for the end, and "3x" is refused because *end is 'x'.
        if (value == "end") {
          out.InsertPage = 65535;
        } else if (value.empty() || *end != '\0' || n < 0 || n > 65535) {
          Usage(command, "--insert needs a page index (0 is the first page) or \"end\", not \"" + value + "\"");
          return false;
        } else {
          out.InsertPage = int(n);
        }
        continue;
      }
      if (name == "--type") {
        const int t = FileTypeFromName(value);
        if (t <= 0) {
          Usage(command, "--type needs a file type number or name (png, jpeg, tiff, ...), not \"" + value + "\"");
          return false;
        }
        out.FileType = t;
      } else if (name == "--set") {
        size_t eq = value.find('=');
        // eq == 0 refuses "=5", a value with no field name.
        if (eq == std::string::npos || eq == 0) {
          Usage(command, "--set needs Field=Value");
          return false;
        }
        const std::string field = value.substr(0, eq);
        // The three metafile fields go into Options, never into Sets, so ApplySets and
        // LXFindParamField never see them.
        if (field == "MetafileWidth" || field == "MetafileHeight" || field == "MetafileMaxSize") {
          const std::string v = value.substr(eq + 1);
          char* end = nullptr;
          const long long n = std::strtoll(v.c_str(), &end, 10);
          if (v.empty() || *end != '\0' || n < -1 || n > 1000000) {
            Usage(command, field + " needs a number of pixels (-1: natural)");
            return false;
          }
          if (field == "MetafileWidth") out.MetafileWidth = int(n);
          else if (field == "MetafileHeight") out.MetafileHeight = int(n);
          else out.MetafileMaxSize = n;
          continue;
        }
        if (!lx::LXFindParamField(field)) {
          Usage(command, "unknown parameter " + field);
          return false;
        }
        // The value is everything after the first '=': "A=b=c" sets field A to "b=c".
        const std::string why = CheckSet(field, value.substr(eq + 1));
        if (!why.empty()) {
          Usage(command, why);
          return false;
        }
        out.Sets.emplace_back(field, value.substr(eq + 1));
      }
    } else {
      out.Positional.push_back(a);
    }
  }
  return true;
}

bool ApplySets(lx::TIOParams& params, const Options& o) {
  for (const auto& [field, value] : o.Sets) {
    // Pairs are applied in order; on a failure the earlier ones have already changed params.
    const lx::TLXParamField* f = lx::LXFindParamField(field);
    if (!f || !f->Set(params, value)) {
      Fail("bad value \"" + value + "\" for " + field);
      return false;
    }
  }
  return true;
}

namespace {

/// What the progress bar is showing ("decoding", "encoding").
std::string& CurrentLabel() {
  // A function-local static, so ProgressLabel and the progress callback share one label, starting
  // as "decoding".
  static std::string label = "decoding";
  return label;
}

}  // namespace

void ProgressLabel(const std::string& label) { CurrentLabel() = label; }

void AttachProgress(lx::TLumirexIO& io) {
  // When stderr is not a terminal, OnProgress is left as it was and nothing is drawn.
  if (!isatty(STDERR_FILENO)) return;
  // Shared so that every copy of the lambda sees one last value; each AttachProgress call gets its
  // own counter.
  auto last = std::make_shared<int>(-1);
  io.OnProgress = [last](lx::TLumirexIO*, int percent) {
    // The repeat check runs before clamping, so 150 after 100 still redraws.
    if (percent == *last) return;
    *last = percent;
    percent = std::clamp(percent, 0, 100);
    constexpr int kWidth = 30;
    // For example, 45% gives 45*30/100 = 13 '#' and 17 spaces.
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r%-9s [%s%s] %3d%%", CurrentLabel().c_str(), std::string(size_t(filled), '#').c_str(),
                 std::string(size_t(kWidth - filled), ' ').c_str(), percent);
    // The drawn line is 9 (label) + 2 + 30 (bar) + 2 + 4 (percent) = 47 = kWidth + 17 columns, so
    // this blanks it and returns to column 0.
    if (percent >= 100) std::fprintf(stderr, "\r%*s\r", kWidth + 17, "");
    std::fflush(stderr);
  };
}

std::string FormatName(int fileType) {
  // Registry entries win; the switch names types that may have no registry entry.
  if (const lx::TLXFileFormatInfo* e = lx::FindFormatInfo(fileType)) return e->FullName;
  switch (fileType) {
    case lx::lxfAVI: return "AVI Video";
    case lx::lxfWMV: return "WMV Video";
    case lx::lxfMPEG: return "MPEG Video";
    case lx::lxfHDP: return "Microsoft HD Photo";
    case lx::lxfDDS: return "DirectDraw Surface";
    case lx::lxfHEIF: return "High Efficiency Image File";
    default: return "unknown";
  }
}

}  // namespace lxcli

namespace lxcli {

bool Readable(int fileType) {
  const lx::TLXFileFormatInfo* e = lx::FindFormatInfo(fileType);
  // A registered format is decided by its own ReadFunction alone; a built-in or unregistered type
  // also needs a loader in TLumirexIO.
  if (e && !e->InternalFormat) return bool(e->ReadFunction);
  return (!e || e->ReadFunction) && lx::TLumirexIO::HasLoader(fileType);
}

bool Writable(int fileType) {
  const lx::TLXFileFormatInfo* e = lx::FindFormatInfo(fileType);
  if (e && !e->InternalFormat) return bool(e->WriteFunction);
  return (!e || e->WriteFunction) && lx::TLumirexIO::HasSaver(fileType);
}

std::string ReadFailure(int fileType, const std::string& reason) {
  const std::string what = FormatName(fileType) + " (type " + std::to_string(fileType) + ")";
  // "No reader" takes precedence over any reason the caller passes.
  if (!Readable(fileType)) return what + ": no reader in this build";
  return reason.empty() ? "cannot read this " + what + " data" : what + ": " + reason;
}

std::string SaveFailure(const lx::TLumirexIO& io, int fileType) {
  const std::string reason = io.LastError();
  return reason.empty() ? "cannot save as " + FormatName(fileType) : FormatName(fileType) + ": " + reason;
}

}  // namespace lxcli

namespace lxcli {

namespace {

/// Ranges of the numeric parameters whose writers would otherwise clamp or
/// misread an out-of-range value.
struct FieldRange {
  const char* Name;
  // Bounds are inclusive and compared as long long after strtoll.
  long long Lo, Hi;
};
// Names are matched without regard to case in CheckSet; fields not listed get only their own Set
// check.
constexpr FieldRange kRanges[] = {
    {"JpegQuality", 1, 100},     {"J2000Quality", 1, 100},   {"PngCompression", 0, 9},
    {"PngFilter", 0, 255},       {"DpiX", 1, 1000000},       {"DpiY", 1, 1000000},
    {"BitsPerSample", 1, 32},    {"SamplesPerPixel", 1, 5},  {"GifDelayTime", 0, 65535},
    {"GifXPos", 0, 65535},       {"GifYPos", 0, 65535},      {"JpegSmoothing", 0, 100},
    {"ImageIndex", 0, 1 << 30},  {"GifImageIndex", 0, 1 << 30}, {"JpegScale", 0, 8},
};

}  // namespace

std::string CheckSet(const std::string& field, const std::string& value) {
  const lx::TLXParamField* f = lx::LXFindParamField(field);
  if (!f) return "unknown parameter " + field;
  // Set runs on a throwaway TIOParams, so checking changes no real parameters.
  lx::TIOParams scratch;
  if (!f->Set(scratch, value)) {
    const char* kind = f->Kind == lx::TLXParamField::Boolean ? "true or false" : "a number";
    return "bad value \"" + value + "\" for " + f->Name + " (" + kind + ")";
  }
  for (const FieldRange& r : kRanges) {
    if (strcasecmp(r.Name, field.c_str()) != 0) continue;
    char* end = nullptr;
    // errno is cleared first so an ERANGE from strtoll is not confused with an older error.
    errno = 0;
    // Base 0 also reads "0x10" as 16 and "010" as 8. JpegQuality=0 answers "JpegQuality must be
    // from 1 to 100, not 0".
    const long long v = std::strtoll(value.c_str(), &end, 0);
    if (errno || *end || v < r.Lo || v > r.Hi)
      return f->Name + " must be from " + std::to_string(r.Lo) + " to " + std::to_string(r.Hi) + ", not " + value;
  }
  return std::string();
}

int FileTypeFromName(const std::string& text) {
  if (text.empty()) return 0;
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text.c_str(), &end, 10);
  // Only text that parses completely as a number takes this branch: "-3" and "0" give 0, while
  // "12abc" is treated as a name.
  if (!*end) return errno || n <= 0 || n > 0x7fffffff ? 0 : int(n);
  std::string name = text;
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  // "tiff" is mapped to the "tif" extension, and names are looked up as the extension of a dummy
  // file: "PNG" becomes "x.png".
  if (name == "tiff") name = "tif";
  return lx::FileTypeFromExtension("x." + name, false);
}

Input::~Input() {
  // temp_ is set only for standard input, so a named file is never removed.
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

bool Input::Open(const std::string& name, std::string& why) {
  if (name != "-") {
    // A named path is taken as it is; FileProblem checks it later.
    path_ = shown_ = name;
    return true;
  }
  shown_ = "standard input";
  const char* dir = std::getenv("TMPDIR");
  std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/lumirex-stdin-XXXXXX";
  // mkstemp replaces the XXXXXX in place, which needs the writable buffer of tmpl.
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    why = std::string("cannot make a temporary file: ") + std::strerror(errno);
    return false;
  }
  // The temporary name is recorded before copying, so the destructor removes it even when the copy
  // fails.
  temp_ = path_ = tmpl;
  char buf[65536];
  bool ok = true;
  for (;;) {
    const size_t n = std::fread(buf, 1, sizeof buf, stdin);
    // A short write marks failure, but the loop goes on draining stdin.
    if (n > 0 && ::write(fd, buf, n) != ssize_t(n)) ok = false;
    // fread returns short only at end of file or on error; ferror below tells the two apart.
    if (n < sizeof buf) break;
  }
  if (std::ferror(stdin)) ok = false;
  if (::close(fd) != 0) ok = false;
  if (!ok) why = "cannot read standard input";
  return ok;
}

std::string FileProblem(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // ENOTDIR arises when a component of the path is a regular file.
    if (errno == ENOENT || errno == ENOTDIR) return "no such file";
    if (errno == EACCES) return "permission denied";
    return std::strerror(errno);
  }
  if (S_ISDIR(st.st_mode)) return "is a directory";
  // stat can succeed on a file the process may not read, so access checks read permission as well.
  if (::access(path.c_str(), R_OK) != 0) return errno == EACCES ? "permission denied" : std::strerror(errno);
  return std::string();
}

namespace {

/// Whether the file starts as a TIFF or BigTIFF does ("II" or "MM", then 42 or 43).
bool HasTiffSignature(const std::string& path) {
  unsigned char h[4] = {};
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  const size_t n = std::fread(h, 1, 4, f);
  std::fclose(f);
  if (n < 4) return false;
  // After the byte-order mark, 42 (TIFF) or 43 (BigTIFF) is a 16-bit value in that order: low byte
  // first for "II", high byte first for "MM".
  if (h[0] == 'I' && h[1] == 'I') return h[3] == 0 && (h[2] == 42 || h[2] == 43);
  if (h[0] == 'M' && h[1] == 'M') return h[2] == 0 && (h[3] == 42 || h[3] == 43);
  return false;
}

}  // namespace

int DetectType(const std::string& path, std::string& why) {
  why = FileProblem(path);
  if (!why.empty()) return lx::lxfUnknown;
  // The contents first; the extension only for data without a signature,
  // whose reader then has the last word.
  int type = lx::FindFileFormat(path, lx::lxffDetect);
  if (type == lx::lxfUnknown && HasTiffSignature(path)) {
    // A TIFF whose first directory is cut or damaged is not recognised by
    // its contents; its reader says what is wrong with it.
    lx::TLumirexIO probe;
    if (probe.ParamsFromFile(path, lx::lxfTIFF)) return lx::lxfTIFF;
    why = ReadFailure(lx::lxfTIFF, probe.LastError());
    return lx::lxfUnknown;
  }
  if (type == lx::lxfUnknown) {
    // The extension's guess holds only if its reader accepts the file's parameters.
    type = lx::FindFileFormat(path, lx::lxffFallback);
    if (type != lx::lxfUnknown) {
      lx::TLumirexIO probe;
      if (!probe.ParamsFromFile(path, type)) type = lx::lxfUnknown;
    }
  }
  if (type == lx::lxfUnknown) why = "not a picture (unknown format)";
  return type;
}

bool LoadInput(lx::TLumirexIO& io, const Input& in, int type, const Options& o) {
  std::string why;
  if (type <= 0) {
    type = DetectType(in.Path(), why);
    // The comma operator makes this return false after printing.
    if (type == lx::lxfUnknown) return Fail(in.Shown() + ": " + why), false;
  } else if (why = FileProblem(in.Path()); !why.empty()) {
    return Fail(in.Shown() + ": " + why), false;
  }
  ProgressLabel("decoding");
  // The cap goes into global settings, so it also holds for every later load in the process.
  if (o.MetafileMaxSize >= 0) lx::LXGlobalSettings().MetafileMaxSize = o.MetafileMaxSize;
  // The sized import is used only for WMF/EMF when a width or height was asked for; otherwise the
  // ordinary loader runs.
  const bool sized = (type == lx::lxfWMF || type == lx::lxfEMF) && (o.MetafileWidth != -1 || o.MetafileHeight != -1);
  if (!(sized ? io.ImportMetafile(in.Path(), o.MetafileWidth, o.MetafileHeight, true) : io.LoadFromFile(in.Path(), type))) return Fail(in.Shown() + ": " + ReadFailure(type, io.LastError())), false;
  // A partial load still counts as success; the warning carries the reader's LastError and the
  // flag lets --strict change the exit code.
  if (io.PartialLoad()) {
    gIncompleteInput = true;
    std::fprintf(stderr, "lumirex: warning: %s: %s\n", in.Shown().c_str(), io.LastError().c_str());
  }
  return true;
}

int OutputType(const Options& o, const std::string& out) {
  int type = o.FileType;
  if (type <= 0) {
    // Standard output has no extension to go by, so a type must be named.
    if (out == "-") return Fail("writing to standard output needs --type NAME"), 0;
    type = lx::FileTypeFromExtension(out, false);
    if (type == lx::lxfUnknown) return Fail(out + ": no format for this extension (use --type)"), 0;
  }
  if (!Writable(type)) return Fail(out + ": no writer for " + FormatName(type) + " (type " + std::to_string(type) + ")"), 0;
  return type;
}

bool SaveOutput(lx::TLumirexIO& io, const std::string& out, int type) {
  ProgressLabel("encoding");
  if (out != "-") {
    io.SaveToFile(out, type);
    // Success is judged by Aborting(), not by a result of SaveToFile.
    if (io.Aborting()) return Fail(out + ": " + SaveFailure(io, type)), false;
    return true;
  }
  lx::TLXMemoryStream s;
  // The whole encoded file is held in memory and then written to stdout in one fwrite.
  io.SaveToStream(s, type);
  if (io.Aborting()) return Fail("standard output: " + SaveFailure(io, type)), false;
  const size_t n = size_t(s.Size());
  if (std::fwrite(s.Data(), 1, n, stdout) != n || std::fflush(stdout) != 0)
    return Fail("standard output: write error"), false;
  return true;
}

}  // namespace lxcli
