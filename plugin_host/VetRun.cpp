#include "PluginVetter.h"

#include <ScanPool.h>
#include <ScanProtocol.h>
#include <ScannerStarter.h>
#include <VetCache.h>

#include <platform/Modules.h>
#include <platform/SysUtils.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

namespace {

// The file of the loaded object that holds Address. By its segments, not by dladdr, which
// also looks for the nearest symbol through the object's whole symbol table.
AnsiString ThisLibrary(const void* Address)
{
    struct TSearch {
        std::uintptr_t Address;
        const char* Name = nullptr;
    } Search{reinterpret_cast<std::uintptr_t>(Address)};
    dl_iterate_phdr(
        [](dl_phdr_info* Info, std::size_t, void* Data) {
            auto* Wanted = static_cast<TSearch*>(Data);
            for (ElfW(Half) I = 0; I < Info->dlpi_phnum; ++I) {
                const ElfW(Phdr)& Segment = Info->dlpi_phdr[I];
                const std::uintptr_t Start = Info->dlpi_addr + Segment.p_vaddr;
                if (Segment.p_type == PT_LOAD && Wanted->Address - Start < Segment.p_memsz) {
                    Wanted->Name = Info->dlpi_name;
                    return 1;
                }
            }
            return 0;
        },
        &Search);
    if (Search.Name && *Search.Name)
        return Search.Name;
    return ProgramFileName();
}

// A loaded library keeps its name while it stays loaded, and these two stay as long as this code.
const AnsiString& ManagerLibrary()
{
    static const AnsiString Library = ThisLibrary(reinterpret_cast<const void*>(&DescribeVerdict));
    return Library;
}

const AnsiString& PlatformLibrary()
{
    static const AnsiString Library = ThisLibrary(reinterpret_cast<const void*>(&CheckModuleFile));
    return Library;
}

// The kit's private folder below the library's, where the kit installs it; else beside the
// library, where a kit laid out before that keeps it.
AnsiString DefaultScanner(const AnsiString& Library)
{
    const AnsiString Folder = ExtractFilePath(Library);
    const AnsiString Private = Folder + "ryvo/ryvo-plugin-scanner";
    return access(Private.c_str(), F_OK) == 0 ? Private : Folder + "ryvo-plugin-scanner";
}

// By identity alone: hosts that name the same files by other paths share their verdicts.
void PutIdentity(AnsiString& Out, const AnsiString& Path)
{
    TFileIdentity Identity;
    if (!ReadFileIdentityAt(AT_FDCWD, Path.c_str(), Identity)) {
        Out += "missing;";
        return;
    }
    Out += Format("%llu %llu %lld %lld %lld;", static_cast<unsigned long long>(Identity.Device),
        static_cast<unsigned long long>(Identity.Inode), static_cast<long long>(Identity.Size),
        static_cast<long long>(Identity.Modified), static_cast<long long>(Identity.Changed));
}

// The scanner, the module it loads for plugins that need the application, and the two
// libraries whose code makes the verdicts: a new build of any of them may judge a file otherwise.
AnsiString Maker(const AnsiString& Scanner, const AnsiString& Library)
{
    AnsiString Text;
    PutIdentity(Text, Scanner);
    PutIdentity(Text, ExtractFilePath(Scanner) + ScanProtocol::ApplicationModuleFile);
    PutIdentity(Text, Library);
    PutIdentity(Text, PlatformLibrary());
    return Text;
}

// The manager's walk of its folder. With a cache, a walk stored there is taken instead while
// the folder has not changed since: its times are those read before that walk, and any name
// added, removed or renamed in it since changes them. A walk is stored only when the folder's
// times are a while older than the walk, so that a change within the same tick of the
// folder's clock cannot go unseen.
std::vector<TPluginFile> WalkFolder(const TRyvoPluginManager& Walk, TVetCache* Cache)
{
    const AnsiString Folder = Walk.GetSearchFolder();
    const AnsiString Extension = Walk.GetPluginExtension();
    // An extension that names a folder of its own makes the walk read that folder.
    TFileIdentity Identity;
    if (!Cache || Extension.find(PathDelim) != AnsiString::npos || !ReadFileIdentityAt(AT_FDCWD, Folder.c_str(), Identity))
        return Walk.GetPluginFiles();
    std::vector<TPluginFile> Files;
    if (Cache->FindWalk(Folder, Extension, Identity, Files))
        return Files;
    timespec Now {};
    clock_gettime(CLOCK_REALTIME, &Now);
    constexpr std::int64_t Settled = 2'000'000'000; // ns
    const std::int64_t Before = static_cast<std::int64_t>(Now.tv_sec) * 1'000'000'000 + Now.tv_nsec - Settled;
    bool Links = false;
    Files = Walk.GetPluginFiles(nullptr, &Links);
    if (!Links && Identity.Modified < Before && Identity.Changed < Before)
        Cache->StoreWalk(Folder, Extension, Identity, Files);
    return Files;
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
        Report.ScannersStarted += Pool->Started();
        Report.Protections = Pool->Protections();
        for (const std::size_t Index : ToScan) {
            if (Pool->Decided(Index))
                continue;
            // A scanner that died in it may have left its stage there.
            ForgetVerdict(Index, CancelledText);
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
    void ForgetVerdict(std::size_t Index, const AnsiString& Why)
    {
        TVetVerdict& Verdict = Report.Verdicts[Index];
        TVetVerdict Fresh;
        Fresh.FileName = std::move(Verdict.FileName);
        Fresh.Path = std::move(Verdict.Path);
        Fresh.Message = Why;
        Verdict = std::move(Fresh);
    }

    // The verdict for FileName once the scanners gave it, without holding it against the file.
    TVetVerdict* WaitFor(const AnsiString& FileName)
    {
        const TVetVerdict* Found = Report.Find(FileName);
        if (!Found)
            return nullptr;
        const auto Index = static_cast<std::size_t>(Found - Report.Verdicts.data());
        if (Pool) {
            // One look without waiting keeps the scanners fed while the host loads.
            bool Running = Pool->Step(false);
            while (Running && !Cancelled && !Pool->Decided(Index))
                Running = Pool->Step(true);
        }
        return Cancelled ? nullptr : &Report.Verdicts[Index];
    }

    // Vets Verdicts[Index] again in a scanner of its own, waiting for it.
    void Revet(std::size_t Index)
    {
        Revetted[Index] = true;
        Provisional[Index] = false;
        ForgetVerdict(Index, {});
        TScanPool Again(Scanner, Sandbox, Timeout, 1);
        Again.SetInterrupt(Wake);
        Again.Begin(Report.Verdicts, {Index});
        while (!Cancelled && Again.Step(true)) {
        }
        Report.ScannersStarted += Again.Started();
        if (Cancelled)
            ForgetVerdict(Index, CancelledText);
        else if (!Again.Problem().empty() && Report.Problem.empty())
            Report.Problem = Again.Problem();
    }

    // Holds the verdict against the file's identity now; a verdict about another file is
    // replaced by a fresh one, once. True when the verdict is about that file.
    bool Confirm(std::size_t Index, const TFileIdentity& Identity)
    {
        TVetVerdict& Verdict = Report.Verdicts[Index];
        if (Identity.Known() && Verdict.Identity == Identity) {
            Provisional[Index] = false;
            return true;
        }
        // A fresh verdict that is not clean was not about a file that could be loaded anyway.
        if (!Provisional[Index] && !Verdict.Clean())
            return false;
        if (!Revetted[Index]) {
            Revet(Index);
            if (Identity.Known() && Verdict.Identity == Identity)
                return true;
        }
        if (Verdict.Clean())
            ForgetVerdict(Index, ReplacedText);
        return false;
    }

    static constexpr const char* CancelledText = "vetting was cancelled";
    static constexpr const char* ReplacedText = "replaced after it was vetted";

    // Held by whoever uses the pool; Cancel sets Cancelled and wakes the pool's poll first, so
    // a Wait that holds it lets go at once.
    std::mutex Lock;
    std::atomic<bool> Cancelled {false};
    const int Wake; // an eventfd, readable once cancelled; -1 when none could be had
    TVetReport Report;
    AnsiString Scanner;
    std::chrono::milliseconds Timeout {0};
    TScannerSandbox Sandbox;
    bool Finished = false;
    // Taken from the cache by path, not yet held against the file's identity.
    std::vector<bool> Provisional;
    std::vector<bool> Revetted;
    std::vector<std::size_t> ToScan;
    std::unique_ptr<TVetCache> Cache;
    std::unique_ptr<TScanPool> Pool;
};

TVetRun::TVetRun(std::unique_ptr<TState> State) : F(std::move(State)) { }

TVetRun::~TVetRun() = default;

std::unique_ptr<TVetRun> TPluginVetter::Start(std::vector<TPluginFile> Files, AnsiString Problem, const TRyvoPluginManager* Walk)
{
    auto S = std::make_unique<TVetRun::TState>();
    TVetReport& Report = S->Report;
    Report.Problem = std::move(Problem);
    const AnsiString Library = ManagerLibrary();
    S->Scanner = FOptions.ScannerPath.empty() ? DefaultScanner(Library) : FOptions.ScannerPath;
    S->Timeout = FOptions.Timeout;
    S->Sandbox = TScannerSandbox::From(FOptions);
    const double TimeoutSeconds = static_cast<double>(FOptions.Timeout.count()) / 1000.0;

    if (FOptions.UseCache && (Walk || !Files.empty())) {
        S->Cache = std::make_unique<TVetCache>(FOptions.CacheFile.empty() ? TVetCache::DefaultFile() : FOptions.CacheFile,
            Maker(S->Scanner, Library) + S->Sandbox.Key());
        S->Cache->Load();
        Report.CacheProblem = S->Cache->Problem();
    }
    if (Walk) {
        Files = WalkFolder(*Walk, S->Cache.get());
        // A folder with nothing to vet leaves the cache as it is, unread.
        if (Files.empty()) {
            S->Cache.reset();
            Report.CacheProblem.clear();
        }
    }
    const std::size_t Count = Files.size();
    Report.Verdicts.resize(Count);
    for (std::size_t Index = 0; Index < Count; ++Index) {
        Report.Verdicts[Index].Path = std::move(Files[Index].Path);
        Report.Verdicts[Index].FileName = std::move(Files[Index].FileName);
    }
    S->Provisional.assign(Count, false);
    S->Revetted.assign(Count, false);
    // By path only: whether the file is still the one a cached verdict is about is told by
    // the identity the host's own check reads (Admit), or by one status read (Wait).
    for (std::size_t Index = 0; Index < Count; ++Index) {
        if (S->Cache && S->Cache->Find(TimeoutSeconds, Report.Verdicts[Index]))
            S->Provisional[Index] = true;
        else
            S->ToScan.push_back(Index);
    }
    if (!S->ToScan.empty()) {
        S->Pool = std::make_unique<TScanPool>(S->Scanner, S->Sandbox, FOptions.Timeout,
            FOptions.Scanners);
        S->Pool->SetInterrupt(S->Wake);
        if (FEarly)
            S->Pool->Adopt(std::move(FEarly));
        S->Pool->Begin(Report.Verdicts, S->ToScan);
        S->Pool->Step(false); // the scanners start now, while the host goes on
    }
    return std::unique_ptr<TVetRun>(new TVetRun(std::move(S)));
}

void TPluginVetter::StartEarly()
{
    const AnsiString Scanner = FOptions.ScannerPath.empty() ? DefaultScanner(ManagerLibrary()) : FOptions.ScannerPath;
    FEarly = std::make_shared<TScannerStarter>(
        Scanner, TScannerSandbox::From(FOptions), FOptions.Scanners > 0 ? FOptions.Scanners : TScanPool::DefaultScanners());
}

const TVetVerdict* TVetRun::Wait(const AnsiString& FileName)
{
    const std::lock_guard<std::mutex> Guard(F->Lock);
    if (F->Finished || F->Cancelled)
        return nullptr;
    TVetVerdict* Verdict = F->WaitFor(FileName);
    if (!Verdict)
        return nullptr;
    const auto Index = static_cast<std::size_t>(Verdict - F->Report.Verdicts.data());
    if (F->Provisional[Index]) {
        TFileIdentity Now;
        ReadFileIdentityAt(AT_FDCWD, Verdict->Path.c_str(), Now);
        F->Confirm(Index, Now);
    }
    return F->Cancelled ? nullptr : Verdict;
}

bool TVetRun::Admit(const AnsiString& FileName, const TFileIdentity& Identity, const TVetVerdict** Verdict)
{
    if (Verdict)
        *Verdict = nullptr;
    const std::lock_guard<std::mutex> Guard(F->Lock);
    if (F->Finished || F->Cancelled)
        return false;
    TVetVerdict* Found = F->WaitFor(FileName);
    if (!Found)
        return false;
    const bool Same = F->Confirm(static_cast<std::size_t>(Found - F->Report.Verdicts.data()), Identity);
    if (F->Cancelled)
        return false;
    if (Verdict)
        *Verdict = Found;
    return Same && Found->Clean();
}

void TVetRun::OnFileChecked(TObject*, const AnsiString& FileName, const TFileIdentity& Identity, bool& AllowLoad)
{
    AllowLoad = Admit(FileName, Identity);
}

AnsiString TVetRun::CacheProblem() const
{
    const std::lock_guard<std::mutex> Guard(F->Lock);
    return F->Report.CacheProblem;
}

TFileCheckedEvent TVetRun::Veto()
{
    return TFileCheckedEvent(this, &TVetRun::OnFileChecked);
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
    bool AnyReady = true;
    if (F->Pool) {
        while (!F->Cancelled && F->Pool->Step(true)) {
        }
        if (F->Cancelled)
            return F->CancelledReport();
        const TScanPool& Pool = *F->Pool;
        Report.ScannersStarted += Pool.Started();
        Report.Protections = Pool.Protections();
        if (Report.Problem.empty())
            Report.Problem = Pool.Problem();
        AnyReady = Pool.AnyReady();
        if (!AnyReady) {
            // Not one file was looked at this time; none may pass for vetted.
            for (const std::size_t Index : F->ToScan) {
                Report.Verdicts[Index].Outcome = TVetOutcome::NotVetted;
                Report.Verdicts[Index].Message = Report.Problem;
            }
        }
        F->Pool.reset();
    }
    // Cached verdicts no host held against its file are held against it now.
    for (std::size_t Index = 0; Index < Report.Verdicts.size() && AnyReady; ++Index) {
        if (!F->Provisional[Index])
            continue;
        TFileIdentity Now;
        ReadFileIdentityAt(AT_FDCWD, Report.Verdicts[Index].Path.c_str(), Now);
        F->Confirm(Index, Now);
        if (F->Cancelled)
            return F->CancelledReport();
    }
    Report.Vetted = F->ToScan.empty() ? Report.Problem.empty() : AnyReady || F->ToScan.size() < Report.Verdicts.size();
    if (F->Cache) {
        for (std::size_t Index = 0; Index < Report.Verdicts.size(); ++Index) {
            const TVetVerdict& Verdict = Report.Verdicts[Index];
            if (Verdict.FromCache || Verdict.Outcome == TVetOutcome::NotVetted)
                continue;
            if (Verdict.Identity.Known()) {
                F->Cache->Store(Verdict.Path, Verdict);
                continue;
            }
            // The scanner died before it could say which file it had: the file as it is now is
            // blamed. That can only keep a file from loading, never let one load.
            TVetVerdict Blamed = Verdict;
            if (Verdict.Outcome != TVetOutcome::Loaded && ReadFileIdentityAt(AT_FDCWD, Verdict.Path.c_str(), Blamed.Identity))
                F->Cache->Store(Verdict.Path, Blamed);
        }
        F->Cache->Save();
    }
    return std::move(Report);
}
