#include "cli_common.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

#include "core/settings.h"
#include "io/filetypes.h"
#include "io/lumirex_io.h"
#include "io/param_fields.h"
#include "io/params.h"
#include "io/registry.h"

namespace lxcli {

int Fail(const std::string& message) {
  std::fprintf(stderr, "lumirex: %s\n", message.c_str());
  return kExitFailure;
}

int Usage(const char* command, const std::string& message) {
  std::fprintf(stderr, "lumirex %s: %s\n", command, message.c_str());
  for (const Command& c : Commands())
    if (std::string(c.Name) == command) std::fprintf(stderr, "usage: lumirex %s %s\n", c.Name, c.Synopsis);
  return kExitUsage;
}

bool ParseOptions(const Args& args, const std::vector<std::string>& allowed, Options& out, const char* command) {
  auto isAllowed = [&](const std::string& o) { return std::find(allowed.begin(), allowed.end(), o) != allowed.end(); };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() > 1 && a[0] == '-' && a != "-") {
      std::string name = a, value;
      bool inlineValue = false;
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
      if (!inlineValue) {
        if (i + 1 >= args.size()) {
          Usage(command, name + " needs a value");
          return false;
        }
        value = args[++i];
      }
      if (name == "--type") {
        char* end = nullptr;
        long t = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || t < 0 || t > 0x7fffffff) {
          Usage(command, "--type needs a file type number");
          return false;
        }
        out.FileType = int(t);
      } else if (name == "--set") {
        size_t eq = value.find('=');
        if (eq == std::string::npos || eq == 0) {
          Usage(command, "--set needs Field=Value");
          return false;
        }
        const std::string field = value.substr(0, eq);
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
    const lx::TLXParamField* f = lx::LXFindParamField(field);
    if (!f || !f->Set(params, value)) {
      Fail("bad value \"" + value + "\" for " + field);
      return false;
    }
  }
  return true;
}

bool LoadInput(lx::TLumirexIO& io, const std::string& fileName, int fileType, const Options& o) {
  if (o.MetafileMaxSize >= 0) lx::LXGlobalSettings().MetafileMaxSize = o.MetafileMaxSize;
  if ((fileType == lx::lxfWMF || fileType == lx::lxfEMF) && (o.MetafileWidth != -1 || o.MetafileHeight != -1))
    return io.ImportMetafile(fileName, o.MetafileWidth, o.MetafileHeight, true);
  return io.LoadFromFile(fileName, fileType);
}

void AttachProgress(lx::TLumirexIO& io) {
  if (!isatty(STDERR_FILENO)) return;
  auto last = std::make_shared<int>(-1);
  io.OnProgress = [last](lx::TLumirexIO*, int percent) {
    if (percent == *last) return;
    *last = percent;
    std::fprintf(stderr, "\r%3d%%", percent);
    if (percent >= 100) std::fprintf(stderr, "\r    \r");
    std::fflush(stderr);
  };
}

std::string FormatName(int fileType) {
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
  if (!Readable(fileType)) return what + ": no reader in this build";
  return reason.empty() ? "cannot read this " + what + " data" : what + ": " + reason;
}

std::string SaveFailure(const lx::TLumirexIO& io, int fileType) {
  const std::string reason = io.LastError();
  return reason.empty() ? "cannot save as " + FormatName(fileType) : FormatName(fileType) + ": " + reason;
}

}  // namespace lxcli
