// ryvo-inspect FOLDER [--extension EXT] [--skip FILE]...
//
// One line per file, in the order the manager walks the folder:
//   greeter.so: loaded "Greeter", icon
//   notes.so: skipped
//   broken.so: Couldn't find the Plugin! (<the loader's reason>)
//   odd.so: failed: <what a plugin operation threw>
// Exit status: 0 when every offered file loaded, 1 when any failed, 2 for bad usage.
// Control characters in names and reasons are written as \n, \t, \r or \xNN, so a line
// stays a line; each line is written out at once, so a plugin that ends the process
// leaves every line before it in place, and its own file is the first one not listed.
//
// No display is needed and no application is initialised, so the window handle that
// RegisterPlugin receives is null here, as the application object has no window yet.
#include <RyvoPluginManager.h>

#include <platform/Dialogs.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int ExitLoaded = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

constexpr const char* Usage =
    "Usage: ryvo-inspect FOLDER [--extension EXT] [--skip FILE]...\n"
    "\n"
    "Loads the plugins in FOLDER with TRyvoPluginManager, as a host would, and prints one\n"
    "line per file in the order the folder is walked: the file name, then\n"
    "  loaded \"NAME\", icon | no icon    the plugin registered under that name\n"
    "  skipped                          the file was named with --skip\n"
    "  MESSAGE (REASON)                 the manager's message and the loader's reason\n"
    "  failed: TEXT                     a plugin operation threw\n"
    "\n"
    "Options:\n"
    "  --extension EXT  extension of plugin files, without the dot (default: so)\n"
    "  --skip FILE      do not load FILE (a bare file name; may be repeated)\n"
    "  --help           show this text\n"
    "\n"
    "Exit status: 0 when every offered file loaded, 1 when any failed, 2 for bad usage.\n";

// One output line's text: control characters spelled out.
std::string Printable(const AnsiString& Text)
{
    static constexpr char Hex[] = "0123456789abcdef";
    std::string Out;
    Out.reserve(Text.size());
    for (const char C : Text) {
        const auto Byte = static_cast<unsigned char>(C);
        if (Byte >= 0x20 && Byte != 0x7f) {
            Out += C;
            continue;
        }
        switch (Byte) {
        case '\n': Out += "\\n"; break;
        case '\t': Out += "\\t"; break;
        case '\r': Out += "\\r"; break;
        default: Out += "\\x"; Out += Hex[Byte >> 4]; Out += Hex[Byte & 15];
        }
    }
    return Out;
}

struct TOptions {
    AnsiString Folder;
    AnsiString Extension = "so";
    std::set<AnsiString> Skip;
};

// Reports each file's outcome as it happens. The manager's boxes come here too, while the
// file they concern is the one being loaded, so every line lands in walk order.
class TInspector : public TDialogPresenter {
public:
    explicit TInspector(const TOptions& Options) : FOptions(Options) { }

    void Present(const TMessageBox& Box) override
    {
        AnsiString Line = Box.Text;
        if (!Box.Details.empty())
            Line += " (" + Box.Details + ")";
        if (FWalking && !FCurrent.empty())
            Report(Line, false);
        else
            Outside.push_back(Line);
    }

    void StartLoading(TObject*, AnsiString FileName, bool& AllowLoad)
    {
        // A walk that starts again after a plugin threw passes over what is reported.
        if (FDone.count(FileName)) {
            AllowLoad = false;
            FCurrent.clear();
            return;
        }
        FCurrent = FileName;
        if (FOptions.Skip.count(FileName)) {
            AllowLoad = false;
            std::cout << Printable(FileName) << ": skipped" << std::endl;
            FDone.insert(FileName);
            FCurrent.clear();
        }
    }

    void FinishedLoading(TObject*, AnsiString Name, HICON Glyph)
    {
        Report("loaded \"" + Name + "\", " + (Glyph ? "icon" : "no icon"), true);
    }

    // Runs the walk to its end. A plugin operation that throws ends the manager's walk;
    // that file is reported and the walk starts again past it, so no later file goes unseen.
    void Walk(TRyvoPluginManager& Manager)
    {
        FWalking = true;
        for (;;) {
            FCurrent.clear();
            try {
                Manager.LoadPlugins();
                break;
            } catch (const std::exception& E) {
                if (!Fail(AnsiString("failed: ") + E.what()))
                    break;
            } catch (...) {
                if (!Fail("failed: an exception that is not a std::exception"))
                    break;
            }
        }
        FCurrent.clear();
        FWalking = false;
    }

    bool AnyFailed() const noexcept { return FAnyFailed; }
    void MarkFailed() noexcept { FAnyFailed = true; }

