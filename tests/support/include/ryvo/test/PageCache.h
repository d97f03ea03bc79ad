#pragma once

// The page cache as tests see it: whether a file's pages are in memory, and dropping them as
// after a reboot. Header-only, without Qt or the platform: link Ryvo::test_headers.

#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RyvoTest {

// Whether any page of the file is cached, asked through mincore: a read that does not wait
// would start reading the file in.
inline bool IsResident(const std::string& Path)
{
    const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat St {};
    if (Fd < 0 || fstat(Fd, &St) != 0 || St.st_size == 0) {
        if (Fd >= 0)
            close(Fd);
        return false;
    }
    const auto Size = static_cast<std::size_t>(St.st_size);
    void* Map = mmap(nullptr, Size, PROT_READ, MAP_SHARED, Fd, 0);
    close(Fd);
    if (Map == MAP_FAILED)
        return false;
    std::vector<unsigned char> Pages((Size + 4095) / 4096);
    bool Any = false;
    if (mincore(Map, Size, Pages.data()) == 0)
        for (unsigned char P : Pages)
            Any = Any || (P & 1) != 0;
    munmap(Map, Size);
    return Any;
}

// Drops the file's pages; false where the file system keeps them (tmpfs, say).
inline bool Evict(const std::string& Path)
{
    const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        return false;
    fsync(Fd);
    posix_fadvise(Fd, 0, 0, POSIX_FADV_DONTNEED);
    close(Fd);
    return !IsResident(Path);
}

} // namespace RyvoTest
