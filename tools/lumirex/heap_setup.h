// Process-wide memory settings of the lumirex tool (never of the library: a
// host application keeps its own).
#pragma once

namespace lxcli {

/// Sets the C library's allocator up for one short run over a large image:
/// every block comes from the main heap (none is mapped and unmapped on its
/// own), freed memory stays with the process, and a large stretch of heap is
/// reserved up front with big pages asked for it. Codec libraries that
/// allocate their working planes themselves then touch a few hundred big
/// pages instead of tens of thousands of small ones. Call first in main,
/// before any thread starts. Does nothing where the reservation fails.
void PrepareHeap();

}  // namespace lxcli
