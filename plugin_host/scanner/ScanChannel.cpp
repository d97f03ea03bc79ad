#include "ScanChannel.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

bool TScanChannel::ReadFully(void* Buffer, std::size_t Size)
{
    auto* Bytes = static_cast<char*>(Buffer);
    while (Size > 0) {
        const ssize_t Got = read(FFd, Bytes, Size);
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got <= 0)
            return false;
        Bytes += Got;
        Size -= static_cast<std::size_t>(Got);
    }
    return true;
}

bool TScanChannel::Read(ScanProtocol::TRequest& Request)
{
    std::uint32_t Size = 0;
    if (!ReadFully(&Size, sizeof Size) || Size > (1u << 20))
        return false;
    std::string Body(Size, '\0');
    return ReadFully(Body.data(), Size) && ScanProtocol::DecodeRequest(Body, Request);
}

void TScanChannel::Send(const ScanProtocol::TReport& Report)
{
    FOut.clear();
    ScanProtocol::AppendReport(FOut, Report);
    const char* Bytes = FOut.data();
    std::size_t Left = FOut.size();
    while (Left > 0) {
        // MSG_NOSIGNAL: a parent that is gone must not leave a SIGPIPE for it to read as a crash.
        const ssize_t Sent = send(FFd, Bytes, Left, MSG_NOSIGNAL);
        if (Sent < 0 && errno == EINTR)
            continue;
        if (Sent <= 0)
            _exit(0);
        Bytes += Sent;
        Left -= static_cast<std::size_t>(Sent);
    }
}
