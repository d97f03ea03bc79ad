#include <platform/ModuleLookAhead.h>

#include <mutex>
#include <system_error>
#include <utility>

namespace {

std::mutex PolicyLock;
TModuleLookAhead::TPolicy CurrentPolicy;

} // namespace

TModuleLookAhead::TPolicy TModuleLookAhead::Policy()
{
    const std::lock_guard Lock(PolicyLock);
    return CurrentPolicy;
}

TModuleLookAhead::TPolicy TModuleLookAhead::SetPolicy(TPolicy Value)
{
    const std::lock_guard Lock(PolicyLock);
    return std::exchange(CurrentPolicy, Value);
}

bool TModuleLookAhead::Wanted(int Folder, const char* First, std::size_t Count)
{
    const TPolicy P = Policy();
    if (Count < P.MinFiles || P.Threads == 0 || !First)
        return false;
    switch (P.Cache) {
    case TPolicy::TCache::Cold:
        return true;
    case TPolicy::TCache::Warm:
        return false;
    case TPolicy::TCache::Detect:
        break;
    }
    return !IsFileCachedAt(Folder, First);
}

TModuleLookAhead::TModuleLookAhead(int Folder, AnsiString Prefix, std::vector<const char*> Names)
    : FFolder(Folder)
    , FPrefix(std::move(Prefix))
    , FNames(std::move(Names))
    , FVerdicts(FNames.size())
    , FChecked(FNames.size(), 0)
{
    const TPolicy P = Policy();
    FBeforeEachCheck = P.BeforeEachCheck;
    const unsigned Threads = P.Threads;
    FThreads.reserve(Threads);
    try {
        for (unsigned I = 0; I < Threads; ++I)
            FThreads.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
        // Fewer threads, or none: Finish checks what they leave.
    }
}

TModuleLookAhead::~TModuleLookAhead()
{
    FStop.store(true, std::memory_order_relaxed);
    Join();
}

void TModuleLookAhead::Finish()
{
    Work();
    Join();
}

TModuleCheck* TModuleLookAhead::Verdict(std::size_t Index) noexcept
{
    return Index < FNames.size() && FChecked[Index] ? &FVerdicts[Index] : nullptr;
}

void TModuleLookAhead::Work() noexcept
{
    while (!FStop.load(std::memory_order_relaxed)) {
        const std::size_t Index = FNext.fetch_add(1, std::memory_order_relaxed);
        if (Index >= FNames.size())
            return;
        try {
            if (FBeforeEachCheck)
                FBeforeEachCheck();
            CheckModuleFileAt(FFolder, FNames[Index], FPrefix, FVerdicts[Index]);
            // Every file of the folder is checked before the first load: held open, they could
            // use up the process's descriptors. The walk opens each again for its load.
            FVerdicts[Index].Release();
            FChecked[Index] = 1;
        } catch (...) {
            // Out of memory for a reason's text: left unchecked, the walk checks it itself.
        }
    }
}

void TModuleLookAhead::Join() noexcept
{
    for (std::thread& Thread : FThreads)
        if (Thread.joinable())
            Thread.join();
    FThreads.clear();
}
