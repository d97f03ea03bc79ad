/*
 * Turns the command line into a TInspectOptions, or into an exit status with the text for the user
 * already printed. One pass over the arguments fills the options and collects the targets, and a
 * second loop checks that each target exists. The first problem ends the work through UsageError,
 * so Options may be half filled whenever the result is not -1. ExtensionHint shares no state with
 * the parser; it only builds the tail of messages about a refused or fruitless extension.
 */
#include "InspectOptions.h"

#include "PrintableText.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sys/stat.h>

#ifndef RYVO_VERSION
#error "RYVO_VERSION must be set"
#endif

// The defaults and exit statuses told here repeat values held elsewhere: 10 seconds and "so" in
// TInspectOptions, 0 to 3 in the Exit constants. Change both together.
const char* const InspectUsage =
    "Usage: ryvo-inspect [OPTION]... FILE|FOLDER...\n"
    "\n"
    "Loads plugins with TRyvoPluginManager, as a host would, and prints one line per file:\n"
    "each FILE as given, and the files of each FOLDER whose names end in .EXT, in the order\n"
    "the manager walks a folder. A folder's files are named by their bare names when it is\n"
    "the only argument, otherwise as FOLDER/NAME. Each file is loaded in a scanner process\n"
    "of its own (ryvo-plugin-scanner), so a plugin that crashes, ends the process or hangs\n"
    "takes only the scanner down. After the file's name comes\n"
    "  loaded \"NAME\", icon                 registered as NAME; gave an icon of the platform's\n"
    "  loaded \"NAME\", no icon              registered; gave a null icon handle\n"
    "  loaded \"NAME\", unknown icon handle 0xHEX\n"
    "                                      registered; gave a handle that is no icon\n"
    "  skipped                             the file was named with --skip\n"
    "  MESSAGE (REASON)                    the manager's message and the loader's reason\n"
    "  failed: TEXT                        a plugin operation threw\n"
    "  crashed in STAGE (SIGNAL)           the plugin killed the scanner in STAGE\n"
    "  crashed while loading (SIGNAL)      ... inside the system loader\n"
    "  ended the process in STAGE (exit status N)\n"
    "                                      the plugin ended the scanner itself\n"
    "  no answer in STAGE after S s        the plugin gave no answer within --timeout\n"
    "STAGE is RegisterPlugin, GetPluginGlyph, GetPluginName or UnregisterPlugin.\n"
    "\n"
    "Options:\n"
    "  --extension EXT  extension of plugin files in a FOLDER, without the dot (default: so)\n"
    "  --skip FILE      do not load files of this bare name (may be repeated)\n"
    "  --json           one JSON document instead: an array of one object per file, in\n"
    "                   walk order, with the keys file, outcome, name, icon, message,\n"
    "                   reason and verdict\n"
    "  --json-lines     the same objects one per line, each as soon as it is known\n"
    "  --in-process     load every file in this process only, without a scanner: a\n"
    "                   plugin that crashes or hangs takes the inspector with it\n"
    "  --timeout S      seconds a scanner may spend on one file (default: 10; decimals\n"
    "                   allowed)\n"
    "  --no-cache       vet every file anew, neither reading nor keeping the verdicts in\n"
    "                   $XDG_CACHE_HOME/ryvo/plugin-verdicts\n"
    "  --scanner PATH   the scanner program (default: ryvo/ryvo-plugin-scanner in the\n"
    "                   folder of libRyvoPluginManager.so.1); when it cannot start, no\n"
    "                   file is loaded and each is reported not vetted\n"
    "  --verbose        say on standard error which protections the scanners ran under\n"
    "  --version        print the version\n"
    "  --help           show this text\n"
    "\n"
    "Exit status:\n"
    "  0  every file offered loaded or was skipped\n"
    "  1  a file was refused, failed, crashed, ended the process or gave no answer, a\n"
    "     folder could not be read, or a plugin failed to unregister\n"
    "  2  bad usage: an unknown option, an option without its value, a FILE or FOLDER\n"
    "     that does not exist, no argument, or an extension the manager refuses\n"
    "  3  a FOLDER offered no file (none matches *.EXT, or it is empty) and nothing\n"
    "     failed\n"
    "Under --in-process, a plugin that ends the process leaves the status it ended with.\n"
    "See ryvo-inspect(1).\n";

// Ends with its own newline, so callers stream it as it is.
const char* const InspectTryHelp = "Try 'ryvo-inspect --help'.\n";

int UsageError(const AnsiString& Problem)
{
    // The problem often quotes an argument, which may hold newlines or control characters;
    // PrintableText keeps the message on one line.
    std::cerr << "ryvo-inspect: " << PrintableText(Problem) << '\n' << InspectTryHelp;
    return ExitUsage;
}

namespace {

// Digits with at most one dot among them, more than 0 and at most a day: what a person
// types for seconds. Other forms strtod takes (inf, nan, 1e3, 0x10) are refused.
bool ParseSeconds(const AnsiString& Text, std::chrono::milliseconds& Timeout)
{
    // The characters are checked before strtod sees them, so it cannot stop halfway through the
    // text. "5." and ".5" pass; a lone "." has no digit and is refused, as is "1.2.3".
    if (Text.empty() || Text.size() > 20 || Text.find_first_not_of("0123456789.") != AnsiString::npos
        || std::count(Text.begin(), Text.end(), '.') > 1 || Text == ".")
        return false;
    const double Seconds = std::strtod(Text.c_str(), nullptr);
    // Rounded to whole milliseconds before the lower bound is tested: 0.5 gives 500, while 0.0004
    // gives 0.4, rounds to 0 and is refused like a plain 0.
    const double Milliseconds = std::round(Seconds * 1000.0);
    // 86400 itself is still accepted, which makes 86400000 the largest count that reaches the cast
    // below.
    if (Milliseconds < 1 || Seconds > 86400)
        return false;
    // Written only on success, so a refused text leaves the caller's value as it was.
    Timeout = std::chrono::milliseconds(static_cast<long long>(Milliseconds));
    return true;
}

} // namespace

