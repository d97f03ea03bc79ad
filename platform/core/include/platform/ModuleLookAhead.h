#pragma once

#include <platform/Modules.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

// Checks files of one folder ahead of their load, on a few threads that do nothing but read
// those files: worth it only when the files are not in the page cache, since the reads then
// wait for the disk and overlap. No module may be loaded while the threads run (the system
// loader's mprotect and munmap calls interrupt every running thread of the process), so the
// first load waits for Finish.
class RYVO_API TModuleLookAhead {
public:
    // When a walk checks ahead and on how many threads; Cache overrides what the page cache
    // says (for tests and benchmarks).
    struct TPolicy {
        enum class TCache { Detect, Cold, Warm };
        // A walk over fewer entries never starts a thread: below about 32 cold files the
        // threads cost more than they save, from 64 on they save a fifth to two fifths.
        std::size_t MinFiles = 64;
        unsigned Threads = 4;
        TCache Cache = TCache::Detect;
        // Runs before each file is checked, on the thread that checks it (a test seam).
        std::function<void()> BeforeEachCheck;
    };
    static TPolicy Policy();
    // Returns the policy it replaces.
    static TPolicy SetPolicy(TPolicy Value);

    // Whether a walk over Count entries of the open folder Folder, the first named First, gains
    // from checking ahead: enough entries, and First not in the page cache.
    static bool Wanted(int Folder, const char* First, std::size_t Count);

    // Starts checking Names (entries of the open folder Folder that stay valid meanwhile);
    // a reason names a file as Prefix + its name.
    TModuleLookAhead(int Folder, AnsiString Prefix, std::vector<const char*> Names);
    // Stops the threads after the file each is reading and joins them.
    ~TModuleLookAhead();
    TModuleLookAhead(const TModuleLookAhead&) = delete;
    TModuleLookAhead& operator=(const TModuleLookAhead&) = delete;

    // Checks alongside the threads on the calling thread until every file is checked, then
    // joins them; afterwards no thread of this object runs. Calling it again does nothing.
    void Finish();
    // Names[Index]'s verdict, taken when it was read, after Finish; null when it was not checked.
    // It holds no descriptor: ReopenCheckedAt opens that file again for its load.
    TModuleCheck* Verdict(std::size_t Index) noexcept;

private:
    void Work() noexcept;
    void Join() noexcept;

    int FFolder;
    AnsiString FPrefix;
    std::vector<const char*> FNames;
    std::vector<TModuleCheck> FVerdicts;
    std::vector<unsigned char> FChecked;
    std::function<void()> FBeforeEachCheck;
    std::atomic<std::size_t> FNext {0};
    std::atomic<bool> FStop {false};
    std::vector<std::thread> FThreads;
};
