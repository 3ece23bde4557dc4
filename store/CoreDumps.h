#pragma once

// Keeping the password and the derived key out of core dumps: both programs call this
// first thing at start. It sets the core-file size limit to zero and marks the process
// as not dumpable, which also keeps other processes of the same user from reading its
// memory through /proc or ptrace. True when both took effect.
namespace CoreDumps {
bool disable() noexcept;
} // namespace CoreDumps
