// kit_vet_host FOLDER: the host recipe of docs/vetting.md, as written there. Vets FOLDER's
// plugins in scanner processes, lets the manager load only those that vetted clean, and
// prints what became of each file.
#include <PluginVetter.h>
#include <RyvoPluginManager.h>
#include <platform/Dialogs.h>

#include <iostream>
#include <memory>

int main(int Argc, char** Argv)
{
    if (Argc != 2)
        return 2;
    TConsolePresenter Console;
    SetDialogPresenter(&Console);

    TRyvoPluginManager Manager(nullptr);
    Manager.SetPluginFolder(Argv[1]);
    Manager.SetPluginExtension("so");

    TPluginVetter Vetter;
    const std::unique_ptr<TVetRun> Run = Vetter.StartFolder(Manager.GetPluginFolder(), Manager.GetPluginExtension());
    Manager.SetOnFileChecked([&Run](TObject*, const AnsiString& FileName, const TFileIdentity& Identity, bool& AllowLoad) {
        const TVetVerdict* Verdict = nullptr;
        AllowLoad = Run->Admit(FileName, Identity, &Verdict);
        if (!AllowLoad)
            std::cout << FileName << ": " << (Verdict ? DescribeVerdict(*Verdict) : "not vetted") << '\n';
    });
    Manager.SetOnFinishedLoading([](TObject*, AnsiString Name, HICON) { std::cout << "loaded " << Name << '\n'; });
    Manager.LoadPlugins();
    const TVetReport Report = Run->Finish();
    if (!Report.Problem.empty())
        std::cerr << "vetting: " << Report.Problem << '\n';

    std::cout << (Report.ScannersStarted > 0 ? "scanned\n" : "from the cache\n");
    SetDialogPresenter(nullptr);
    return 0;
}
