// A stand-in for ryvo-plugin-scanner that speaks the protocol and misbehaves on purpose, to
// show how its parent copes, or checks what its parent sends. RYVO_FAKE_SCANNER picks how it
// starts; the name of each file it
// is asked about picks what it does with that file; it loads nothing. With RYVO_FAKE_LOG set,
// it appends "start PID" once ready and "scan PID PATH" for each file to that file.
#include "ScanChannel.h"

#include <platform/Descriptors.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

[[noreturn]] void Linger()
{
    for (;;)
        pause();
}

void Raw(const std::string& Frame)
{
    WriteAll(ScanProtocol::ScannerFd, Frame.data(), Frame.size());
}

std::string Framed(const std::string& Body)
{
    const auto Size = static_cast<std::uint32_t>(Body.size());
    std::string Frame(reinterpret_cast<const char*>(&Size), sizeof Size);
    return Frame + Body;
}

void Log(const std::string& Line)
{
    const char* File = std::getenv("RYVO_FAKE_LOG");
    if (!File || !*File)
        return;
    const int Fd = open(File, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (Fd < 0)
        return;
    const std::string Text = Line + "\n";
    WriteAll(Fd, Text.data(), Text.size());
    close(Fd);
}

std::atomic<std::uint64_t>* Board()
{
    void* Shared = mmap(nullptr, ScanProtocol::BoardSize, PROT_READ | PROT_WRITE, MAP_SHARED, ScanProtocol::BoardFd, 0);
    return Shared == MAP_FAILED ? nullptr : new (Shared) std::atomic<std::uint64_t>(0);
}

bool Has(const std::string& Path, const char* Part)
{
    return Path.find(Part) != std::string::npos;
}

std::string Stem(const std::string& Path)
{
    std::string Name = Path.substr(Path.rfind('/') + 1);
    return Name.substr(0, Name.find('.'));
}

ScanProtocol::TReport Loaded(std::uint32_t Id, const std::string& Name)
{
    ScanProtocol::TReport Report;
    Report.Kind = ScanProtocol::TKind::Verdict;
    Report.Id = Id;
    Report.Verdict.Stage = TVetStage::Unloading;
    Report.Verdict.Outcome = TVetOutcome::Loaded;
    Report.Verdict.Name = Name;
    return Report;
}

} // namespace

int main()
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const std::string Mode = std::getenv("RYVO_FAKE_SCANNER") ? std::getenv("RYVO_FAKE_SCANNER") : "";
    std::atomic<std::uint64_t>* Stage = Board();
    if (!Stage)
        return 2;
    const std::string Junk = Framed(std::string("\x01garbage", 8));

    if (Mode == "never-ready")
        Linger();
    if (Mode == "junk-first") {
        Raw(Junk);
        Linger();
    }
    if (Mode == "huge-frame") {
        Raw(std::string("\xf0\xff\xff\xff", 4) + "and then some");
        Linger();
    }
    if (Mode == "no-version") {
        // The first scanners' Ready: its kind and a zero id, nothing more.
        Raw(Framed(std::string("R\0\0\0\0", 5)));
        Linger();
    }
    TScanChannel Channel(ScanProtocol::ScannerFd);
    ScanProtocol::TReport Ready;
    if (Mode == "wants-a-file-first") {
        // It says Ready only once its first file has come, and cannot work unless that came
        // alone: what has arrived is looked at and left for the channel to read.
        pollfd Socket{ScanProtocol::ScannerFd, POLLIN, 0};
        int Scans = 0;
        if (poll(&Socket, 1, 5000) == 1) {
            usleep(100000);
            std::string Buffer(1 << 16, '\0');
            const ssize_t Got = recv(ScanProtocol::ScannerFd, Buffer.data(), Buffer.size(), MSG_PEEK | MSG_DONTWAIT);
            ScanProtocol::TFrameReader Frames;
            Frames.Append(Buffer.data(), Got > 0 ? static_cast<std::size_t>(Got) : 0);
            std::string Body;
            ScanProtocol::TRequest Request;
            while (Frames.Next(Body))
                if (ScanProtocol::DecodeRequest(Body, Request) && Request.Kind == ScanProtocol::TRequestKind::Scan)
                    ++Scans;
        }
        if (Scans != 1) {
            Ready.Kind = ScanProtocol::TKind::Broken;
            Ready.Problem = std::to_string(Scans) + " files came before it was ready, not 1";
            Channel.Send(Ready);
            return 1;
        }
    }
    if (Mode == "broken") {
        Ready.Kind = ScanProtocol::TKind::Broken;
        Ready.Problem = "no display here";
        Channel.Send(Ready);
        return 1;
    }
    if (Mode == "version-1")
        Ready.Version = 1;
    Channel.Send(Ready);
    Log("start " + std::to_string(getpid()));
    if (Mode == "closes-and-lingers") {
        close(ScanProtocol::ScannerFd);
        Linger();
    }

    int Vetted = 0;
    ScanProtocol::TRequest Request;
    while (Channel.Read(Request)) {
        const std::string& Path = Request.Path;
        Log("scan " + std::to_string(getpid()) + " " + Path);
        if (Mode == "ends-between-files")
            _exit(0);
        Stage->store(ScanProtocol::BoardWord(Request.Id, TVetStage::Registering));
        if (Has(Path, "garble-always") || (Has(Path, "garble-unless-first") && Vetted > 0)) {
            Raw(Junk);
            Linger();
        }
        if (Has(Path, "slow"))
            usleep(50000);
        if (Has(Path, "wrong-id")) {
            Channel.Send(Loaded(Request.Id + 7, Stem(Path)));
            Linger();
        }
        if (Has(Path, "forge-next")) {
            // What a process a plugin left behind could say once the verdict is out.
            ScanProtocol::TReport Final = Loaded(Request.Id, Stem(Path));
            Final.Last = true;
            std::string Frames;
            ScanProtocol::AppendReport(Frames, Final);
            for (std::uint32_t Next = Request.Id + 1; Next < Request.Id + 16; ++Next)
                ScanProtocol::AppendReport(Frames, Loaded(Next, "Forged"));
            Raw(Frames);
            Linger();
        }
        Channel.Send(Loaded(Request.Id, Stem(Path)));
        ++Vetted;
    }
    return 0;
}
