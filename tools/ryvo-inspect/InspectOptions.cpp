#include "InspectOptions.h"

#include "PrintableText.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sys/stat.h>

#ifndef RYVO_VERSION
#error "RYVO_VERSION must be set"
#endif

const char* const InspectUsage =
    "Usage: ryvo-inspect [OPTION]... FILE|FOLDER...\n"
    "\n"
    "Loads plugins with TRyvoPluginManager, as a host would, and prints one line per file:\n"
    "each FILE as given, and the files of each FOLDER whose names end in .EXT, in the order\n"
    "the manager walks a folder. A folder's files are named by their bare names when it is\n"
    "the only argument, otherwise as FOLDER/NAME. After the file's name comes\n"
    "  loaded \"NAME\", icon                 registered as NAME; gave an icon of the platform's\n"
    "  loaded \"NAME\", no icon              registered; gave a null icon handle\n"
    "  loaded \"NAME\", unknown icon handle 0xHEX\n"
    "                                      registered; gave a handle that is no icon\n"
    "  skipped                             the file was named with --skip\n"
    "  MESSAGE (REASON)                    the manager's message and the loader's reason\n"
    "  failed: TEXT                        a plugin operation threw\n"
    "\n"
    "Options:\n"
    "  --extension EXT  extension of plugin files in a FOLDER, without the dot (default: so)\n"
    "  --skip FILE      do not load files of this bare name (may be repeated)\n"
    "  --json           one JSON object per line instead, with the keys file, outcome,\n"
    "                   name, icon, message, reason and verdict\n"
    "  --version        print the version\n"
    "  --help           show this text\n"
    "\n"
    "Exit status: 0 when every file loaded or was skipped, 1 when any was refused or\n"
    "failed, 2 for bad usage.\n"
    "See ryvo-inspect(1).\n";

namespace {

int UsageError(const AnsiString& Problem)
{
    std::cerr << "ryvo-inspect: " << PrintableText(Problem) << "\n\n" << InspectUsage;
    return ExitUsage;
}

} // namespace

int ParseInspectOptions(int Argc, char** Argv, TInspectOptions& Options)
{
    bool OptionsEnded = false;
    for (int Index = 1; Index < Argc; ++Index) {
        const AnsiString Arg = Argv[Index];
        auto Is = [&](const char* Name) {
            return Arg == Name || Arg.compare(0, std::strlen(Name) + 1, AnsiString(Name) + "=") == 0;
        };
        // --name=VALUE or --name VALUE.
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
        if (OptionsEnded || Arg.size() < 2 || Arg[0] != '-') {
            if (Arg.empty())
                return UsageError("an empty FILE or FOLDER argument");
            Options.Targets.push_back(Arg);
        } else if (Arg == "--") {
            OptionsEnded = true;
        } else if (Arg == "--help" || Arg == "-h") {
            std::cout << InspectUsage;
            return ExitLoaded;
        } else if (Arg == "--version") {
            std::cout << "ryvo-inspect " RYVO_VERSION "\n";
            return ExitLoaded;
        } else if (Arg == "--json") {
            Options.Format = TReportFormat::Json;
        } else if (Is("--extension")) {
            if (!Value("--extension", Options.Extension))
                return UsageError("--extension needs a value");
        } else if (Is("--skip")) {
            AnsiString File;
            if (!Value("--skip", File))
                return UsageError("--skip needs a file name");
            Options.Skip.insert(File);
        } else {
            return UsageError("unknown option " + Arg);
        }
    }
    if (Options.Targets.empty())
        return UsageError("no FILE or FOLDER given");
    // Every argument is checked before any plugin is loaded.
    for (const AnsiString& Target : Options.Targets) {
        struct stat Info{};
        if (stat(Target.c_str(), &Info) != 0)
            return UsageError(Target + ": " + std::strerror(errno));
    }
    return -1;
}

AnsiString ExtensionHint(const AnsiString& Extension)
{
    if (Extension.empty() || Extension[0] != '.')
        return {};
    AnsiString Hint = "; the dot is not part of --extension";
    if (Extension.size() > 1)
        Hint += ": try --extension " + PrintableText(Extension.substr(1));
    return Hint;
}
