#pragma once

#include <platform/System.h>

#include <set>
#include <vector>

// A file to offer the manager.
struct TPluginCandidate {
    AnsiString Shown;    // the file as the report names it
    AnsiString Path;     // what LoadPlugin receives
    AnsiString FileName; // the bare name, as OnStartLoading receives it
};

struct TCandidateSearch {
    std::vector<TPluginCandidate> Files;
    std::vector<AnsiString> Notes; // for standard error: folders that offered nothing, and why
    bool AnyUnreadable = false;    // a folder could not be read
    bool AnyOfferedNothing = false; // a folder was read and no file of it matched
};

// The files that the arguments name, in their order: a FILE as it is, a FOLDER's files by
// the manager's own rules (its mask, "*." and the extension, through the directory search,
// in its order). Every argument exists (the options were checked).
TCandidateSearch FindPluginCandidates(const std::vector<AnsiString>& Targets, const AnsiString& Extension);

// For standard error: each --skip name that no file of Files bears, in name order.
std::vector<AnsiString> UnmatchedSkipNotes(const std::set<AnsiString>& Skip, const std::vector<TPluginCandidate>& Files);
