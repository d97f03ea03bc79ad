#include "RyvoPluginManager.h"

#include "PluginVetter.h"

#include <platform/Dialogs.h>
#include <platform/Forms.h>
#include <platform/ModuleLookAhead.h>
#include <platform/Modules.h>
#include <platform/SysUtils.h>

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include <cerrno>

#include <fcntl.h>

namespace {

// A plugin object brings no C++ type information the host may rely on (one written in C
// has none at all), so the sanitizer's dynamic type check must not look behind its table.
#define RYVO_CALLS_PLUGIN __attribute__((no_sanitize("vptr")))

RYVO_CALLS_PLUGIN HICON CallGetPluginGlyph(TPluginObject* Plugin)
{
    return Plugin->GetPluginGlyph();
}

RYVO_CALLS_PLUGIN AnsiString CallGetPluginName(TPluginObject* Plugin)
{
    const char* Name = Plugin->GetPluginName();
    return Name ? AnsiString(Name) : AnsiString();
}

RYVO_CALLS_PLUGIN void CallUnregisterPlugin(TPluginObject* Plugin)
{
    Plugin->UnregisterPlugin();
}

// Keeps the search closed on every way out, also when an event handler throws.
class TSearchScope {
public:
    explicit TSearchScope(TSearchRec& Search) : FSearch(Search) { }
    ~TSearchScope() { FindClose(FSearch); }
    TSearchScope(const TSearchScope&) = delete;
    TSearchScope& operator=(const TSearchScope&) = delete;

private:
    TSearchRec& FSearch;
};

// What a failed UnregisterPlugin tells the user: the exception's own text, or, where it has
// none the host can read, which plugin failed.
AnsiString FailureText(const std::exception_ptr& Failure, const AnsiString& PluginName)
{
    const AnsiString Plugin = PluginName.empty() ? AnsiString("a plugin without a name")
                                                 : "plugin \"" + PluginName + "\"";
    try {
        std::rethrow_exception(Failure);
    } catch (const std::exception& E) {
        if (*E.what())
            return E.what();
        return "UnregisterPlugin of " + Plugin + " failed without a message";
    } catch (...) {
        return "UnregisterPlugin of " + Plugin + " failed with an exception of a type the host does not know";
    }
}

// A destructor cannot hand a failure to its caller; the user still learns of every one, in one
// of the platform's error boxes, without going through an application object that may itself
// be half destroyed at this point.
void ShowLostFailures(const std::vector<AnsiString>& Failures) noexcept
{
    try {
        TMessageBox Box;
        Box.Kind = TMessageKind::Error;
        Box.Caption = ApplicationTitle();
        for (const AnsiString& Failure : Failures)
            Box.Text += (Box.Text.empty() ? "" : "\n") + Failure;
        DialogPresenter().Present(Box);
    } catch (...) {
    }
}

} // namespace

TRyvoPluginManager::TRyvoPluginManager(TComponent* Owner)
    : TComponent(Owner)
    , FPlugins(new TList)
    , FApplication(Application)
{
}

TRyvoPluginManager::~TRyvoPluginManager()
{
    FAlive.reset();
    // Every plugin gets its one UnregisterPlugin, also when an earlier one failed.
    std::vector<AnsiString> Failures;
    for (int Index = 0; Index < FPlugins->Count(); ++Index) {
        auto* Plugin = static_cast<TPluginObject*>(FPlugins->Get(Index));
        if (!Plugin)
            continue;
        try {
            CallUnregisterPlugin(Plugin);
        } catch (...) {
            // The object is given back: its name is the one it gave at registration.
            try {
                Failures.push_back(FailureText(std::current_exception(), FNames[static_cast<std::size_t>(Index)]));
            } catch (...) {
            }
        }
    }
    delete FPlugins;
    if (!Failures.empty())
        ShowLostFailures(Failures);
}

const TClassInfo& TRyvoPluginManager::ClassInfo()
{
    using T = TRyvoPluginManager;
    // The order members are listed in; a form description's writers run in the order the
    // description writes them.
    static const TClassInfo Info = TClassInfo::Of<T, TComponent>("TRyvoPluginManager")
        .Property("PluginExtension", &T::GetPluginExtension, &T::SetPluginExtension)
        .Event("OnFinishedLoading", &T::FOnFinishedLoading)
        .Property("Version", &T::GetPluginManagerVersion, &T::SetPluginManagerVersion)
        .Property("PluginFolder", &T::GetPluginFolder, &T::SetPluginFolder)
        .Event("OnStartLoading", &T::FOnStartLoading);
    return Info;
}

const TClassInfo& TRyvoPluginManager::ClassType() const
{
    return ClassInfo();
}

