// File type identifiers. Values are stored in files and compared; never change them.
#pragma once

#include <cstdint>

namespace lx {

enum : int32_t {
  lxfUnknown = 0,
  lxfTIFF = 1,
  lxfGIF = 2,
  lxfJPEG = 3,
  lxfPCX = 4,
  lxfBMP = 5,
  lxfICO = 6,
  lxfCUR = 7,
  lxfPNG = 8,
  lxfWMF = 9,
  lxfEMF = 10,
  lxfTGA = 11,
  lxfPXM = 12,
  lxfJP2 = 13,
  lxfJ2K = 14,
  lxfAVI = 15,
  lxfWBMP = 16,
  lxfPS = 17,
  lxfPDF = 18,
  lxfDCX = 19,
  lxfRAW = 20,
  lxfRawBitmap = 21,
  lxfWMV = 22,
  lxfMPEG = 23,
  lxfPSD = 24,
  lxfObjects = 25,
  lxfLayers = 26,
  lxfLayersAndObjects = 27,
  lxfDICOM = 28,
  lxfHDP = 29,
  lxfSVG = 31,
  lxfDDS = 32,
  lxfHEIF = 33,
  lxfWIC = 34,
};

}  // namespace lx
