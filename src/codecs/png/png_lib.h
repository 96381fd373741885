// Private glue between the PNG codec and libpng: errors jump back to the
// guarded call (libpng's own longjmp), never through frames that own objects.
#pragma once

#include <csetjmp>

#include <png.h>

namespace lx {

/// Runs f (calls into libpng) and answers false when libpng raised an
/// error. f must not own objects with destructors.
template <class F>
__attribute__((noinline)) bool LXPngGuard(png_structp png, F&& f) {
  if (setjmp(png_jmpbuf(png))) return false;
  f();
  return true;
}

}  // namespace lx
