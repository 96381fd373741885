/*
 * Keeps one lazily built, mutex-guarded list of entry points marked as stubs. Marking appends
 * (duplicates allowed) and always answers true; lookup searches linearly, and null is never a
 * stub.
 */
#include <algorithm>
#include <mutex>
#include <vector>

#include "io/codec_args.h"

namespace lx {

namespace {
struct StubList {
  std::mutex lock;
  std::vector<const void*> entries;
};
StubList& Stubs() {
  static StubList list;
  return list;
}
}  // namespace

bool LXMarkCodecStub(const void* entry) {
  StubList& l = Stubs();
  std::lock_guard<std::mutex> g(l.lock);
  l.entries.push_back(entry);
  return true;
}

bool LXIsCodecStub(const void* entry) {
  if (!entry) return false;
  StubList& l = Stubs();
  std::lock_guard<std::mutex> g(l.lock);
  return std::find(l.entries.begin(), l.entries.end(), entry) != l.entries.end();
}

}  // namespace lx
