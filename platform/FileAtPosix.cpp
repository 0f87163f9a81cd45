#include "FileAt.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace platform {

namespace {
constexpr std::size_t kMaxCall = std::size_t(1) << 30;
}

void readAt(int fd, std::uint64_t offset, char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = ::pread(fd, data, std::min(size, kMaxCall), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw std::system_error(got < 0 ? errno : EIO, std::generic_category(), "reading at an offset");
        data += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
}

void writeAt(int fd, std::uint64_t offset, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t put = ::pwrite(fd, data, std::min(size, kMaxCall), static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            throw std::system_error(put < 0 ? errno : ENOSPC, std::generic_category(), "writing at an offset");
        data += put;
        offset += static_cast<std::uint64_t>(put);
        size -= static_cast<std::size_t>(put);
    }
}

} // namespace platform
