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
      {"effect", "IN OUT OPERATION... [--threads N] [--type N] [--set Field=Value]...",
       "Load IN, apply each OPERATION from left to right and save as OUT. Operations (NAME=VALUES):\n"
       "  filter=PRESET | W1,...,W9/DIVISOR   3x3 filter (None, Blur, Edges, Emboss, HighPass1-3, LowPass1-2)\n"
       "  filterfile=PATH   3x3 filter from a 40-byte filter file\n"
       "  sharpen=AMOUNT[,WINDOW]   unsharp mask with a WINDOW-wide mean (default 3)\n"
       "  morph=maximum|minimum|opening|closing,SIZE   grey morphology, (2 SIZE + 1)-pixel window\n"
       "  bumpmap=LEFT,TOP,WIDTH,HEIGHT,RRGGBB,QUANTITY   relight; QUANTITY percent of the source kept\n"
       "  lens=CX,CY,WIDTH,HEIGHT,REFRACTION   elliptical lens (|REFRACTION| >= 1; negative: concave)\n"
       "  wave=AMPLITUDE,WAVELENGTH,PHASE[,reflective]   concentric waves (phase in degrees)\n"
       "  rotate=DEGREES[,aaN][,bg=RRGGBB]   positive counter-clockwise; aa0 whole pixels, aa1 three-shear\n"
       "                    with blended edges, aa2 bilinear; multiples of 90 are exact\n"
       "  flip=h|v          mirror left-right or top-bottom\n"
       "  resize=WxH[,FILTER][,keep]   resample (filters as for resize; -1 keeps the proportion)\n"
       "  softshadow=DX,DY,RADIUS[,INTENSITY[,RRGGBB[,noenlarge]]]   shadow of the alpha shape\n"
       "  crop=X1,Y1,X2,Y2  keep the inclusive rectangle\n"
       "  canvas=LEFT,TOP,RIGHT,BOTTOM[,RRGGBB[,ALPHA]]   add margins\n"
       "  spectrum=grey|colour   replace the image by its Fourier spectrum picture\n"
       "  fft=grey|colour[,X1,Y1,X2,Y2]...   Fourier transform, remove frequency rectangles, transform back\n"
       "  rect=X1,Y1,X2,Y2  limit the following filters (right and bottom exclusive)\n"
       "Filters work on 24-bit colour (other images are converted). --threads N caps the worker threads.",
       EffectCommand},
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
      "    lumirex dump photo.png photo.pam\n"
      "    lumirex effect photo.png out.png filter=Blur rotate=12.5,aa1 crop=10,10,409,309\n");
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
