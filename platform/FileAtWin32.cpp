#include "FileAt.h"

#include <algorithm>
#include <io.h>
#include <system_error>
#include <windows.h>

namespace platform {

namespace {

constexpr std::size_t kMaxCall = std::size_t(1) << 30;

HANDLE handleOf(int fd)
{
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE)
        throw std::system_error(ERROR_INVALID_HANDLE, std::system_category(), "a file at an offset");
    return handle;
}

// The offset goes in the OVERLAPPED record; on a handle opened without
// FILE_FLAG_OVERLAPPED the call is synchronous all the same.
OVERLAPPED at(std::uint64_t offset)
{
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}

} // namespace

void readAt(int fd, std::uint64_t offset, char* data, std::size_t size)
{
    const HANDLE file = handleOf(fd);
    while (size > 0) {
        OVERLAPPED where = at(offset);
        DWORD got = 0;
        if (!::ReadFile(file, data, static_cast<DWORD>(std::min(size, kMaxCall)), &got, &where))
            throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "reading at an offset");
        if (got == 0)
            throw std::system_error(ERROR_HANDLE_EOF, std::system_category(), "reading at an offset");
        data += got;
        offset += got;
        size -= got;
    }
}

void writeAt(int fd, std::uint64_t offset, const char* data, std::size_t size)
{
    const HANDLE file = handleOf(fd);
    while (size > 0) {
        OVERLAPPED where = at(offset);
        DWORD put = 0;
        if (!::WriteFile(file, data, static_cast<DWORD>(std::min(size, kMaxCall)), &put, &where) || put == 0)
            throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "writing at an offset");
        data += put;
        offset += put;
        size -= put;
    }
}

} // namespace platform
