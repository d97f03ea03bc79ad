#pragma once

#include "RyvoPlugin.h"

#include <platform/Classes.h>
#include <platform/TypInfo.h>

#include <memory>
#include <vector>

class TApplication;
struct TModuleCheck;
struct TFileIdentity;
enum class TVetStage; // PluginVetter.h

// FileName is the bare name found in the folder; clear AllowLoad to skip that file.
using TStartLoadingEvent = TClosure<void(TObject* Sender, AnsiString FileName, bool& AllowLoad)>;
// FileName is the text the plugin's GetPluginName returned, not the file's name.
using TFinishedLoadingEvent = TClosure<void(TObject* Sender, AnsiString FileName, HICON PluginGlyph)>;
// FileName is the bare name; Identity is what the manager's file check read from the file it
// opened, just before the file is loaded (all zero when it could not be opened). Clear
// AllowLoad to skip the file.
using TFileCheckedEvent
    = TClosure<void(TObject* Sender, const AnsiString& FileName, const TFileIdentity& Identity, bool& AllowLoad)>;

// One file LoadPlugins would offer.
struct TPluginFile {
    AnsiString FileName; // the bare name, as OnStartLoading receives it
    AnsiString Path;     // what LoadPlugins loads: GetSearchFolder() plus FileName
};

// Finds plugin modules in one folder, loads the accepted ones and keeps their plugin
// objects in load order. Every error a user can cause is shown in a message box and the
// operation returns normally; failures inside plugins and event handlers reach the caller.
class RYVO_API TRyvoPluginManager : public TComponent {
public:
    explicit TRyvoPluginManager(TComponent* Owner);
    // Calls every remaining plugin's UnregisterPlugin, in load order.
    ~TRyvoPluginManager() override;

    static const TClassInfo& ClassInfo();
    const TClassInfo& ClassType() const override;

    // Slot order matters to derived classes: these follow the inherited virtuals, as listed.
    virtual void SetPluginExtension(AnsiString Value);
    virtual AnsiString GetPluginExtension() const;
    virtual TPluginObject* GetPlugins(int Index);
    virtual AnsiString GetPluginFolder() const;
    virtual void SetPluginFolder(AnsiString Value);
    virtual void FireStartLoadEvent(AnsiString FileName, bool& AllowLoad);
    virtual void FireFinishedLoadEvent(AnsiString FileName, void* PluginGlyph);

    void LoadPlugins();
    // The folder LoadPlugins walks, ending in the path delimiter: PluginFolder, else the
    // folder of the application's program. Each candidate's path is this plus its bare name.
    AnsiString GetSearchFolder() const;
    // The files LoadPlugins would offer now, in its order, by its folder and mask rules; no
    // event runs and nothing is loaded or opened. Error, when given, is set to 0, or to the
    // directory search's code for a folder it could not read. Links, when given, is set to
    // whether a name the mask takes is a symbolic link, offered or not: what such a walk
    // offers can change while the folder itself does not.
    std::vector<TPluginFile> GetPluginFiles(int* Error = nullptr, bool* Links = nullptr) const;
    void LoadPlugin(AnsiString PluginName);
    void UnLoadPlugin(int Index);
    int GetPluginCount() const;
    void GetLoadedPlugins(TStrings* List);

    void SetPluginManagerVersion(AnsiString Value);
    AnsiString GetPluginManagerVersion() const;

    const TStartLoadingEvent& GetOnStartLoading() const noexcept { return FOnStartLoading; }
    void SetOnStartLoading(TStartLoadingEvent Value) { FOnStartLoading = std::move(Value); }
    const TFinishedLoadingEvent& GetOnFinishedLoading() const noexcept { return FOnFinishedLoading; }
    void SetOnFinishedLoading(TFinishedLoadingEvent Value) { FOnFinishedLoading = std::move(Value); }
    // Not published: a host assigns it in code. Runs in LoadPlugins for each file that
    // OnStartLoading let through, and in LoadPlugin for a name holding a path, after the
    // file's check and right before its load, so that a host can hold the file's identity
    // against what it knows of it (TVetRun::Admit). Unset, LoadPlugin does what it always did.
    const TFileCheckedEvent& GetOnFileChecked() const noexcept { return FOnFileChecked; }
    void SetOnFileChecked(TFileCheckedEvent Value) { FOnFileChecked = std::move(Value); }

    // Told of each stage of LoadPlugin and UnLoadPlugin just before it begins (loading,
    // looking up RegisterPlugin, RegisterPlugin, GetPluginGlyph, GetPluginName,
    // UnregisterPlugin), for a caller that must know where a plugin failed: the plugin
    // scanner. What it throws reaches the caller of LoadPlugin or UnLoadPlugin. Not a
    // property and not stored; unset, the manager does exactly what it does without it.
    void SetStageObserver(TClosure<void(TVetStage Stage)> Observer) { FStageObserver = std::move(Observer); }

private:
    // Checked: the file check already made, or null to make it now.
    void LoadPluginFrom(const AnsiString& PluginName, const TModuleCheck* Checked);
    void DeleteEntry(int Index);
    void Entering(TVetStage Stage) const
    {
        if (FStageObserver)
            FStageObserver(Stage);
    }

    AnsiString FPluginExtension;
    TList* FPlugins = nullptr;
    // Beside FPlugins, entry for entry: the name each plugin gave when it was registered, for
    // a failure at teardown, when the object may no longer be asked.
    std::vector<AnsiString> FNames;
    AnsiString FPluginFolder;
    TApplication* FApplication = nullptr;
    AnsiString FVersion;
    TStartLoadingEvent FOnStartLoading;
    TFinishedLoadingEvent FOnFinishedLoading;
    TFileCheckedEvent FOnFileChecked;
    // Cleared first thing in the destructor: a walk that ran an event or a box learns through
    // it whether a handler freed the manager meanwhile.
    std::shared_ptr<int> FAlive = std::make_shared<int>(0);
    TClosure<void(TVetStage Stage)> FStageObserver;
};

namespace RyvoPluginManager {
// Puts TRyvoPluginManager on the designer's palette page "RyvoBook". Only a design
// environment installs the registration hook; elsewhere this raises EComponentError.
RYVO_API void Register();
} // namespace RyvoPluginManager