    // Boxes shown while no file was being loaded (an extension refused, a failure while
    // the manager gave its plugins back).
    std::vector<AnsiString> Outside;

private:
    void Report(const AnsiString& Outcome, bool Loaded)
    {
        std::cout << Printable(FCurrent) << ": " << Printable(Outcome) << std::endl;
        FDone.insert(FCurrent);
        if (!Loaded)
            FAnyFailed = true;
    }

    // False when the failure belongs to no file not yet reported, so that walking again
    // could only repeat it.
    bool Fail(const AnsiString& Outcome)
    {
        if (FCurrent.empty() || FDone.count(FCurrent)) {
            Outside.push_back(Outcome);
            FAnyFailed = true;
            return false;
        }
        Report(Outcome, false);
        return true;
    }

    const TOptions& FOptions;
    AnsiString FCurrent;
    std::set<AnsiString> FDone;
    bool FWalking = false;
    bool FAnyFailed = false;
};

int UsageError(const AnsiString& Problem)
{
    std::cerr << "ryvo-inspect: " << Problem << "\n\n" << Usage;
    return ExitUsage;
}

// Returns -1 when the options are good, else the exit status.
int ParseOptions(int Argc, char** Argv, TOptions& Options)
{
    bool HaveFolder = false;
    bool OptionsEnded = false;
    for (int Index = 1; Index < Argc; ++Index) {
        const AnsiString Arg = Argv[Index];
        auto Value = [&](const char* Name, AnsiString& Into) {
            const AnsiString Prefix = AnsiString(Name) + "=";
            if (Arg.compare(0, Prefix.size(), Prefix) == 0) {
                Into = Arg.substr(Prefix.size());
                return true;
            }
            if (Index + 1 >= Argc)
                return false;
            Into = Argv[++Index];
            return true;
        };
        auto Is = [&](const char* Name) {
            return Arg == Name || Arg.compare(0, std::strlen(Name) + 1, AnsiString(Name) + "=") == 0;
        };
        if (!OptionsEnded && (Arg == "--help" || Arg == "-h")) {
            std::cout << Usage;
            return ExitLoaded;
        }
        if (!OptionsEnded && Arg == "--") {
            OptionsEnded = true;
        } else if (!OptionsEnded && Is("--extension")) {
            if (!Value("--extension", Options.Extension))
                return UsageError("--extension needs a value");
        } else if (!OptionsEnded && Is("--skip")) {
            AnsiString File;
            if (!Value("--skip", File))
                return UsageError("--skip needs a file name");
            Options.Skip.insert(File);
        } else if (!OptionsEnded && Arg.size() > 1 && Arg[0] == '-') {
            return UsageError("unknown option " + Arg);
        } else if (HaveFolder) {
            return UsageError("only one FOLDER, please (also " + Arg + ")");
        } else {
            Options.Folder = Arg;
            HaveFolder = true;
        }
    }
    if (!HaveFolder || Options.Folder.empty())
        return UsageError("no FOLDER given");
    struct stat Info{};
    if (stat(Options.Folder.c_str(), &Info) != 0 || !S_ISDIR(Info.st_mode))
        return UsageError(Options.Folder + ": not a folder");
    return -1;
}

int Inspect(const TOptions& Options)
{
    TInspector Inspector(Options);
    TDialogPresenterScope Presenting(&Inspector);
    int Status = ExitLoaded;
    {
        TRyvoPluginManager Manager(nullptr);
        // Starting from the default makes every other text go through the manager's own
        // check, the empty one included.
        Manager.SetPluginExtension("so");
        Manager.SetPluginExtension(Options.Extension);
        if (!Inspector.Outside.empty()) {
            for (const AnsiString& Line : Inspector.Outside)
                std::cerr << "ryvo-inspect: " << Line << '\n';
            return ExitUsage;
        }
        Manager.SetPluginFolder(Options.Folder);
        Manager.SetOnStartLoading(TStartLoadingEvent(&Inspector, &TInspector::StartLoading));
        Manager.SetOnFinishedLoading(TFinishedLoadingEvent(&Inspector, &TInspector::FinishedLoading));
        Inspector.Walk(Manager);
        std::cout.flush();
    }
    // The manager is gone: whatever it showed while giving its plugins back is here now.
    for (const AnsiString& Line : Inspector.Outside) {
        std::cerr << "ryvo-inspect: " << Line << '\n';
        Inspector.MarkFailed();
    }
    if (Inspector.AnyFailed())
        Status = ExitFailed;
    return Status;
}

} // namespace

int main(int Argc, char** Argv)
{
    TOptions Options;
    if (int Status = ParseOptions(Argc, Argv, Options); Status >= 0)
        return Status;
    try {
        return Inspect(Options);
    } catch (const std::exception& E) {
        std::cout.flush();
        std::cerr << "ryvo-inspect: " << E.what() << '\n';
        return ExitFailed;
    }
}
