// kit_host FOLDER: loads FOLDER's plugins and prints "NAME WIDTHxHEIGHT" per plugin, then
// the names the manager lists, then drops the first plugin.
#include <RyvoPluginManager.h>
#include <platform/Dialogs.h>
#include <platform/Icons.h>

#include <iostream>

namespace {

// Declared outside the manager's block in main because the manager's event holds its address and
// calls Finished on it during loading.
struct TReport {
    int Failures = 0;
    void Finished(TObject*, AnsiString Name, HICON Glyph)
    {
        int Width = 0;
        int Height = 0;
        if (GetIconSize(Glyph, &Width, &Height))
            std::cout << Name << ' ' << Width << 'x' << Height << '\n';
        else
            std::cout << Name << " no icon\n";
    }
};

} // namespace

int main(int Argc, char** Argv)
{
    if (Argc != 2)
        return 2;
    TConsolePresenter Console;
    // Declared after Console, so it is destroyed first and puts the previous presenter back while
    // Console still exists.
    TDialogPresenterScope Presenting(&Console);
    TReport Report;
    int Count = 0;
    {
        // The inner block ends the manager's life before the last line is printed.
        TRyvoPluginManager Manager(nullptr);
        Manager.SetPluginExtension("so");
        Manager.SetPluginFolder(Argv[1]);
        Manager.SetOnFinishedLoading(TFinishedLoadingEvent(&Report, &TReport::Finished));
        Manager.LoadPlugins();
        TStringList Names;
        Manager.GetLoadedPlugins(&Names);
        for (int Index = 0; Index < Names.Count(); ++Index)
            std::cout << "listed " << Names.Get(Index) << '\n';
        Manager.UnLoadPlugin(0);
        // Read after the unload and kept outside the block, because the manager is gone when it is
        // printed.
        Count = Manager.GetPluginCount();
    }
    std::cout << "left " << Count << '\n';
    return 0;
}
