#pragma once

// Not part of the kit's API: the verdicts of earlier runs, one file of them per user.

#include <PluginVetter.h>

#include <platform/Modules.h>

#include <cstdint>
#include <unordered_map>

// False when the file cannot be looked at; links are followed, as the loader follows them.
bool ReadFileIdentity(const AnsiString& Path, TFileIdentity& Identity);
// The same for Name within the folder open as Folder (a descriptor).
bool ReadFileIdentityAt(int Folder, const char* Name, TFileIdentity& Identity);

// A verdict is reused only for the same path with the same identity, and only when the
// scanner and the libraries it runs are the very files that made it. The file is read once
// and written only when something changed, through a temporary file and a rename; one that
// is damaged or of another format is ignored and written anew.
class TVetCache {
public:
    // Maker: what made the verdicts (the identities of the scanner and its libraries).
    TVetCache(AnsiString File, AnsiString Maker);

    void Load();
    // True with the stored verdict (FromCache set). A NoAnswer is reused only when the wait
    // it stands for was at least TimeoutSeconds.
    bool Find(const AnsiString& Path, const TFileIdentity& Identity, double TimeoutSeconds, TVetVerdict& Verdict) const;
    // NotVetted verdicts and those with very long texts are not kept.
    void Store(const AnsiString& Path, const TFileIdentity& Identity, const TVetVerdict& Verdict);
    // Writes the file when anything changed, keeping the newest entries within the bound.
    // A cache that cannot be written is simply not kept.
    void Save();

    // $XDG_CACHE_HOME/ryvo/plugin-verdicts, else ~/.cache/ryvo/plugin-verdicts; empty when
    // neither can be found.
    static AnsiString DefaultFile();
    // Entries kept at most; the oldest go first.
    static constexpr std::size_t MaxEntries = 5000;

private:
    struct TEntry {
        std::uint64_t Serial = 0; // order of storing: smaller is older
        TFileIdentity Identity;
        TVetVerdict Verdict;
    };
    bool Parse(const std::string& Text);

    AnsiString FFile;
    AnsiString FMaker;
    std::unordered_map<AnsiString, TEntry> FEntries;
    std::uint64_t FLastSerial = 0;
    bool FDirty = false;
};
