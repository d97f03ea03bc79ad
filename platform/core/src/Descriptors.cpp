/*
 * Transfers that carry on after short counts and EINTR until the whole size is done. Whole drives
 * both readers, which differ only in the call they pass it, while WriteAll has its own loop. On
 * false, errno holds the reason; for a reader, 0 there means the data ended early.
 */
#include <platform/Descriptors.h>

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Read gives Read(Bytes, Left, Done) > 0 for progress, 0 at the end, < 0 with errno set.
template <class TRead>
bool Whole(void* Buffer, std::size_t Size, TRead Read)
{
    auto* Bytes = static_cast<char*>(Buffer);
    std::size_t Done = 0;
    while (Done < Size) {
        const ssize_t Got = Read(Bytes + Done, Size - Done, Done);
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got == 0)
            errno = 0;
        if (Got <= 0)
            return false;
        Done += static_cast<std::size_t>(Got);
    }
    return true;
}

} // namespace

bool ReadAll(int Fd, void* Buffer, std::size_t Size)
{
    return Whole(Buffer, Size, [Fd](char* At, std::size_t Left, std::size_t) { return read(Fd, At, Left); });
}

bool ReadAllAt(int Fd, void* Buffer, std::size_t Size, off_t Offset)
{
    return Whole(Buffer, Size, [Fd, Offset](char* At, std::size_t Left, std::size_t Done) {
        // Done moves the position along, as pread leaves the descriptor's own offset alone: with
        // Offset 4096 and 100 bytes read, the next call starts at 4196.
        return pread(Fd, At, Left, Offset + static_cast<off_t>(Done));
    });
}

bool WriteAll(int Fd, const void* Data, std::size_t Size)
{
    const auto* Bytes = static_cast<const char*>(Data);
    bool Socket = true; // until the kernel says otherwise: send is what keeps SIGPIPE away
    std::size_t Done = 0;
    while (Done < Size) {
        ssize_t Put = Socket ? send(Fd, Bytes + Done, Size - Done, MSG_NOSIGNAL) : write(Fd, Bytes + Done, Size - Done);
        // Nothing was written when send reports ENOTSOCK, so the same bytes are tried again with
        // write, which then serves the rest.
        if (Put < 0 && errno == ENOTSOCK && Socket) {
            Socket = false;
            continue;
        }
        if (Put < 0 && errno == EINTR)
            continue;
        if (Put <= 0) {
            if (Put == 0)
                errno = EIO;
            return false;
        }
        Done += static_cast<std::size_t>(Put);
    }
    return true;
}
