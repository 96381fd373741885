// lumirex text: the image saved in a format and written as text.
#include <cstdlib>
#include <string>

#include "cli_common.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "io/registry.h"

namespace lxcli {

namespace {

// Accepts either the digit or the name, and returns -1 for anything else, which the caller reports
// as an unknown kind.
int KindFromName(const std::string& k) {
  if (k == "0" || k == "const") return 0;
  if (k == "1" || k == "bytes") return 1;
  if (k == "2" || k == "base64") return 2;
  if (k == "3" || k == "ascii") return 3;
  return -1;
}

}  // namespace

int TextCommand(const Args& args) {
  // --kind is this command's own; the rest goes through the common parser.
  Args rest;
  // Base64 is used when --kind is absent.
  int kind = 2;
  std::string typeName;
  for (size_t i = 0; i < args.size(); ++i) {
    // Both flags are consumed here with their value, so the common parser sees only --set and the
    // files.
    if (args[i] == "--kind" || args[i] == "--type") {
      if (i + 1 >= args.size()) return Usage("text", args[i] + " needs a value");
      if (args[i] == "--kind") {
        kind = KindFromName(args[i + 1]);
        if (kind < 0) return Usage("text", "unknown kind " + args[i + 1] + " (const, bytes, base64, ascii)");
      } else {
        typeName = args[i + 1];
      }
      ++i;
    } else {
      rest.push_back(args[i]);
    }
  }
  Options o;
  if (!ParseOptions(rest, {"--set"}, o, "text")) return kExitUsage;
  if (o.Positional.size() != 2) return Usage("text", "needs an input and an output file");
  // PNG is the output format unless --type names another.
  int outType = lx::lxfPNG;
  if (!typeName.empty()) {
    char* end = nullptr;
    const long n = std::strtol(typeName.c_str(), &end, 10);
    // A whole number is used as the type as given; otherwise the text is treated as an extension,
    // so "jpg" is looked up as "x.jpg".
    outType = end && *end == 0 ? int(n) : lx::FileTypeFromExtension("x." + typeName, false);
    if (outType <= 0) return Usage("text", "unknown file type " + typeName);
  }
  const std::string& in = o.Positional[0];
  const std::string& out = o.Positional[1];
  lx::TLumirexIO io;
  if (!ApplySets(io.Params(), o)) return kExitFailure;
  const int inType = lx::FindFileFormat(in, lx::lxffFallback);
  if (inType == lx::lxfUnknown) return Fail(in + ": unknown format or unreadable file");
  if (!io.LoadFromFile(in, inType)) return Fail(in + ": " + ReadFailure(inType));
  // Kind 3 skips this check, so it runs even when no saver is registered for the type.
  if (kind != 3 && !lx::TLumirexIO::HasSaver(outType)) return Fail("no writer for file type " + typeName);
  try {
    io.SaveToText(out, outType, kind);
  } catch (const std::exception& e) {
    return Fail(out + ": " + e.what());
  }
  // A write failure can be reported through the aborting state as well as by an exception, so both
  // are checked.
  if (io.Aborting()) return Fail(out + ": cannot write the text");
  return kExitOk;
}

}  // namespace lxcli