// Arguments take effect from left to right: for a repeated --timeout, --scanner, --extension or
// output format the last one wins, while targets and --skip names add up. --help and --version
// return at once, so arguments after them are not looked at, but a bad one before them is reported
// first.
int ParseInspectOptions(int Argc, char** Argv, TInspectOptions& Options)
{
    // Set by "--"; from then on each argument is a target, even one that starts with a dash.
    bool OptionsEnded = false;
    for (int Index = 1; Index < Argc; ++Index) {
        const AnsiString Arg = Argv[Index];
        // Matches the bare name or the name followed by "=". Comparing one character beyond the
        // name keeps longer words out: for "--skip" the first 7 characters must be "--skip=", so
        // "--skipper" falls through to the unknown options.
        auto Is = [&](const char* Name) {
            return Arg == Name || Arg.compare(0, std::strlen(Name) + 1, AnsiString(Name) + "=") == 0;
        };
        // --name=VALUE or --name VALUE.
        auto Value = [&](const char* Name, AnsiString& Into) {
            const AnsiString Prefix = AnsiString(Name) + "=";
            // "--name=" with nothing after it counts as a value, the empty one; options that
            // cannot use an empty value must test for it themselves.
            if (Arg.compare(0, Prefix.size(), Prefix) == 0) {
                Into = Arg.substr(Prefix.size());
                return true;
            }
            // The separate form takes the next argument whatever it looks like, a leading dash
            // included. Moving Index on here keeps the loop from reading the value again as an
            // argument of its own.
            if (Index + 1 >= Argc)
                return false;
            Into = Argv[++Index];
            return true;
        };
        // The size test comes before Arg[0] is read and also sends a lone "-" and the empty
        // argument this way; the empty one is then refused, the "-" is taken as a path.
        if (OptionsEnded || Arg.size() < 2 || Arg[0] != '-') {
            if (Arg.empty())
                return UsageError("an empty FILE or FOLDER argument");
            Options.Targets.push_back(Arg);
        } else if (Arg == "--") {
            OptionsEnded = true;
        } else if (Arg == "--help" || Arg == "-h") {
            std::cout << InspectUsage;
            // ExitLoaded is 0, and main stops on any status from 0 up, so nothing is inspected
            // after the help text.
            return ExitLoaded;
        } else if (Arg == "--version") {
            std::cout << "ryvo-inspect " RYVO_VERSION "\n";
            return ExitLoaded;
        } else if (Arg == "--json") {
            Options.Format = TReportFormat::Json;
        } else if (Arg == "--json-lines") {
            Options.Format = TReportFormat::JsonLines;
        } else if (Arg == "--in-process") {
            Options.InProcess = true;
        } else if (Arg == "--verbose") {
            Options.Verbose = true;
        } else if (Arg == "--no-cache") {
            Options.UseCache = false;
        } else if (Is("--timeout")) {
            AnsiString Seconds;
            if (!Value("--timeout", Seconds))
                return UsageError("--timeout needs a number of seconds");
            if (!ParseSeconds(Seconds, Options.Timeout))
                return UsageError("--timeout takes seconds above 0 and at most 86400, such as 10 or 0.5, not \""
                                  + Seconds + "\"");
        } else if (Is("--scanner")) {
            // An empty path is refused here because an empty ScannerPath already means the default
            // scanner.
            if (!Value("--scanner", Options.ScannerPath) || Options.ScannerPath.empty())
                return UsageError("--scanner needs a program");
        } else if (Is("--extension")) {
            // The value is not judged here, not even an empty one: Inspect hands it to the
            // manager, whose refusal becomes the usage error.
            if (!Value("--extension", Options.Extension))
                return UsageError("--extension needs a value");
        } else if (Is("--skip")) {
            AnsiString File;
            if (!Value("--skip", File))
                return UsageError("--skip needs a file name");
            // Compared later with bare file names as a whole, so a value with a folder in it, such
            // as "plugins/a.so", matches nothing and is only noted.
            Options.Skip.insert(File);
        } else {
            return UsageError("unknown option " + Arg);
        }
    }
    if (Options.Targets.empty())
        return UsageError("no FILE or FOLDER given");
    // Every argument is checked before any plugin is loaded.
    for (const AnsiString& Target : Options.Targets) {
        // stat follows symbolic links, so a link whose target is gone is refused like a missing
        // file. The first target that fails ends the check.
        struct stat Info{};
        if (stat(Target.c_str(), &Info) != 0)
            return UsageError(Target + ": " + std::strerror(errno));
    }
    // Not a possible exit status, which is how main tells "go on" from "stop with this status".
    return -1;
}

AnsiString ExtensionHint(const AnsiString& Extension)
{
    // The empty test guards the look at the first character.
    if (Extension.empty() || Extension[0] != '.')
        return {};
    AnsiString Hint = "; the dot is not part of --extension";
    // For "." alone nothing would be left to suggest, so the hint stops after its first half;
    // ".so" leads to "try --extension so".
    if (Extension.size() > 1)
        Hint += ": try --extension " + PrintableText(Extension.substr(1));
    return Hint;
}