void TRyvoPluginManager::SetPluginExtension(AnsiString Value)
{
    if (Value == FPluginExtension)
        return;
    if (Value.size() >= 1 && Value.size() <= 3)
        FPluginExtension = std::move(Value);
    else
        ShowMessage("Error! FileExtension needs to be 1 to 3 characters");
}

AnsiString TRyvoPluginManager::GetPluginExtension() const
{
    return FPluginExtension;
}

TPluginObject* TRyvoPluginManager::GetPlugins(int Index)
{
    return static_cast<TPluginObject*>(FPlugins->Get(Index));
}

AnsiString TRyvoPluginManager::GetPluginFolder() const
{
    return FPluginFolder;
}

void TRyvoPluginManager::SetPluginFolder(AnsiString Value)
{
    if (Value != FPluginFolder)
        FPluginFolder = std::move(Value);
}

void TRyvoPluginManager::FireStartLoadEvent(AnsiString FileName, bool& AllowLoad)
{
    AllowLoad = true;
    if (FOnStartLoading)
        FOnStartLoading(this, std::move(FileName), AllowLoad);
}

void TRyvoPluginManager::FireFinishedLoadEvent(AnsiString FileName, void* PluginGlyph)
{
    if (FOnFinishedLoading)
        FOnFinishedLoading(this, std::move(FileName), static_cast<HICON>(PluginGlyph));
}

AnsiString TRyvoPluginManager::GetSearchFolder() const
{
    // The fields, not the virtual getters: a derived getter changes the property only.
    AnsiString Folder = !FPluginFolder.empty()
        ? FPluginFolder
        : ExtractFilePath(FApplication ? FApplication->ExeName() : ProgramFileName());
    if (LastChar(Folder) != PathDelim)
        Folder += PathDelim;
    return Folder;
}

void TRyvoPluginManager::LoadPlugins()
{
    const AnsiString Folder = GetSearchFolder();
    const AnsiString Mask = Folder + "*." + FPluginExtension;

    TSearchRec Search;
    TSearchScope Scope(Search);
    int Result = FindFirst(Mask, 0, Search);
    if (Result != 0)
        return;
    // Files are opened relative to the open folder, without a path lookup each; an extension
    // holding a "/" makes the search read another folder than the one the paths name.
    const int Dir = FPluginExtension.find(PathDelim) == AnsiString::npos ? FindFolder(Search) : -1;
    // Declared after Scope: its threads are joined on every way out before the folder closes.
    std::unique_ptr<TModuleLookAhead> Ahead;
    if (Dir >= 0 && TModuleLookAhead::Wanted(Dir, Search.Name.c_str(), FindRemaining(Search) + 1)) {
        std::vector<const char*> Names;
        Names.reserve(FindRemaining(Search) + 1);
        for (std::size_t K = 0; const char* Name = FindAhead(Search, K); ++K)
            Names.push_back(Name);
        Ahead = std::make_unique<TModuleLookAhead>(Dir, Folder, std::move(Names));
    }
    // One path buffer and one verdict for the whole walk: no allocation between two loads.
    AnsiString Path;
    Path.reserve(Folder.size() + 256);
    TModuleCheck Check;
    // A handler or a box may free the manager (through its owner): the walk then ends at once.
    const std::weak_ptr<int> Alive = FAlive;
    for (std::size_t Index = 0; Result == 0; Result = FindNext(Search), ++Index) {
        bool AllowLoad = true;
        FireStartLoadEvent(Search.Name, AllowLoad);
        if (Alive.expired())
            return;
        if (!AllowLoad)
            continue;
        Path.assign(Folder).append(Search.Name);
        TModuleCheck* Verdict = &Check;
        if (Ahead) {
            Ahead->Finish(); // no thread may run during a load
            // Checked before its handler ran: it must still be that file, or it is checked again.
            TModuleCheck* Early = Ahead->Verdict(Index);
            if (Early && ReopenCheckedAt(Dir, Search.Name.c_str(), *Early))
                Verdict = Early;
            else
                CheckModuleFileAt(Dir, Search.Name.c_str(), Folder, Check);
        } else if (Dir >= 0) {
            CheckModuleFileAt(Dir, Search.Name.c_str(), Folder, Check);
        } else {
            CheckModuleFileAt(AT_FDCWD, Path.c_str(), {}, Check);
        }
        if (FOnFileChecked) {
            bool Allow = true;
            FOnFileChecked(this, Search.Name, Verdict->Identity, Allow);
            if (Alive.expired())
                return;
            if (!Allow) {
                Verdict->Release();
                continue;
            }
        }
        // Loaded from the descriptor the check holds, then let go.
        LoadPluginFrom(Path, Verdict);
        Verdict->Release();
        if (Alive.expired())
            return;
    }
}

