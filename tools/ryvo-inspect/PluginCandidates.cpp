/*
 * Turns the targets of the command line into the ordered list of files to inspect, and collects
 * notes about folders that gave nothing. A file target becomes one candidate directly, while a
 * folder is listed by a manager set up for that folder. Each candidate carries three forms of its
 * name: one to show, one to load and a bare one that --skip is matched against. UnmatchedSkipNotes
 * works on the finished list.
 */
#include "PluginCandidates.h"

#include "InspectOptions.h"
#include "PrintableText.h"

#include <RyvoPluginManager.h>

#include <platform/SysUtils.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// How many names OtherFiles spells out before it only counts the rest.
constexpr std::size_t NamedOthers = 5;

// A path that stat cannot read counts as no folder and is then taken as a file.
bool IsFolder(const AnsiString& Path)
{
    struct stat Info{};
    return stat(Path.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode);
}

// What a folder that offered nothing holds instead, so that a wrong extension shows.
AnsiString OtherFiles(const AnsiString& Folder)
{
    // Keeps the first five names but counts them all: with 8 files the text lists five and ends
    // with "and 3 more".
    std::vector<AnsiString> Names;
    std::size_t Count = 0;
    TSearchRec Search;
    for (int Result = FindFirst(Folder + "*", 0, Search); Result == 0; Result = FindNext(Search)) {
        if (Names.size() < NamedOthers)
            Names.push_back(Search.Name);
        ++Count;
    }
    FindClose(Search);
    if (Names.empty())
        return {};
    AnsiString Text = " (files there: ";
    for (std::size_t I = 0; I < Names.size(); ++I)
        Text += (I ? ", " : "") + PrintableText(Names[I]);
    if (Count > Names.size())
        Text += " and " + std::to_string(Count - Names.size()) + " more";
    return Text + ")";
}

} // namespace

TCandidateSearch FindPluginCandidates(const std::vector<AnsiString>& Targets, const AnsiString& Extension)
{
    TCandidateSearch Found;
    // With a single target the bare names cannot be confused; with more, the path tells apart
    // files of the same name in different folders.
    const bool Alone = Targets.size() == 1;
    for (const AnsiString& Target : Targets) {
        if (!IsFolder(Target)) {
            // A bare name would go to the system loader's search; the user means this file.
            const AnsiString Path = Target.find(PathDelim) == AnsiString::npos ? "./" + Target : Target;
            Found.Files.push_back({Target, Path, ExtractFileName(Target)});
            continue;
        }
        // The manager's own walk: its mask, the paths it loads, its order.
        const AnsiString Folder = IncludeTrailingPathDelimiter(Target);
        const AnsiString Mask = "*." + Extension;
        // Files holds the candidates of earlier targets too, so only growth beyond this count
        // shows that this folder offered something.
        const std::size_t Before = Found.Files.size();
        TRyvoPluginManager Walk(nullptr);
        Walk.SetPluginFolder(Folder);
        Walk.SetPluginExtension(Extension);
        int Result = 0;
        for (TPluginFile& File : Walk.GetPluginFiles(&Result))
            Found.Files.push_back({Alone ? File.FileName : File.Path, File.Path, File.FileName});
        // A read error is tested first, so a folder that could not be read is not also noted as
        // having no match. Files listed before the error stay candidates.
        if (Result != 0) {
            Found.Notes.push_back("cannot read " + PrintableText(Target) + ": " + std::strerror(Result));
            Found.AnyUnreadable = true;
        } else if (Found.Files.size() == Before) {
            Found.AnyOfferedNothing = true;
            Found.Notes.push_back("no file in " + PrintableText(Target) + " matches " + PrintableText(Mask)
                                  + OtherFiles(Folder) + ExtensionHint(Extension));
        }
    }
    return Found;
}

std::vector<AnsiString> UnmatchedSkipNotes(const std::set<AnsiString>& Skip, const std::vector<TPluginCandidate>& Files)
{
    // Starts with all names and strikes out those that a file bears; a name borne by several files
    // is simply erased again without effect.
    std::set<AnsiString> Unmatched = Skip;
    for (const TPluginCandidate& File : Files)
        Unmatched.erase(File.FileName);
    std::vector<AnsiString> Notes;
    for (const AnsiString& Name : Unmatched)
        Notes.push_back("--skip " + PrintableText(Name) + " matches no file");
    return Notes;
}
