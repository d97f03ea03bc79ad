#include "PluginVetter.h"

#include "RyvoPluginManager.h"

#include <ScanPool.h>
#include <ScannerProcess.h>
#include <VetCache.h>

#include <platform/Forms.h>
#include <platform/Modules.h>
#include <platform/SysUtils.h>

#include <algorithm>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Beyond this, on the machines measured, starting more scanners (each maps the whole toolkit
// anew) costs more than they save.
constexpr int MaxScanners = 8;

// Offers every file the manager's walk would offer, in its order, and lets none load: the
// manager's own folder, mask and order rules, with nothing loaded.
class TWalkRecorder : public TRyvoPluginManager {
public:
    TWalkRecorder() : TRyvoPluginManager(nullptr) { }
    void FireStartLoadEvent(AnsiString FileName, bool& AllowLoad) override
    {
        Names.push_back(std::move(FileName));
        AllowLoad = false;
    }
    std::vector<AnsiString> Names;
};

AnsiString ThisLibrary(const void* Address)
{
    Dl_info Info {};
    if (dladdr(Address, &Info) && Info.dli_fname && *Info.dli_fname)
        return Info.dli_fname;
    return ProgramFileName();
}

AnsiString DefaultScanner()
{
    return ExtractFilePath(ThisLibrary(reinterpret_cast<const void*>(&VetStageName))) + "ryvo-plugin-scanner";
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
    PutIdentity(Text, ThisLibrary(reinterpret_cast<const void*>(&VetStageName)));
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

AnsiString Seconds(double Value)
{
    return Format("%g s", Value);
}

AnsiString At(TVetStage Stage)
{
    // "in RegisterPlugin", but "while loading".
    if (Stage == TVetStage::Loading || Stage == TVetStage::LookingUp)
        return AnsiString("while ") + VetStageName(Stage);
    return AnsiString("in ") + VetStageName(Stage);
}

} // namespace

const char* VetStageName(TVetStage Stage)
{
    switch (Stage) {
    case TVetStage::Loading: return "loading";
    case TVetStage::LookingUp: return "looking up RegisterPlugin";
    case TVetStage::Registering: return "RegisterPlugin";
    case TVetStage::Glyph: return "GetPluginGlyph";
    case TVetStage::Name: return "GetPluginName";
    case TVetStage::Unloading: return "UnregisterPlugin";
    }
    return "an unknown stage";
}

AnsiString DescribeVerdict(const TVetVerdict& Verdict)
{
    switch (Verdict.Outcome) {
    case TVetOutcome::Loaded: {
        const char* Icon = Verdict.Icon == TVetIcon::Icon ? "icon"
            : Verdict.Icon == TVetIcon::None              ? "no icon"
                                                          : "icon the platform did not make";
        return "loaded \"" + Verdict.Name + "\", " + Icon;
    }
    case TVetOutcome::Refused:
        return Verdict.Reason.empty() ? Verdict.Message : Verdict.Message + " (" + Verdict.Reason + ")";
    case TVetOutcome::Failed:
        return "failed: " + Verdict.Message;
    case TVetOutcome::Crashed:
        return "crashed " + At(Verdict.Stage) + " (" + SignalName(Verdict.Signal) + ")";
    case TVetOutcome::Exited:
        return "ended the process " + At(Verdict.Stage)
            + (Verdict.ExitStatus < 0 ? AnsiString(" (status unknown)")
                                      : " (exit status " + std::to_string(Verdict.ExitStatus) + ")");
    case TVetOutcome::NoAnswer:
        return "no answer " + At(Verdict.Stage) + " after " + Seconds(Verdict.WaitedSeconds);
    case TVetOutcome::NotVetted:
        return "not vetted: " + (Verdict.Message.empty() ? AnsiString("no scanner looked at it") : Verdict.Message);
    }
    return "an unknown verdict";
}

