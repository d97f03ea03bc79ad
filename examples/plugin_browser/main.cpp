// plugin_browser [--load] [FOLDER], installed as ryvo-plugin-browser
// Opens on FOLDER (default: the plugins folder beside the program); --load loads it at once.
#include "BrowserForm.h"
#include "DisplayCheck.h"

#include <cstring>
#include <iostream>
#include <string>

namespace {

constexpr int ExitUsage = 2;

// After "Usage: NAME".
constexpr const char* Usage =
    " [--load] [FOLDER]\n"
    "\n"
    "Shows every file of a plugin folder as TRyvoPluginManager meets it: loaded with the\n"
    "plugin's name and icon, skipped, refused with the manager's message and the loader's\n"
    "reason, or failed with what the plugin threw. Each file is first vetted in a separate\n"
    "process (the window's check box, on by default): one that crashes, ends or freezes that\n"
    "process is shown with its verdict and never loaded into the browser.\n"
    "\n"
    "  FOLDER     the folder to open on (default: the plugins folder beside the program)\n"
    "  --load     load FOLDER at once\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "It needs a display: an X server named by DISPLAY, a Wayland session, or a Qt platform\n"
    "given by QT_QPA_PLATFORM (offscreen runs without any). Exit status 2 for bad usage and\n"
    "when there is no display.\n";

// The name it was started by: the build tree's plugin_browser, or the installed
// ryvo-plugin-browser.
std::string ProgramName(const char* Argv0)
{
    // A null or empty argument falls back to the installed name.
    const std::string Path = Argv0 && *Argv0 ? Argv0 : "ryvo-plugin-browser";
    // For "/usr/bin/x" the last slash is at 8, so the name starts at 9. Without a slash, npos + 1
    // wraps to 0 and the whole string is kept.
    return Path.substr(Path.rfind('/') + 1);
}

} // namespace

int main(int Argc, char** Argv)
{
    // Argc can be 0, in which case Argv[0] holds no name.
    const std::string Name = ProgramName(Argc > 0 ? Argv[0] : nullptr);
    bool LoadNow = false;
    const char* Folder = nullptr;
    bool OptionsEnded = false;
    // Arguments are handled left to right, so --help or --version answers at once unless an
    // earlier argument was already refused.
    for (int Index = 1; Index < Argc; ++Index) {
        const char* Arg = Argv[Index];
        if (!OptionsEnded && (std::strcmp(Arg, "--help") == 0 || std::strcmp(Arg, "-h") == 0)) {
            std::cout << "Usage: " << Name << Usage;
            return 0;
        }
        if (!OptionsEnded && std::strcmp(Arg, "--version") == 0) {
            std::cout << Name << ' ' << RYVO_VERSION << '\n';
            return 0;
        }
        if (!OptionsEnded && std::strcmp(Arg, "--") == 0) {
            // Whatever follows is a folder, even with a leading dash: "-- --load" opens on a
            // folder named "--load".
            OptionsEnded = true;
        } else if (!OptionsEnded && std::strcmp(Arg, "--load") == 0) {
            LoadNow = true;
        } else if (!OptionsEnded && Arg[0] == '-' && Arg[1] != '\0') {
            // A lone "-" does not get here; it is taken as a folder name.
            std::cerr << Name << ": unknown option " << Arg << "\nTry '" << Name << " --help'.\n";
            return ExitUsage;
        } else if (Folder) {
            std::cerr << Name << ": only one FOLDER, please (also " << Arg << ")\nTry '" << Name << " --help'.\n";
            return ExitUsage;
        } else {
            // The pointer itself marks a folder as given, so an empty argument counts as one too.
            Folder = Arg;
        }
    }
    // Checked after the arguments, so help, version and usage errors work without a display, and
    // before Initialize.
    if (const AnsiString Problem = DisplayProblem(); !Problem.empty()) {
        std::cerr << Name << ": " << Problem
                  << "\nA window needs a display; set DISPLAY, or QT_QPA_PLATFORM=offscreen to run without one.\n";
        return ExitUsage;
    }

    try {
        Application->Initialize();
        Application->SetTitle("Plugin Browser");
        // Fills in the global BrowserForm, which the lines below use.
        Application->CreateForm(&BrowserForm);
        // The folder is set before the load click, so that --load acts on it.
        if (Folder)
            BrowserForm->SetFolder(Folder);
        BrowserForm->Show();
        if (LoadNow)
            BrowserForm->LoadButtonClick(BrowserForm->LoadButton);
        Application->Run();
        // The plugins are given back while every library they use is still there; by the
        // platform's own finalisation a plugin's libraries may have been finalised already.
        delete BrowserForm;
        // Leaves no dangling global behind once the form is deleted.
        BrowserForm = nullptr;
    } catch (const Exception& E) {
        // Platform exceptions from startup or from the message loop are shown to the user here.
        Application->ShowException(E);
    }
    return 0;
}
