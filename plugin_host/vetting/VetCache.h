#pragma once

// Not part of the kit's API: the verdicts of earlier runs, one file of them per user.

#include <PluginVetter.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A verdict is reused only for the same path, made by the same maker (the scanner and the
// libraries it runs, as the very files that made it), and the caller holds its identity
// against the file's. The file and its folder are trusted only when they belong to the user
// and no one else may write them; anything else in the file's place (a link, a fifo, a
// folder) is refused without being read. Writers merge what they add with what is on disk
// under a lock beside the file, so that runs at once lose nothing; verdicts of other makers
// are kept. A file that is damaged or of another format is ignored and written anew.
class TVetCache {
public:
    // Maker: what made the verdicts (the identities of the scanner and its libraries).
    TVetCache(AnsiString File, AnsiString Maker);

    // Reads the file in one read. When the cache cannot be trusted, Problem says why and
    // nothing is found or written.
    void Load();
    const AnsiString& Problem() const noexcept { return FProblem; }
    // True with Verdict replaced by the stored verdict of this maker for Verdict.Path, whose
    // FileName and Path it keeps (FromCache set, Identity that of the file it was made about);
    // false with Verdict as it was. A NoAnswer is reused only when the wait it stands for was
    // at least TimeoutSeconds.
    bool Find(double TimeoutSeconds, TVetVerdict& Verdict) const;
    // Kept under Verdict.Identity. NotVetted verdicts, those about no known file and those
    // with very long texts are not kept.
    void Store(const AnsiString& Path, const TVetVerdict& Verdict);
    // True with the files of an earlier walk of Folder (TRyvoPluginManager::GetPluginFiles for
    // Extension, in its order) when the folder's identity is still Identity, as read before
    // that walk: a folder's times change whenever a name in it is added, removed or renamed.
    bool FindWalk(const AnsiString& Folder, const AnsiString& Extension, const TFileIdentity& Identity,
        std::vector<TPluginFile>& Files) const;
    // Kept for the next run: Identity is the folder's, read before Files were walked. Only
    // for a folder in which the walk found no link, since what a link leads to changes the
    // walk and not the folder.
    void StoreWalk(const AnsiString& Folder, const AnsiString& Extension, const TFileIdentity& Identity,
        const std::vector<TPluginFile>& Files);
    // Merges what was stored with the file as it is now, under the lock, keeping the newest
    // entries within MaxBytes. A cache that cannot be written is simply not kept.
    void Save();

    // $XDG_CACHE_HOME/ryvo/plugin-verdicts, else ~/.cache/ryvo/plugin-verdicts; empty when
    // neither can be found.
    static AnsiString DefaultFile();
    // The file's size at most; the oldest entries go first. About 200 bytes an entry.
    static constexpr std::size_t MaxBytes = 16u << 20;
    // Walks kept at most, of every maker, the newest first; they take a quarter of MaxBytes at most.
    static constexpr std::size_t MaxWalks = 32;

private:
    // An entry of this maker, its numbers decoded when the file was read.
    struct TEntry {
        std::uint64_t Hash = 0; // of the path
        TFileIdentity Identity;
        std::uint64_t IconHandle = 0;
        double WaitedSeconds = 0;
        int Signal = 0;
        int ExitStatus = 0;
        TVetOutcome Outcome = TVetOutcome::NotVetted;
        TVetStage Stage = TVetStage::Loading;
        TVetIcon Icon = TVetIcon::None;
        std::uint32_t Texts = 0;     // offset in FText of the path field, which the texts follow
        std::uint32_t TextsSize = 0; // to the line's end
        std::uint32_t Escaped = 0;   // 1 + the index of the decoded path in FEscaped, or 0
    };
    struct TWalk {
        std::uint32_t Offset; // of the walk's line in FText
        std::uint32_t Size;
    };

    // The folder, opened and trusted, or -1 with FProblem set.
    int OpenFolder(bool Create);
    bool Index();
    std::string_view PathOf(const TEntry& Entry) const;

    AnsiString FFile;
    AnsiString FFolder;
    AnsiString FName;
    AnsiString FMaker;
    AnsiString FProblem;
    std::string FText;          // the file as read
    std::vector<TEntry> FEntries;   // this maker's, in the file's order
    std::vector<std::uint32_t> FSlots; // 1 + an index in FEntries, by hash of the path; 0: free
    std::deque<AnsiString> FEscaped;   // paths stored escaped, decoded
    std::vector<TWalk> FWalks;     // this maker's walks
    std::vector<std::pair<AnsiString, TVetVerdict>> FStored;
    std::string FNewWalk;       // a walk line from its identity on, or empty
};
