#include "PluginVetter.h"

#include <ScanPool.h>
#include <VetCache.h>

#include <platform/Modules.h>
#include <platform/SysUtils.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Beyond this, on the machines measured, more scanners (each maps the whole toolkit anew)
// cost more than they save.
constexpr int MaxScanners = 8;

AnsiString ThisLibrary(const void* Address)
{
    Dl_info Info {};
    if (dladdr(Address, &Info) && Info.dli_fname && *Info.dli_fname)
        return Info.dli_fname;
    return ProgramFileName();
}

// The kit's private folder below the library's, where the kit installs it; else beside the
// library, where a kit laid out before that keeps it.
AnsiString DefaultScanner()
{
    const AnsiString Folder = ExtractFilePath(ThisLibrary(reinterpret_cast<const void*>(&DescribeVerdict)));
    const AnsiString Private = Folder + "ryvo/ryvo-plugin-scanner";
    return access(Private.c_str(), F_OK) == 0 ? Private : Folder + "ryvo-plugin-scanner";
}

void PutIdentity(AnsiString& Out, const AnsiString& Path)
{
    TFileIdentity Identity;
    if (!ReadFileIdentity(Path, Identity)) {
        Out += Path + " missing;";
        return;
    }
    Out += Format("%s %llu %llu %lld %lld %lld;", Path.c_str(), static_cast<unsigned long long>(Identity.Device),
        static_cast<unsigned long long>(Identity.Inode), static_cast<long long>(Identity.Size),
        static_cast<long long>(Identity.Modified), static_cast<long long>(Identity.Changed));
}

// The scanner and the two libraries whose code makes the verdicts: a new build of any of
// them may judge a file otherwise.
AnsiString Maker(const AnsiString& Scanner)
{
    AnsiString Text;
    PutIdentity(Text, Scanner);
    PutIdentity(Text, ThisLibrary(reinterpret_cast<const void*>(&DescribeVerdict)));
    PutIdentity(Text, ThisLibrary(reinterpret_cast<const void*>(&CheckModuleFile)));
    return Text;
}

// Looks at many files in few folders without walking each whole path again.
class TIdentityReader {
public:
    TIdentityReader() = default;
    ~TIdentityReader()
    {
        if (FFd >= 0)
            close(FFd);
    }
    TIdentityReader(const TIdentityReader&) = delete;
    TIdentityReader& operator=(const TIdentityReader&) = delete;

    bool Read(const AnsiString& Path, TFileIdentity& Identity)
    {
        const std::size_t Slash = Path.rfind('/');
        if (Slash == AnsiString::npos || Slash + 1 == Path.size())
            return ReadFileIdentity(Path, Identity);
        if (FFolder.size() != Slash + 1 || Path.compare(0, Slash + 1, FFolder) != 0) {
            if (FFd >= 0)
                close(FFd);
            FFolder.assign(Path, 0, Slash + 1);
            FFd = open(FFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        return FFd >= 0 ? ReadFileIdentityAt(FFd, Path.c_str() + Slash + 1, Identity) : ReadFileIdentity(Path, Identity);
    }

private:
    AnsiString FFolder;
    int FFd = -1;
};

int ScannersFor(int Wanted)
{
    if (Wanted > 0)
        return Wanted;
    const unsigned Cores = std::thread::hardware_concurrency();
    return std::clamp(static_cast<int>(Cores), 1, MaxScanners);
}

} // namespace

struct TVetRun::TState {
    TState() : Wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) { }
    ~TState()
    {
        Pool.reset();
        if (Wake >= 0)
            close(Wake);
    }
    TState(const TState&) = delete;
    TState& operator=(const TState&) = delete;

    // Kills and reaps the scanners; what they had not decided stays not vetted.
    void StopPool()
    {
        if (!Pool)
            return;
        Report.ScannersStarted = Pool->Started();
        for (const std::size_t Index : ToScan) {
            if (Pool->Decided(Index))
                continue;
            // A scanner that died in it may have left its stage there.
            TVetVerdict& Verdict = Report.Verdicts[Index];
            TVetVerdict Fresh;
            Fresh.FileName = std::move(Verdict.FileName);
            Fresh.Path = std::move(Verdict.Path);
            Fresh.Message = CancelledText;
            Verdict = std::move(Fresh);
        }
        Pool.reset();
    }
    TVetReport CancelledReport()
    {
        StopPool();
        Report.Problem = CancelledText;
        Report.Vetted = std::any_of(Report.Verdicts.begin(), Report.Verdicts.end(),
            [](const TVetVerdict& Verdict) { return Verdict.Outcome != TVetOutcome::NotVetted; });
        return std::move(Report);
    }

    static constexpr const char* CancelledText = "vetting was cancelled";

    // Held by whoever uses the pool; Cancel sets Cancelled and wakes the pool's poll first, so
    // a Wait that holds it lets go at once.
    std::mutex Lock;
    std::atomic<bool> Cancelled {false};
    const int Wake; // an eventfd, readable once cancelled; -1 when none could be had
    TVetReport Report;
    bool Caching = false;
    bool Finished = false;
    std::vector<TFileIdentity> Before;
    std::vector<bool> Known;
    std::vector<std::size_t> ToScan;
    std::unique_ptr<TVetCache> Cache;
    std::unique_ptr<TScanPool> Pool;
    TIdentityReader Identities;
};

