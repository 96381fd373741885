#!/usr/bin/env bash
# The library as its users get it, from a Release build in build/ (configured
# with -DCMAKE_INSTALL_PREFIX=/usr, as scripts/test.sh does):
#  1. installs it into a fresh prefix; every public header compiles alone
#     with -Wall -Wextra -Werror;
#  2. builds the examples against that prefix with find_package(Lumirex),
#     the command-line one again with pkg-config, and runs them (the Qt one
#     offscreen, briefly);
#  3. builds the API reference (fails on Doxygen warnings);
#  4. builds the Debian packages and runs lintian on them (no errors).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
PREFIX=$WORK/prefix
CORPUS=${LUMIREX_CORPUS_DIR:-$PWD/../shared/corpus}

echo "== install into a fresh prefix"
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
LIBDIR=$(dirname "$(find "$PREFIX" -name 'liblumirex_core.so.0' | head -1)")
test -n "$LIBDIR"
readelf -d "$LIBDIR/liblumirex_core.so.0" | grep -q 'SONAME.*\[liblumirex_core\.so\.0\]'
test -x "$PREFIX/bin/lumirex"
test -f "$PREFIX/share/man/man1/lumirex.1.gz"
export PKG_CONFIG_PATH=$LIBDIR/pkgconfig
export LD_LIBRARY_PATH=$LIBDIR${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
# The installed tool finds the modules of the installed library (video
# frames, the metafile player).
"$PREFIX/bin/lumirex" info "$(ls "$CORPUS"/avi-generated/*.avi | head -1)" >/dev/null
"$PREFIX/bin/lumirex" convert "$CORPUS/pillow/wmf-emf/drawing.wmf" "$WORK/drawing.png" >/dev/null

echo "== public headers compile alone"
CFLAGS_ALL=$(pkg-config --cflags lumirex-widgets)
find "$PREFIX/include/lumirex" -name '*.h' | sort >"$WORK/headers"
: >"$WORK/header-errors"
compile_header() {
  local rel=${1#"$PREFIX/include/"}
  printf '#include <%s>\n' "$rel" | g++ -std=c++20 -fPIC -Wall -Wextra -Werror $CFLAGS_ALL \
    -fsyntax-only -x c++ - 2>"$WORK/err.$$.$RANDOM" || { echo "  $rel" >>"$WORK/header-errors"; }
}
export -f compile_header
export PREFIX WORK CFLAGS_ALL
xargs -P "$(nproc)" -I{} bash -c 'compile_header "$@"' _ {} <"$WORK/headers"
if [ -s "$WORK/header-errors" ]; then
  echo "public headers that do not compile alone:" >&2
  cat "$WORK/header-errors" >&2
  for h in $(cat "$WORK/header-errors"); do
    printf '#include <%s>\n' "$h" | g++ -std=c++20 -fPIC -Wall -Wextra -Werror $CFLAGS_ALL -fsyntax-only -x c++ - 2>&1 | head -5 >&2
  done
  exit 1
fi
echo "   $(wc -l <"$WORK/headers") headers"

echo "== examples with find_package(Lumirex)"
SAMPLE=$CORPUS/pngsuite/png/basn2c08.png
for ex in resize viewer; do
  cmake -S examples/$ex -B "$WORK/$ex" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$PREFIX" >/dev/null
  cmake --build "$WORK/$ex" >/dev/null
done
"$WORK/resize/resize" "$SAMPLE" "$WORK/small.tga" 16
test "$(/usr/bin/identify -format '%wx%h' "$WORK/small.tga")" = 16x16
QT_QPA_PLATFORM=offscreen timeout 60 "$WORK/viewer/viewer" --smoke "$SAMPLE"

echo "== command-line example with pkg-config"
g++ -std=c++20 -O1 examples/resize/main.cpp -o "$WORK/resize-pc" $(pkg-config --cflags --libs lumirex-core)
"$WORK/resize-pc" "$SAMPLE" "$WORK/small.png" 20 >/dev/null
test "$(/usr/bin/identify -format '%wx%h' "$WORK/small.png")" = 20x20

echo "== API reference"
cmake --build "$BUILD" --target docs
test -f "$BUILD/docs/html/index.html"

echo "== Debian packages"
rm -rf "$BUILD/packages"
(cd "$BUILD" && cpack -G DEB -B "$PWD/packages" >"$WORK/cpack.log" 2>&1) || { cat "$WORK/cpack.log" >&2; exit 1; }
ls "$BUILD"/packages/*.deb
lintian --fail-on error --suppress-tags package-name-doesnt-match-sonames "$BUILD"/packages/*.deb
echo "packaging: all checks passed"
