// lumirex: the command-line face of the input/output component.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "cli_common.h"
#include "commands.h"
#include "heap_setup.h"
#include "codecs/metafile/metafile_module_api.h"
#include "core/settings.h"

namespace lxcli {

// Set by --strict wherever it appears on the command line.
bool gStrict = false;
// Checked only after a command returns kExitOk. When both flags are set, the exit status becomes
// kExitIncomplete.
bool gIncompleteInput = false;

// Built once, on the first call. The order of entries sets the order of the help text, and main
// finds a command by an exact name match against this table. Descriptions use '\n' between lines
// so that PrintHelp can indent each line.
const std::vector<Command>& Commands() {
  static const std::vector<Command> table = {
      {"formats", "", "List the registered file formats: id, name, extensions, whether this build reads and writes them.",
       FormatsCommand},
      {"info", "[--verbose] [--json] FILE...",
       "Detect each file's format and read its parameters without decoding pixels. One line per file:\n"
       "name type WxH bits-per-sample dpi (no-dpi when the file has none) frames. --verbose adds the\n"
       "parameters the reader filled for that format; --json prints one JSON object per file and line,\n"
       "with an \"error\" member for a file that cannot be read.",
       InfoCommand},
      {"convert", "IN OUT [--type NAME|N] [--set Field=Value]... [--insert N|end]",
       "Load IN (format detected from the contents, else from the extension) and save it as OUT in the\n"
       "format of OUT's extension, or of --type. IN or OUT may be - (standard input or output). The\n"
       "output keeps the decoded image's depth (.pgm: grey, .pbm: bilevel). Each --set names a parameter (see info --verbose);\n"
       "the settings apply before loading and again before saving. Windows and enhanced metafiles are\n"
       "drawn at their natural size (96 pixels per inch), or as --set MetafileWidth=N and/or\n"
       "MetafileHeight=N ask (-1 keeps the aspect ratio); --set MetafileMaxSize=N caps the longer side\n"
       "(default 8000). --insert N|end adds the image as page N (0: first) of the TIFF file OUT, or as\n"
       "its last page, without rewriting the other pages (OUT is created when it does not exist).",
       ConvertCommand},
      {"dump", "IN OUT.pam [--type NAME|N] [--set Field=Value]...",
       "Load IN and write the decoded pixels as a PAM file: RGB or GRAYSCALE (with _ALPHA when the image\n"
       "has an alpha channel), 16 bits per sample for 16-bit grey and 48-bit colour, else 8. Other pixel\n"
       "formats are written through their 24-bit RGB conversion.",
       DumpCommand},
      {"resize", "IN OUT SIZE [--filter NAME] [--type NAME|N] [--set Field=Value]...",
       "Load IN, resample it and save it as OUT (format as for convert). SIZE is WxH (W or H may be -1\n"
       "to keep the aspect ratio), N% or N (the longest side). Sizes the memory limit cannot hold are\n"
       "refused. NAME is a filter: none, triangle, hermite, bell, bspline, lanczos3,\n"
       "mitchell, nearest, linear, fastlinear (the default), bilinear, bicubic, projectbw, projectwb,\n"
       "wicnearestneighbor, wiclinear, wiccubic, wicfant.",
       ResizeCommand},
      {"adjust", "IN OUT OPERATION... [--rect X1,Y1,X2,Y2] [--type N] [--set Field=Value]...",
       "Load IN, apply the colour adjustments from left to right and save as OUT (format as for convert).\n"
       "The image is worked on as 24-bit RGB (48-bit colour stays so for gamma alone). OPERATION is one of:\n"
       "  gamma=G[,CHANNELS]   gamma correction, G > 0; CHANNELS letters of rgb (default all)\n"
       "  contrast=C           contrast -100..100 about the channel means (-100: flat)\n"
       "  brightness=B         add B (-255..255) to every channel\n"
       "  rgb=R,G,B            add an offset (-255..255) to each channel\n"
       "  hsv=H,S,V            rotate the hue by H degrees, add S and V on the 0..99 scale\n"
       "  hsl=H,S,L            rotate the hue by H degrees, add S and L percent\n"
       "  equalize             histogram equalisation\n"
       "  levels=LOW,HIGH      stretch levels; each 0..255 or #RRGGBB\n"
       "  threshold=DOWN,UP    values at or below DOWN become 0, above UP 255\n"
       "  curve=IN:OUT,...[,CHANNELS]  piecewise linear colour curve (all channels, or those named)\n"
       "  autoenhance[=WINDOW,SLOPE,RADIUS,RANGE]  local automatic enhancement (default 64,20,2,25;\n"
       "                       WINDOW 1..500 pixels, SLOPE 0..90 degrees, RANGE percent)\n"
       "  tonemap[=GAMMA,SATURATION]  local tone mapping (default 0.35,80)\n"
       "--rect limits every operation to columns X1..X2-1 and rows Y1..Y2-1. Example:\n"
       "  lumirex adjust in.png out.png contrast=30 brightness=-10 gamma=1.8,rb",
       AdjustCommand},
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

// Prints every synopsis first, then each command's description split at '\n', with each line
// indented eight spaces.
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
    // The last line needs no '\n'. A description ending in '\n' prints no empty extra line,
    // because start then equals the size.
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
      "    --type NAME|N      file type name (png, jpeg, tiff, ...) or number (see `lumirex formats`)\n"
      "    --set Field=Value  set a parameter; numbers are decimal (0x for hex), booleans true/false\n"
      "    --json             machine-readable output (info)\n"
      "    --max-pixels N     refuse images of more than N pixels (default 268435456; 0: no limit)\n"
      "    --strict           exit with 3 when an input is incomplete (see EXIT STATUS)\n\n"
      "EXIT STATUS\n"
      "    0 success, 1 failure (a one-line reason on stderr), 2 usage error. A truncated or partly\n"
      "    damaged input is decoded as far as it goes (the rest filled) with a warning on stderr\n"
      "    saying what is missing, and counts as success; with --strict the status is then 3.\n\n"
      "EXAMPLES\n"
      "    lumirex info photo.bmp\n"
      "    lumirex convert photo.bmp photo.tga\n"
      "    lumirex dump photo.png photo.pam\n"
      "    cat photo.gif | lumirex convert - - --type png > photo.png\n"
      "    lumirex effect photo.png out.png filter=Blur rotate=12.5,aa1 crop=10,10,409,309\n");
}

}  // namespace

}  // namespace lxcli

