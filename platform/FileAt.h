#pragma once
// Reads and writes at an offset of an open file, so that several threads
// can share one descriptor; nothing else may read or write it meanwhile.
#include <cstddef>
#include <cstdint>

namespace platform {

// All `size` bytes from `offset` on; throws std::system_error with the
// system's text, or when the file ends first.
void readAt(int fd, std::uint64_t offset, char* data, std::size_t size);
// All `size` bytes at `offset`; throws std::system_error (a full disk too).
void writeAt(int fd, std::uint64_t offset, const char* data, std::size_t size);

} // namespace platform
