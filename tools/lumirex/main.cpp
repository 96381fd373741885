// lumirex: the command-line face of the input/output component.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "cli_common.h"
#include "commands.h"

namespace lxcli {

const std::vector<Command>& Commands() {
  static const std::vector<Command> table = {
      {"formats", "", "List the registered file formats: id, name, extensions, whether this build reads and writes them.",
       FormatsCommand},
      {"info", "[--json] FILE...",
       "Detect each file's format and read its parameters without decoding pixels: size, bits per sample,\n"
       "samples per pixel, resolution, image count and every parameter the reader filled. With --json,\n"
       "one JSON object per file and line.",
       InfoCommand},
      {"convert", "IN OUT [--type N] [--set Field=Value]...",
       "Load IN (format detected from the contents, else from the extension) and save it as OUT in the\n"
       "format of OUT's extension, or of file type N. Each --set names a parameter (see `lumirex info`);\n"
       "the settings apply before loading and again before saving.",
       ConvertCommand},
      {"dump", "IN OUT.pam [--type N] [--set Field=Value]...",
       "Load IN and write the decoded pixels as a PAM file: RGB or GRAYSCALE (with _ALPHA when the image\n"
       "has an alpha channel), 16 bits per sample for 16-bit grey and 48-bit colour, else 8. Other pixel\n"
       "formats are written through their 24-bit RGB conversion.",
       DumpCommand},
      {"resize", "IN OUT WxH [--filter NAME] [--type N] [--set Field=Value]...",
       "Load IN, resample it to W x H pixels and save it as OUT (format as for convert). W or H may be -1\n"
       "to keep the aspect ratio. NAME is a filter: none, triangle, hermite, bell, bspline, lanczos3,\n"
       "mitchell, nearest, linear, fastlinear (the default), bilinear, bicubic, projectbw, projectwb.",
       ResizeCommand},
      {"text", "IN OUT.txt [--kind const|bytes|base64|ascii] [--type NAME|N] [--set Field=Value]...",
       "Load IN and write it as text: the bytes of the image saved as --type (default png) as a constant\n"
       "declaration, a byte list or Base64 (the default), or a character picture of its pixels (ascii).",
       TextCommand},
  };
  return table;
}

namespace {

void PrintHelp() {
  std::printf(
      "NAME\n"
      "    lumirex - detect, inspect and convert image files\n\n"
      "SYNOPSIS\n");
  for (const Command& c : Commands()) std::printf("    lumirex %s %s\n", c.Name, c.Synopsis);
  std::printf(
      "    lumirex --help | --version\n\n"
      "DESCRIPTION\n"
      "    Every command goes through the library's input/output component, so files are detected, read\n"
      "    and written exactly as the library does it for applications.\n\n"
      "COMMANDS\n");
  for (const Command& c : Commands()) {
    std::printf("    %s %s\n", c.Name, c.Synopsis);
    std::string d = c.Description;
    size_t start = 0;
    while (start < d.size()) {
      size_t end = d.find('\n', start);
      if (end == std::string::npos) end = d.size();
      std::printf("        %s\n", d.substr(start, end - start).c_str());
      start = end + 1;
    }
    std::printf("\n");
  }
  std::printf(
      "OPTIONS\n"
      "    --type N           file type number (see `lumirex formats`); 0 or absent: from the name\n"
      "    --set Field=Value  set a parameter; numbers are decimal (0x for hex), booleans true/false\n"
      "    --json             machine-readable output (info)\n\n"
      "EXIT STATUS\n"
      "    0 success, 1 failure (a one-line reason on stderr), 2 usage error.\n\n"
      "EXAMPLES\n"
      "    lumirex info photo.bmp\n"
      "    lumirex convert photo.bmp photo.tga\n"
      "    lumirex dump photo.png photo.pam\n");
}

}  // namespace

}  // namespace lxcli

int main(int argc, char** argv) {
  using namespace lxcli;
  if (argc < 2) {
    std::fprintf(stderr, "usage: lumirex COMMAND [ARGS] (see lumirex --help)\n");
    return kExitUsage;
  }
  const std::string cmd = argv[1];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    PrintHelp();
    return kExitOk;
  }
  if (cmd == "--version") {
    std::printf("lumirex %s\n", LUMIREX_VERSION);
    return kExitOk;
  }
  Args args(argv + 2, argv + argc);
  for (const Command& c : Commands()) {
    if (cmd != c.Name) continue;
    for (const std::string& a : args)
      if (a == "--help" || a == "-h") {
        std::printf("usage: lumirex %s %s\n\n%s\n", c.Name, c.Synopsis, c.Description);
        return kExitOk;
      }
    try {
      return c.Run(args);
    } catch (const std::exception& e) {
      return Fail(e.what());
    } catch (...) {
      return Fail("unexpected error");
    }
  }
  std::fprintf(stderr, "lumirex: unknown command \"%s\" (see lumirex --help)\n", cmd.c_str());
  return kExitUsage;
}
