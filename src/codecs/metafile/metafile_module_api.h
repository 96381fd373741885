// The metafile record player as a module (liblumirex_metafile.so): it paints
// with Qt, so a program that never draws a metafile should not load Qt at
// start-up. The module needs nothing of the core: what it uses of the
// program (the packed-bitmap decoder) comes in a table of plain function
// pointers, and the core reaches the player through the table below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lx {

struct TLXProgressRecord;

namespace metafile {

constexpr int kApiVersion = 1;

/// Receives the size of a decoded bitmap and answers where its top-down
/// ARGB32 rows (width * 4 bytes each) go, or null to give up.
using PixelSink = uint32_t* (*)(void* context, int width, int height);

/// What the player asks of the program.
struct Host {
  int Version = kApiVersion;
  /// Decodes a packed device-independent bitmap (header, colour table, bits)
  /// with the program's BMP reader and its size limits. keepAlpha keeps the
  /// fourth bytes of 32-bit pixels as alpha, else pixels are opaque. False
  /// when the bitmap is malformed or too large.
  bool (*DecodeDib)(const uint8_t* dib, size_t size, bool keepAlpha, PixelSink sink, void* context) = nullptr;
};

struct Api {
  int Version = kApiVersion;
  /// Gives the player the program's services; called once before Play.
  void (*SetHost)(const Host* host) = nullptr;
  /// The metafile hook (see TLXMetafilePlayFunc). It creates an application
  /// object on the offscreen platform first when the process has none, since
  /// text needs one; call it from the main thread then.
  bool (*Play)(const uint8_t* data, size_t size, uint8_t* pixels, int width, int height, int64_t stride,
               const TLXProgressRecord& progress, std::string* why) = nullptr;
};

/// The program's services, backed by the core (the BMP reader).
const Host& CoreHost();

/// Loads the module once and answers its interface, or null with the reason.
const Api* LoadMetafileModule(std::string* why);

}  // namespace metafile

/// A metafile hook that loads the module on first use: for programs without
/// a Qt application of their own (the command-line tool).
bool LXPlayMetafileThroughModule(const uint8_t* data, size_t size, uint8_t* pixels, int width, int height,
                                 int64_t stride, const TLXProgressRecord& progress, std::string* why);

}  // namespace lx

/// The module's one exported entry point.
extern "C" const lx::metafile::Api* LumirexMetafileApi();
