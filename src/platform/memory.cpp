// SPDX-License-Identifier: MIT
#include "platform/memory.h"

#include <malloc.h>

namespace platform {

namespace {

// Past this, an allocation is a mapping of its own, unmapped when freed. The
// allocator would otherwise raise its threshold to each large buffer freed
// (up to 32 MiB) and keep every freed buffer below that in its arenas, up
// to twice as much again at each arena's top.
constexpr int MappedFrom = 1 << 20;
// Every thread that allocates gets an arena of its own up to eight a core,
// and an arena keeps what its thread freed: libde265's, dav1d's, libjxl's,
// the TIFF bands' and the inflater's threads come and go by the hundred.
constexpr int Arenas = 4;

} // namespace

void returnFreedMemory()
{
    ::mallopt(M_MMAP_THRESHOLD, MappedFrom);
    ::mallopt(M_ARENA_MAX, Arenas);
}

} // namespace platform
