#pragma once

// Whole reads and writes on a file descriptor. Each call the kernel cuts short is continued,
// and one a signal interrupts is made again.

#include <platform/Export.h>

#include <cstddef>
#include <utility>

#include <sys/types.h>
#include <unistd.h>

// Owns one open descriptor (or none: -1) and closes it when it goes.
class TFileDescriptor {
public:
    explicit TFileDescriptor(int Fd = -1) noexcept : FFd(Fd) { }
    ~TFileDescriptor() { Reset(-1); }
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    int Get() const noexcept { return FFd; }
    // Hands the descriptor over; this one then owns none.
    int Release() noexcept { return std::exchange(FFd, -1); }
    // Closes the one owned and owns Fd instead.
    void Reset(int Fd) noexcept
    {
        if (FFd >= 0)
            close(FFd);
        FFd = Fd;
    }

private:
    int FFd;
};

// Reads exactly Size bytes. False at the end of the file before that (errno 0) or on an error
// (errno says which); what was read by then is in Buffer.
RYVO_API bool ReadAll(int Fd, void* Buffer, std::size_t Size);
// The same from Offset on, leaving the file position alone.
RYVO_API bool ReadAllAt(int Fd, void* Buffer, std::size_t Size, off_t Offset);
// Writes all Size bytes; false on an error (errno says which). On a socket whose peer is gone
// it fails with EPIPE and raises no SIGPIPE.
RYVO_API bool WriteAll(int Fd, const void* Data, std::size_t Size);
