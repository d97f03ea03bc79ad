#pragma once

#include <formlib/Tirrelm.h>
#include <platform/Forms.h>
#include <platform/Modules.h>

#include <memory>

struct TMainFrameMenu;

// The host's MDI frame: opens the form library's children and dialog, and can unload it.
class TMainFrame : public TForm {
public:
    explicit TMainFrame(TComponent* Owner);
    ~TMainFrame() override;

    static const TClassInfo& ClassInfo();
    const TClassInfo& ClassType() const override { return ClassInfo(); }

    void NewChild();
    void ShowDialog();
    void UnloadLibrary();
    bool LibraryLoaded() const noexcept { return FLibrary != nullptr; }
    // Whether Window > Cascade, Tile and Close are on offer (only while a child is open).
    bool ChildCommandsEnabled() const;

    // The menus are the frame's own widgets, which the platform has no class for.
    void Loaded() override;

private:
    friend struct TMainFrameMenu;
    // Loads the library from the program's folder unless it is loaded; false (after telling
    // the user why) when the library or one of its exports is missing.
    bool LoadFormLibrary();
    void ActiveChildChanged();

    HMODULE FLibrary = nullptr;
    Tirrelm::TShowMDIChildForm FShowMDIChildForm = nullptr;
    Tirrelm::TShowMyForm FShowMyForm = nullptr;
    std::unique_ptr<TMainFrameMenu> FMenu;
};

extern TMainFrame* MainFrame;