std::vector<TPluginFile> TRyvoPluginManager::GetPluginFiles(int* Error, bool* Links) const
{
    const AnsiString Folder = GetSearchFolder();
    std::vector<TPluginFile> Files;
    TSearchRec Search;
    TSearchScope Scope(Search);
    // Folders and other things are found too, when asked for links, and passed over here.
    const int Others = Links ? faDirectory | faSysFile : 0;
    if (Links)
        *Links = false;
    int Result = FindFirst(Folder + "*." + FPluginExtension, Others, Search);
    for (; Result == 0; Result = FindNext(Search)) {
        if (Links && (Search.Attr & faSymLink))
            *Links = true;
        if (Search.Attr & Others)
            continue;
        if (Files.empty())
            Files.reserve(FindRemaining(Search) + 1);
        Files.push_back({Search.Name, Folder + Search.Name});
    }
    if (Error)
        *Error = Result == ENOENT ? 0 : Result;
    return Files;
}

void TRyvoPluginManager::LoadPlugin(AnsiString PluginName)
{
    if (!FOnFileChecked || PluginName.find(PathDelim) == AnsiString::npos) {
        LoadPluginFrom(PluginName, nullptr);
        return;
    }
    // A host that holds files against what it knows of them sees this file too, checked as
    // the walk checks it; what it let through is the file loaded.
    TModuleCheck Check;
    CheckModuleFileAt(AT_FDCWD, PluginName.c_str(), {}, Check);
    bool Allow = true;
    const std::weak_ptr<int> Alive = FAlive;
    FOnFileChecked(this, ExtractFileName(PluginName), Check.Identity, Allow);
    if (Alive.expired() || !Allow)
        return;
    LoadPluginFrom(PluginName, &Check);
}

void TRyvoPluginManager::LoadPluginFrom(const AnsiString& PluginName, const TModuleCheck* Checked)
{
    // Each box and the event are the last thing done: a handler may free the manager in them.
    if (PluginName.empty()) {
        ShowMessage("Error! Need a Plugin Name to load");
        return;
    }
    // A bare name goes to the system loader's own search rules.
    Entering(TVetStage::Loading);
    HMODULE Module = Checked ? LoadCheckedLibrary(PluginName, *Checked) : LoadLibrary(PluginName);
    if (!Module) {
        ShowMessage("Couldn't find the Plugin!", LastModuleError());
        return;
    }
    // From here on the module stays loaded, whatever follows.
    Entering(TVetStage::LookingUp);
    void* Entry = GetProcAddress(Module, "RegisterPlugin");
    if (!Entry) {
        ShowMessage("Couldn't find RegisterPlugin function in plugin", LastModuleError());
        return;
    }
    auto Register = reinterpret_cast<TRegisterPluginFunc>(Entry);
    Entering(TVetStage::Registering);
    TPluginObject* Plugin = Register(FApplication ? FApplication->Handle() : nullptr);
    if (!Plugin) {
        ShowMessage("Couldn't register the plugin! Error!");
        return;
    }
    // Appended first: a plugin whose glyph or name fails stays registered and is unregistered later.
    FPlugins->Add(Plugin);
    FNames.emplace_back();
    Entering(TVetStage::Glyph);
    HICON Glyph = CallGetPluginGlyph(Plugin);
    Entering(TVetStage::Name);
    AnsiString Name = CallGetPluginName(Plugin);
    FNames.back() = Name;
    FireFinishedLoadEvent(std::move(Name), Glyph);
}

void TRyvoPluginManager::UnLoadPlugin(int Index)
{
    TPluginObject* Plugin = GetPlugins(Index);
    if (Plugin) {
        Entering(TVetStage::Unloading);
        try {
            CallUnregisterPlugin(Plugin);
        } catch (...) {
            // The object was given back all the same; keeping it would unregister it twice.
            DeleteEntry(Index);
            throw;
        }
    }
    DeleteEntry(Index);
}

void TRyvoPluginManager::DeleteEntry(int Index)
{
    FPlugins->Delete(Index); // raises the list's index error before anything changes
    FNames.erase(FNames.begin() + Index);
}

int TRyvoPluginManager::GetPluginCount() const
{
    return FPlugins->Count();
}

void TRyvoPluginManager::GetLoadedPlugins(TStrings* List)
{
    List->Clear();
    for (int Index = 0; Index < FPlugins->Count(); ++Index)
        List->Add(CallGetPluginName(static_cast<TPluginObject*>(FPlugins->Get(Index))));
}

void TRyvoPluginManager::SetPluginManagerVersion(AnsiString Value)
{
    if (Value != FVersion)
        FVersion = std::move(Value);
}

AnsiString TRyvoPluginManager::GetPluginManagerVersion() const
{
    return FVersion;
}

void RyvoPluginManager::Register()
{
    RegisterComponents("RyvoBook", {&TRyvoPluginManager::ClassInfo()});
}
