// SPDX-License-Identifier: MIT
#pragma once

namespace platform {

// Sets the C library's allocator up for pictures, before anything else runs
// (main() calls it first, before any thread starts): a buffer of a
// picture's size goes back to the system as soon as it is freed, and the
// decoders' many short-lived threads share a few arenas instead of keeping
// one each. Without it, a long session kept the most it ever held.
void returnFreedMemory();

} // namespace platform
