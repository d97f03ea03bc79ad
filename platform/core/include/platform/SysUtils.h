#pragma once

#include <platform/System.h>

#include <cstddef>
#include <cstdint>
#include <memory>

// File attributes as the directory search reports and filters them.
enum : int {
    faReadOnly = 0x01,  // the owner's write permission bit is clear (mode bits, as root sees them too)
    faHidden = 0x02,    // name starts with "."
    faSysFile = 0x04,   // anything that is not a regular file or directory after following links
    faVolumeID = 0x08,  // never reported here
    faDirectory = 0x10,
    faArchive = 0x20,   // every regular file
    faSymLink = 0x40,   // the name itself is a symbolic link
    faAnyFile = 0x3F,
};

struct TSearchState;

struct RYVO_API TSearchRec {
    TSearchRec();
    ~TSearchRec();
    TSearchRec(const TSearchRec&) = delete;
    TSearchRec& operator=(const TSearchRec&) = delete;

    // Size, Time and faReadOnly need a stat of every entry, so they are filled only when the
    // search attribute holds faReadOnly or faArchive (faAnyFile does); otherwise they stay 0.
    AnsiString Name;          // bare file name
    std::int64_t Size = 0;    // of the link's target for a symbolic link
    std::int64_t Time = 0;    // modification time, seconds since the epoch
    int Attr = 0;
    std::unique_ptr<TSearchState> State;
};

// Starts a search of one folder for names matching the last path element of Path
// ("*" any run of bytes, "?" one character, case-sensitive; a mask ending in "." also takes
// names without any ".", so "RE*." finds "README" and "RE.", except "*." alone, which finds
// only names ending in "." such as "a."). Attr selects what
// besides ordinary files is reported (faHidden, faSysFile, faDirectory); attribute set 0
// reports ordinary files only: regular files after following links, read-only ones
// included. Entries come in byte order of their names. Returns 0 when an entry was
// found, otherwise a non-zero code: the errno of a folder that cannot be read (nothing is
// raised), ENOENT when nothing (more) matches. FindClose may be called any number of times.
RYVO_API int FindFirst(const AnsiString& Path, int Attr, TSearchRec& F);
RYVO_API int FindNext(TSearchRec& F);
RYVO_API void FindClose(TSearchRec& F);
// The searched folder, open until FindClose, for opening entries relative to it; -1 when no
// search runs.
RYVO_API int FindFolder(const TSearchRec& F) noexcept;
// How many entries FindNext has yet to report.
RYVO_API std::size_t FindRemaining(const TSearchRec& F) noexcept;
// Name of the entry Ahead places after the one last reported (0: that one itself), null past
// the last. The text stays valid and unchanged until FindClose, so other threads may read it.
RYVO_API const char* FindAhead(const TSearchRec& F, std::size_t Ahead) noexcept;

inline constexpr char PathDelim = '/';

// Folder part of a path including its trailing delimiter ("" when there is none).
RYVO_API AnsiString ExtractFilePath(const AnsiString& FileName);
RYVO_API AnsiString ExtractFileName(const AnsiString& FileName);
RYVO_API AnsiString IncludeTrailingPathDelimiter(const AnsiString& S);
// Last character of a text; '\0' for an empty text.
RYVO_API char LastChar(const AnsiString& S) noexcept;
// Full path of the running program (from /proc/self/exe).
RYVO_API AnsiString ProgramFileName();