const TVetVerdict* TVetReport::Find(const AnsiString& FileName) const
{
    // A host asks in walk order: the one after the last found is nearly always the one.
    if (FNextFind < Verdicts.size() && Verdicts[FNextFind].FileName == FileName)
        return &Verdicts[FNextFind++];
    for (std::size_t Index = 0; Index < Verdicts.size(); ++Index) {
        if (Verdicts[Index].FileName == FileName) {
            FNextFind = Index + 1;
            return &Verdicts[Index];
        }
    }
    return nullptr;
}

TPluginVetter::TPluginVetter(TVetOptions Options) : FOptions(std::move(Options)) { }

TVetReport TPluginVetter::VetFolder(const AnsiString& Folder, const AnsiString& Extension)
{
    if (Extension.size() > 3) {
        TVetReport Report;
        Report.Problem = "Error! FileExtension needs to be 1 to 3 characters";
        return Report;
    }
    TWalkRecorder Walk;
    Walk.SetPluginFolder(Folder);
    Walk.SetPluginExtension(Extension);
    Walk.LoadPlugins();
    // The folder as the manager joins it to each name.
    AnsiString Base = !Folder.empty() ? Folder : ExtractFilePath(Application ? Application->ExeName() : ProgramFileName());
    if (LastChar(Base) != PathDelim)
        Base += PathDelim;
    std::vector<AnsiString> Paths;
    Paths.reserve(Walk.Names.size());
    for (const AnsiString& Name : Walk.Names)
        Paths.push_back(Base + Name);
    return VetFiles(Paths);
}

TVetReport TPluginVetter::VetFiles(const std::vector<AnsiString>& Paths)
{
    TVetReport Report;
    Report.Verdicts.resize(Paths.size());
    for (std::size_t Index = 0; Index < Paths.size(); ++Index) {
        Report.Verdicts[Index].Path = Paths[Index];
        Report.Verdicts[Index].FileName = ExtractFileName(Paths[Index]);
    }
    const AnsiString Scanner = FOptions.ScannerPath.empty() ? DefaultScanner() : FOptions.ScannerPath;
    const double TimeoutSeconds = static_cast<double>(FOptions.Timeout.count()) / 1000.0;

    std::vector<TFileIdentity> Before(Paths.size());
    std::vector<bool> Known(Paths.size(), false);
    const bool Caching = FOptions.UseCache;
    TVetCache Cache(!Caching ? AnsiString() : FOptions.CacheFile.empty() ? TVetCache::DefaultFile() : FOptions.CacheFile,
        Caching ? Maker(Scanner) : AnsiString());
    if (Caching)
        Cache.Load();
    std::vector<std::size_t> ToScan;
    TIdentityReader Identities;
    for (std::size_t Index = 0; Index < Paths.size(); ++Index) {
        if (Caching) {
            Known[Index] = Identities.Read(Paths[Index], Before[Index]);
            if (Known[Index] && Cache.Find(Paths[Index], Before[Index], TimeoutSeconds, Report.Verdicts[Index]))
                continue;
        }
        ToScan.push_back(Index);
    }
    if (ToScan.empty()) {
        Report.Vetted = true;
        return Report;
    }

    TScanPool Pool(Scanner, FOptions.Timeout, ScannersFor(FOptions.Scanners));
    Pool.Run(Report.Verdicts, ToScan);
    Report.ScannersStarted = Pool.Started();
    Report.Problem = Pool.Problem();
    Report.Vetted = Pool.AnyReady() || ToScan.size() < Paths.size();
    if (!Pool.AnyReady()) {
        // Not one file was looked at this time; none may pass for vetted.
        for (const std::size_t Index : ToScan) {
            Report.Verdicts[Index].Outcome = TVetOutcome::NotVetted;
            Report.Verdicts[Index].Message = Report.Problem;
        }
    }
    if (!Caching)
        return Report;
    for (const std::size_t Index : ToScan) {
        // A file that changed while it was vetted: the verdict may belong to neither state.
        TFileIdentity After;
        if (Known[Index] && Identities.Read(Paths[Index], After) && After == Before[Index])
            Cache.Store(Paths[Index], After, Report.Verdicts[Index]);
    }
    Cache.Save();
    return Report;
}