TVetRun::TVetRun(std::unique_ptr<TState> State) : F(std::move(State)) { }

TVetRun::~TVetRun() = default;

std::unique_ptr<TVetRun> TPluginVetter::Start(const std::vector<AnsiString>& Paths, AnsiString Problem)
{
    auto S = std::make_unique<TVetRun::TState>();
    TVetReport& Report = S->Report;
    Report.Problem = std::move(Problem);
    Report.Verdicts.resize(Paths.size());
    for (std::size_t Index = 0; Index < Paths.size(); ++Index) {
        Report.Verdicts[Index].Path = Paths[Index];
        Report.Verdicts[Index].FileName = ExtractFileName(Paths[Index]);
    }
    const AnsiString Scanner = FOptions.ScannerPath.empty() ? DefaultScanner() : FOptions.ScannerPath;
    const double TimeoutSeconds = static_cast<double>(FOptions.Timeout.count()) / 1000.0;

    S->Caching = FOptions.UseCache && !Paths.empty();
    S->Before.resize(Paths.size());
    S->Known.assign(Paths.size(), false);
    if (S->Caching) {
        S->Cache = std::make_unique<TVetCache>(FOptions.CacheFile.empty() ? TVetCache::DefaultFile() : FOptions.CacheFile,
            Maker(Scanner));
        S->Cache->Load();
    }
    for (std::size_t Index = 0; Index < Paths.size(); ++Index) {
        if (S->Caching) {
            S->Known[Index] = S->Identities.Read(Paths[Index], S->Before[Index]);
            if (S->Known[Index]
                && S->Cache->Find(Paths[Index], S->Before[Index], TimeoutSeconds, Report.Verdicts[Index]))
                continue;
        }
        S->ToScan.push_back(Index);
    }
    if (!S->ToScan.empty()) {
        S->Pool = std::make_unique<TScanPool>(Scanner, FOptions.Timeout, ScannersFor(FOptions.Scanners));
        S->Pool->SetInterrupt(S->Wake);
        S->Pool->Begin(Report.Verdicts, S->ToScan);
        S->Pool->Step(false); // the scanners start now, while the host goes on
    }
    return std::unique_ptr<TVetRun>(new TVetRun(std::move(S)));
}

const TVetVerdict* TVetRun::Wait(const AnsiString& FileName)
{
    const std::lock_guard<std::mutex> Guard(F->Lock);
    if (F->Finished || F->Cancelled)
        return nullptr;
    const TVetVerdict* Verdict = F->Report.Find(FileName);
    if (!Verdict)
        return nullptr;
    if (F->Pool) {
        const auto Index = static_cast<std::size_t>(Verdict - F->Report.Verdicts.data());
        // One look without waiting keeps the scanners fed while the host loads.
        bool Running = F->Pool->Step(false);
        while (Running && !F->Cancelled && !F->Pool->Decided(Index))
            Running = F->Pool->Step(true);
    }
    return F->Cancelled ? nullptr : Verdict;
}

void TVetRun::Cancel()
{
    if (!F->Cancelled.exchange(true) && F->Wake >= 0) {
        const std::uint64_t One = 1;
        [[maybe_unused]] const ssize_t Written = write(F->Wake, &One, sizeof One);
    }
    const std::lock_guard<std::mutex> Guard(F->Lock);
    F->StopPool();
}

TVetReport TVetRun::Finish()
{
    const std::lock_guard<std::mutex> Guard(F->Lock);
    if (F->Finished)
        return {};
    F->Finished = true;
    if (F->Cancelled)
        return F->CancelledReport();
    TVetReport& Report = F->Report;
    if (!F->Pool) {
        Report.Vetted = Report.Problem.empty();
        return std::move(Report);
    }
    while (!F->Cancelled && F->Pool->Step(true)) {
    }
    if (F->Cancelled)
        return F->CancelledReport();
    const TScanPool& Pool = *F->Pool;
    Report.ScannersStarted = Pool.Started();
    Report.Problem = Pool.Problem();
    Report.Vetted = Pool.AnyReady() || F->ToScan.size() < Report.Verdicts.size();
    if (!Pool.AnyReady()) {
        // Not one file was looked at this time; none may pass for vetted.
        for (const std::size_t Index : F->ToScan) {
            Report.Verdicts[Index].Outcome = TVetOutcome::NotVetted;
            Report.Verdicts[Index].Message = Report.Problem;
        }
    }
    F->Pool.reset();
    if (F->Caching) {
        for (const std::size_t Index : F->ToScan) {
            // A file that changed while it was vetted: the verdict may belong to neither state.
            TFileIdentity After;
            const AnsiString& Path = Report.Verdicts[Index].Path;
            if (F->Known[Index] && F->Identities.Read(Path, After) && After == F->Before[Index])
                F->Cache->Store(Path, After, Report.Verdicts[Index]);
        }
        F->Cache->Save();
    }
    return std::move(Report);
}
