#pragma once

#include <RyvoPluginManager.h>
#include <CallLog.h>

#include <platform/Dialogs.h>
#include <platform/ModuleLookAhead.h>

#include <ryvo/test/TempFolder.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace PluginTest {

namespace fs = std::filesystem;

// Paths of the fixture libraries CMake built.
struct TFixtures {
    static fs::path Recording() { return RYVO_FIXTURE_RECORDING; }
    static fs::path NullGlyph() { return RYVO_FIXTURE_NULL_GLYPH; }
    static fs::path NullName() { return RYVO_FIXTURE_NULL_NAME; }
    static fs::path ThrowsName() { return RYVO_FIXTURE_THROWS_NAME; }
    static fs::path ThrowsGlyph() { return RYVO_FIXTURE_THROWS_GLYPH; }
    static fs::path ThrowsUnregister() { return RYVO_FIXTURE_THROWS_UNREGISTER; }
    static fs::path ThrowsForeign() { return RYVO_FIXTURE_THROWS_FOREIGN; }
    static fs::path Refuses() { return RYVO_FIXTURE_REFUSES; }
    static fs::path NoEntry() { return RYVO_FIXTURE_NO_ENTRY; }
    static fs::path BorrowedEntry() { return RYVO_FIXTURE_BORROWED_ENTRY; }
    static fs::path CPlugin() { return RYVO_FIXTURE_C; }
    static fs::path MissingDependency() { return RYVO_FIXTURE_MISSING_DEPENDENCY; }
};

using RyvoTest::TTempFolder;

// Cuts a shared object short in the middle of its last loadable segment.
void TruncateInsideLoadableSegments(const fs::path& File);

// Copies a library as if it had been built for AArch64.
void CopyForAnotherMachine(const fs::path& From, const fs::path& To);

// The call log as lines, and the log's path and handle records.
std::vector<std::string> CallLog();
std::vector<std::string> RegisteredPaths();

// What the fixture module loaded from Path hands out as its glyph (the module must be loaded).
HICON FixtureGlyph(const fs::path& Path);
bool IsLoaded(const fs::path& Path);

// Records every box for the life of the scope.
class TRecordingScope {
public:
    const std::vector<TMessageBox>& Boxes() const { return FRecorder.Boxes; }
    std::vector<std::string> Texts() const;
    void Clear() { FRecorder.Boxes.clear(); }

private:
    TRecordingPresenter FRecorder;
    TDialogPresenterScope FScope{&FRecorder};
};

using TCache = TModuleLookAhead::TPolicy::TCache;

// Holds the look-ahead policy for the life of the scope.
class TPolicyScope {
public:
    explicit TPolicyScope(TModuleLookAhead::TPolicy Policy) : FPrevious(TModuleLookAhead::SetPolicy(Policy)) { }
    ~TPolicyScope() { TModuleLookAhead::SetPolicy(FPrevious); }
    TPolicyScope(const TPolicyScope&) = delete;
    TPolicyScope& operator=(const TPolicyScope&) = delete;

private:
    TModuleLookAhead::TPolicy FPrevious;
};

// Cold: every walk checks its files ahead on threads, however few; warm: no walk does.
TModuleLookAhead::TPolicy ForcedCache(TCache Cache);

// The usual fixture: boxes recorded, the call log empty at the start.
class TPluginTest : public testing::Test {
protected:
    void SetUp() override { RyvoCallLogClear(); }
    TRecordingScope Boxes;
};

// Event recorders that bind to a manager.
struct TEventLog {
    std::vector<std::string> Offered;
    std::vector<std::pair<std::string, HICON>> Finished;
    std::vector<std::string> Skip;
    TObject* StartSender = nullptr;
    TObject* FinishSender = nullptr;

    void Attach(TRyvoPluginManager& Manager);
};

} // namespace PluginTest