// Runs in this order: allocator setup, metafile player, global options, then dispatch. PrepareHeap
// comes first so that it runs before any thread starts.
int main(int argc, char** argv) {
  using namespace lxcli;
  // One image per run: big pages for the codecs' working memory.
  PrepareHeap();
  // Metafiles are drawn by the record player, a module loaded on the first
  // one (it brings Qt; it draws text without a display).
  lx::LXGlobalSettings().MetafilePlayer = lx::LXPlayMetafileThroughModule;
  // --max-pixels N applies to every command (before or after its name): the
  // pixel limit of the readers.
  Args all;
  // --max-pixels and --strict are taken out wherever they appear, before or after the command
  // name. All other arguments keep their order in all.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--max-pixels") == 0) {
      char* end = nullptr;
      // The value must be a whole decimal number of at least 0. "10k" fails on the end pointer,
      // and a missing value or a negative one is refused.
      const long long n = i + 1 < argc ? std::strtoll(argv[i + 1], &end, 10) : -1;
      if (i + 1 >= argc || !end || *end || n < 0) {
        std::fprintf(stderr, "lumirex: --max-pixels needs a number of pixels (0: no limit)\n");
        return kExitUsage;
      }
      // The number goes straight into the readers' pixel limit; the help text gives 0 as no limit.
      lx::LXGlobalSettings().MaxImagePixels = n;
      ++i;
      continue;
    }
    if (std::strcmp(argv[i], "--strict") == 0) {
      gStrict = true;
      continue;
    }
    all.push_back(argv[i]);
  }
  // Nothing but global options, or no arguments at all, is a usage error.
  if (all.empty()) {
    std::fprintf(stderr, "usage: lumirex COMMAND [ARGS] (see lumirex --help)\n");
    return kExitUsage;
  }
  const std::string cmd = all[0];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    PrintHelp();
    return kExitOk;
  }
  if (cmd == "--version") {
    std::printf("lumirex %s\n", LUMIREX_VERSION);
    return kExitOk;
  }
  // The command name is dropped; each command sees only its own arguments.
  Args args(all.begin() + 1, all.end());
  // The tool invents no resolution: a file without one is read and written
  // without one.
  lx::LXGlobalSettings().DefaultDpiX = lx::LXGlobalSettings().DefaultDpiY = 0;
  for (const Command& c : Commands()) {
    if (cmd != c.Name) continue;
    // --help or -h anywhere in a command's arguments prints only that command's usage and skips
    // running it.
    for (const std::string& a : args)
      if (a == "--help" || a == "-h") {
        std::printf("usage: lumirex %s %s\n\n%s\n", c.Name, c.Synopsis, c.Description);
        return kExitOk;
      }
    try {
      const int status = c.Run(args);
      // --strict changes only a successful status. A failure or usage status is returned
      // unchanged.
      return status == kExitOk && gStrict && gIncompleteInput ? kExitIncomplete : status;
    } catch (const std::exception& e) {
      return Fail(e.what());
    } catch (...) {
      return Fail("unexpected error");
    }
  }
  // Reached only when no table entry matched the command name.
  std::fprintf(stderr, "lumirex: unknown command \"%s\" (see lumirex --help)\n", cmd.c_str());
  return kExitUsage;
}
