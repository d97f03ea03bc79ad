/*
 * Exercises TRyvoPluginManager::LoadPlugin for single files: its failure messages, the order of
 * calls into a plugin, name lookup and exceptions. A test puts fixture libraries into a temporary
 * folder, loads them by path and compares the boxes shown, the events fired and the shared call
 * log. The log also records UnregisterPlugin, which runs when a manager is destroyed, so tests
 * that check it end the manager's scope before reading the log. Failures before registration leave
 * no entry in the manager, whereas an exception thrown after the append leaves the plugin in the
 * list.
 */
#include "PluginTestSupport.h"

#include <platform/Forms.h>

#include <unistd.h>

#include <functional>
#include <stdexcept>

namespace PluginTest {
namespace {

// Each case lays out one file (or none) and hands LoadPlugin a name built from the folder.
struct TFailureCase {
    // Becomes the suffix of the test name, so it must be unique within the table and use only
    // characters GoogleTest allows there.
    const char* Label;
    std::function<std::string(const TTempFolder&)> Prepare; // returns the name given to LoadPlugin
    // Compared with the whole box text, unlike Reason, which only has to occur somewhere in the
    // details.
    const char* Message;
    const char* Reason; // part of the loader's reason in the details; nullptr: no details at all
};

// GoogleTest prints parameters through this operator; without it a failing case would be shown as
// raw bytes.
std::ostream& operator<<(std::ostream& Out, const TFailureCase& C)
{
    return Out << C.Label;
}

class LoadPluginFailure : public TPluginTest, public testing::WithParamInterface<TFailureCase> { };

TEST_P(LoadPluginFailure, ShowsItsMessageWithTheLoadersReasonAndKeepsNothing)
{
    const TFailureCase& C = GetParam();
    TTempFolder Folder;
    // Prepare runs inside the test body, so its files are made in this test's own folder and not
    // when the case table is built.
    const std::string Name = C.Prepare(Folder);
    TRyvoPluginManager Manager(nullptr);
    TEventLog Events;
    Events.Attach(Manager);

    Manager.LoadPlugin(Name);

    // Exactly one box is required, which also makes the access to element 0 valid.
    ASSERT_EQ(Boxes.Boxes().size(), 1u);
    const TMessageBox& Box = Boxes.Boxes()[0];
    EXPECT_EQ(Box.Text, C.Message);
    EXPECT_EQ(Box.Kind, TMessageKind::Information);
    EXPECT_EQ(Box.Caption, ApplicationTitle());
    // A null Reason is a check of its own: the details must then be empty, so a loader text
    // attached to the wrong message fails the case.
    if (C.Reason) {
        EXPECT_NE(Box.Details, "");
        EXPECT_NE(Box.Details.find(C.Reason), std::string::npos) << Box.Details;
    } else {
        EXPECT_EQ(Box.Details, "");
    }
    // A failed load leaves no entry and fires neither event; LoadPlugin does not ask the start
    // handler even for a file that exists.
    EXPECT_EQ(Manager.GetPluginCount(), 0);
    EXPECT_TRUE(Events.Finished.empty());
    EXPECT_TRUE(Events.Offered.empty());
}

// The cases follow the stages of a load: no name, a file the loader refuses, a missing entry
// point, and an entry point that refuses. The first and last have no loader reason, so their
// Reason is null. For the borrowed entry the symbol exists only in a dependency, and that still
// counts as missing.
INSTANTIATE_TEST_SUITE_P(Messages, LoadPluginFailure, testing::Values(
    TFailureCase{"EmptyName", [](const TTempFolder&) { return std::string(); },
                 "Error! Need a Plugin Name to load", nullptr},
    TFailureCase{"NoSuchFile", [](const TTempFolder& F) { return F.Str() + "/absent.so"; },
                 "Couldn't find the Plugin!", "absent.so"},
    TFailureCase{"NotALibrary", [](const TTempFolder& F) { return F.AddText("text.so", "just some text\n").string(); },
                 "Couldn't find the Plugin!", "text.so"},
    TFailureCase{"EmptyFile", [](const TTempFolder& F) { return F.AddText("empty.so", "").string(); },
                 "Couldn't find the Plugin!", "empty.so"},
    TFailureCase{"Truncated", [](const TTempFolder& F) {
                     // The good copy is damaged after it is added, so the case expects the word
                     // truncated in the details and not just the file name.
                     fs::path P = F.Add(TFixtures::Recording(), "cut.so");
                     TruncateInsideLoadableSegments(P);
                     return P.string(); },
                 "Couldn't find the Plugin!", "truncated"},
    TFailureCase{"MissingDependency", [](const TTempFolder& F) { return F.Add(TFixtures::MissingDependency(), "needy.so").string(); },
                 "Couldn't find the Plugin!", "libryvo_fixture_gone.so"},
    TFailureCase{"Directory", [](const TTempFolder& F) { fs::create_directory(F.Path() / "dir.so"); return F.Str() + "/dir.so"; },
                 "Couldn't find the Plugin!", "dir.so"},
    TFailureCase{"BareNameNotOnTheSearchPath", [](const TTempFolder&) { return std::string("libryvo-no-such-plugin.so"); },
                 "Couldn't find the Plugin!", "libryvo-no-such-plugin.so"},
    TFailureCase{"NoEntryPoint", [](const TTempFolder& F) { return F.Add(TFixtures::NoEntry(), "noentry.so").string(); },
                 "Couldn't find RegisterPlugin function in plugin", "RegisterPlugin"},
    TFailureCase{"EntryPointOnlyInADependency", [](const TTempFolder& F) { return F.Add(TFixtures::BorrowedEntry(), "borrows.so").string(); },
                 "Couldn't find RegisterPlugin function in plugin", "a library it depends on"},
    TFailureCase{"Refuses", [](const TTempFolder& F) { return F.Add(TFixtures::Refuses(), "refuses.so").string(); },
                 "Couldn't register the plugin! Error!", nullptr}),
    [](const auto& Info) { return std::string(Info.param.Label); });

class LoadPluginTest : public TPluginTest { };

TEST_F(LoadPluginTest, AModuleStaysLoadedWhenItsEntryPointIsMissingOrRefuses)
{
    TTempFolder Folder;
    const fs::path NoEntry = Folder.Add(TFixtures::NoEntry(), "noentry.so");
    const fs::path Refuses = Folder.Add(TFixtures::Refuses(), "refuses.so");
    TRyvoPluginManager Manager(nullptr);
    Manager.LoadPlugin(NoEntry.string());
    Manager.LoadPlugin(Refuses.string());
    // The manager keeps no entry for either file, yet both modules remain mapped in the process.
    EXPECT_TRUE(IsLoaded(NoEntry));
    EXPECT_TRUE(IsLoaded(Refuses));
    // The library without an entry point leaves no trace in the log, and the refusing one is not
    // sent UnregisterPlugin.
    EXPECT_EQ(CallLog(), (std::vector<std::string>{"refuses RegisterPlugin refused"}));
    EXPECT_EQ(Boxes.Texts(), (std::vector<std::string>{"Couldn't find RegisterPlugin function in plugin",
                                                      "Couldn't register the plugin! Error!"}));
}

TEST_F(LoadPluginTest, RegistersAppendsAsksGlyphThenNameAndAnnouncesTheName)
{
    TTempFolder Folder;
    const fs::path File = Folder.Add(TFixtures::Recording(), "alpha.so");
    TRyvoPluginManager Manager(nullptr);
    TEventLog Events;
    Events.Attach(Manager);
    // Starts at -1 so that a handler that never ran can be told from one that saw an empty list.
    int CountInEvent = -1;
    // Set after Attach, this handler replaces the log's own, so it has to fill FinishSender and
    // Finished itself.
    Manager.SetOnFinishedLoading([&](TObject* Sender, AnsiString Name, HICON Glyph) {
        CountInEvent = Manager.GetPluginCount();
        Events.FinishSender = Sender;
        Events.Finished.emplace_back(std::move(Name), Glyph);
    });

    Manager.LoadPlugin(File.string());

    EXPECT_EQ(CallLog(), (std::vector<std::string>{"alpha#1 RegisterPlugin", "alpha#1 GetPluginGlyph", "alpha#1 GetPluginName"}));
    ASSERT_EQ(Events.Finished.size(), 1u);
    EXPECT_EQ(Events.Finished[0].first, "Plugin alpha") << "the plugin's own name, not the file's";
    // The expected glyph is worked out from the file path, which ties the reported glyph to this
    // particular copy of the fixture.
    EXPECT_EQ(Events.Finished[0].second, FixtureGlyph(File));
    EXPECT_EQ(Events.FinishSender, &Manager);
    EXPECT_EQ(CountInEvent, 1) << "appended before the event";
    EXPECT_TRUE(Events.Offered.empty()) << "LoadPlugin asks nobody";
    EXPECT_EQ(RegisteredPaths(), (std::vector<std::string>{File.string()}));
    EXPECT_EQ(RyvoCallLogLastHandle(), static_cast<void*>(Application->Handle()));
    EXPECT_TRUE(Boxes.Boxes().empty());
}

TEST_F(LoadPluginTest, TheHandleComesFromTheApplicationCapturedAtConstruction)
{
    TTempFolder Folder;
    const fs::path File = Folder.Add(TFixtures::Recording(), "alpha.so");
    TApplication* Real = Application;
    // Read while the global is still set, because the load below runs with Application null.
    HWND Expected = Real->Handle();
    TRyvoPluginManager Manager(nullptr);
    Application = nullptr;
    try {
        Manager.LoadPlugin(File.string());
    } catch (...) {
        // The global must be put back on the exception path as well, or later tests would run with
        // a null Application.
        Application = Real;
        throw;
    }
    Application = Real;
    EXPECT_EQ(Manager.GetPluginCount(), 1);
    EXPECT_EQ(RyvoCallLogLastHandle(), static_cast<void*>(Expected));
}

struct TFinishedCase {
    const char* Label;
    // Held as a function pointer, so the fixture is looked up when the test runs and not when the
    // table is built.
    fs::path (*Fixture)();
    const char* Name;
    bool NullGlyph;
};

class FinishedLoading : public TPluginTest, public testing::WithParamInterface<TFinishedCase> { };

TEST_P(FinishedLoading, ReceivesThePluginsOwnNameAndGlyph)
{
    const TFinishedCase& C = GetParam();
    TTempFolder Folder;
    const fs::path File = Folder.Add(C.Fixture(), "beta.so");
    TRyvoPluginManager Manager(nullptr);
    TEventLog Events;
    Events.Attach(Manager);
    Manager.LoadPlugin(File.string());
    ASSERT_EQ(Events.Finished.size(), 1u);
    EXPECT_EQ(Events.Finished[0].first, C.Name);
    // A null glyph is passed on to the event as null, and the plugin still counts as loaded.
    EXPECT_EQ(Events.Finished[0].second, C.NullGlyph ? nullptr : FixtureGlyph(File));
    EXPECT_EQ(Manager.GetPluginCount(), 1);
    TStringList List;
    Manager.GetLoadedPlugins(&List);
    ASSERT_EQ(List.Count(), 1);
    // For the NullName case the null name becomes an empty string: the list still has one entry,
    // and that entry is "".
    EXPECT_EQ(List[0], C.Name);
    EXPECT_TRUE(Boxes.Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Plugins, FinishedLoading, testing::Values(
    TFinishedCase{"Recording", &TFixtures::Recording, "Plugin beta", false},
    TFinishedCase{"NullGlyph", &TFixtures::NullGlyph, "Plugin beta", true},
    TFinishedCase{"NullName", &TFixtures::NullName, "", false},
    TFinishedCase{"WrittenInC", &TFixtures::CPlugin, "Plugin written in C", false}),
    [](const auto& Info) { return std::string(Info.param.Label); });

TEST_F(LoadPluginTest, OneFileTwiceGivesTwoEntriesAndTwoUnregisterCalls)
{
    TTempFolder Folder;
    const fs::path File = Folder.Add(TFixtures::Recording(), "twice.so");
    // Lives outside the block so the events survive the manager, whose destruction at the block's
    // end writes the unregister lines checked below.
    std::vector<std::pair<std::string, HICON>> Finished;
    {
        TRyvoPluginManager Manager(nullptr);
        TEventLog Events;
        Events.Attach(Manager);
        Manager.LoadPlugin(File.string());
        Manager.LoadPlugin(File.string());
        EXPECT_EQ(Manager.GetPluginCount(), 2);
        // Loading the same file again makes a second plugin object; the manager does not merge
        // duplicates.
        EXPECT_NE(Manager.GetPlugins(0), Manager.GetPlugins(1));
        Finished = Events.Finished;
    }
    const HICON Glyph = FixtureGlyph(File);
    EXPECT_EQ(Finished, (std::vector<std::pair<std::string, HICON>>{{"Plugin twice", Glyph}, {"Plugin twice", Glyph}}));
    // The module is shared but the objects are numbered: #1 finishes its three calls before #2
    // starts, and the destructor then unregisters them in load order.
    EXPECT_EQ(CallLog(), (std::vector<std::string>{
                             "twice#1 RegisterPlugin", "twice#1 GetPluginGlyph", "twice#1 GetPluginName",
                             "twice#2 RegisterPlugin", "twice#2 GetPluginGlyph", "twice#2 GetPluginName",
                             "twice#1 UnregisterPlugin", "twice#2 UnregisterPlugin"}));
}

TEST_F(LoadPluginTest, RefusalLeavesTheListAsItWasAndFiresNothing)
{
    TTempFolder Folder;
    const fs::path Good = Folder.Add(TFixtures::Recording(), "good.so");
    const fs::path Refuses = Folder.Add(TFixtures::Refuses(), "refuses.so");
    TRyvoPluginManager Manager(nullptr);
    Manager.LoadPlugin(Good.string());
    TPluginObject* Before = Manager.GetPlugins(0);
    // Attached only after the good load, so anything found in Finished would have come from the
    // refusal.
    TEventLog Events;
    Events.Attach(Manager);
    Manager.LoadPlugin(Refuses.string());
    EXPECT_EQ(Manager.GetPluginCount(), 1);
    EXPECT_EQ(Manager.GetPlugins(0), Before);
    EXPECT_TRUE(Events.Finished.empty());
    EXPECT_EQ(Boxes.Texts(), (std::vector<std::string>{"Couldn't register the plugin! Error!"}));
}

// The loader's search rules, not the working folder, decide for a name without a folder.
TEST_F(LoadPluginTest, ABareNameGoesToTheLoadersSearchRules)
{
    TTempFolder Folder;
    Folder.Add(TFixtures::Recording(), "libryvo-only-in-cwd.so");
    const fs::path Previous = fs::current_path();
    // The working folder belongs to the whole process, so it is restored before the checks.
    fs::current_path(Folder.Path());
    TRyvoPluginManager Manager(nullptr);
    Manager.LoadPlugin("libryvo-only-in-cwd.so");
    // The call log library is loaded already; the loader finds it by that bare name.
    Manager.LoadPlugin("libryvo_fixture_calllog.so");
    fs::current_path(Previous);
    // An empty entry in the run path of the library that calls dlopen means the working folder.
    EXPECT_EQ(Manager.GetPluginCount(), 0) << "a bare name was found in the working folder: empty RUNPATH entries?";
    // The two messages tell the lookups apart. The first name is not found although the file lies
    // in the working folder; the second is found and fails only later, at the missing entry point.
    EXPECT_EQ(Boxes.Texts(), (std::vector<std::string>{"Couldn't find the Plugin!",
                                                      "Couldn't find RegisterPlugin function in plugin"}));
}

TEST_F(LoadPluginTest, ARelativePathIsTheLoadersToo)
{
    TTempFolder Folder;
    Folder.Add(TFixtures::Recording(), "rel.so");
    const fs::path Previous = fs::current_path();
    fs::current_path(Folder.Path());
    TRyvoPluginManager Manager(nullptr);
    // The slash makes the loader treat the name as a path relative to the working folder, so this
    // file is found where a bare name was not.
    Manager.LoadPlugin("./rel.so");
    fs::current_path(Previous);
    EXPECT_EQ(Manager.GetPluginCount(), 1);
    EXPECT_TRUE(Boxes.Boxes().empty());
}

// Failures inside plugin operations and handlers reach the caller, with the plugin kept.
// Loads File into a manager of its own, expects the failure with the plugin kept and no
// event, then hands the manager to More before it is destroyed.
void LoadExpectingTheFailureAndThePluginKept(const fs::path& File,
    const std::function<void(TRyvoPluginManager&)>& More = nullptr)
{
    // Destroyed when this function returns, so the caller can expect the UnregisterPlugin line in
    // the call log right afterwards.
    TRyvoPluginManager Manager(nullptr);
    TEventLog Events;
    Events.Attach(Manager);
    // The plugin's own exception type has to come through unchanged; it is not turned into a
    // message box.
    EXPECT_THROW(Manager.LoadPlugin(File.string()), std::runtime_error);
    EXPECT_EQ(Manager.GetPluginCount(), 1);
    EXPECT_TRUE(Events.Finished.empty());
    // The default nullptr gives an empty std::function, which tests false and must not be called.
    if (More)
        More(Manager);
}

TEST_F(LoadPluginTest, AThrowingGetPluginNameReachesTheCallerAfterTheAppend)
{
    TTempFolder Folder;
    LoadExpectingTheFailureAndThePluginKept(Folder.Add(TFixtures::ThrowsName(), "thrower.so"), [](TRyvoPluginManager& Manager) {
        TStringList List;
        // A leftover entry shows whether the list is cleared: a count of 0 after the throw means
        // it was emptied first and no name was added.
        List.Add("stale");
        EXPECT_THROW(Manager.GetLoadedPlugins(&List), std::runtime_error);
        EXPECT_EQ(List.Count(), 0) << "cleared before the names were asked for";
    });
    // GetPluginName appears twice, once from LoadPlugin and once from GetLoadedPlugins, and the
    // plugin is still unregistered once at the end.
    EXPECT_EQ(CallLog(), (std::vector<std::string>{"thrower#1 RegisterPlugin", "thrower#1 GetPluginGlyph",
                                                   "thrower#1 GetPluginName", "thrower#1 GetPluginName",
                                                   "thrower#1 UnregisterPlugin"}));
    EXPECT_TRUE(Boxes.Boxes().empty());
}

TEST_F(LoadPluginTest, AThrowingGetPluginGlyphReachesTheCallerAfterTheAppend)
{
    TTempFolder Folder;
    LoadExpectingTheFailureAndThePluginKept(Folder.Add(TFixtures::ThrowsGlyph(), "glyphless.so"));
    // The name is never asked for; the kept plugin is still given back.
    EXPECT_EQ(CallLog(), (std::vector<std::string>{"glyphless#1 RegisterPlugin", "glyphless#1 GetPluginGlyph",
                                                   "glyphless#1 UnregisterPlugin"}));
    EXPECT_TRUE(Boxes.Boxes().empty());
}

TEST_F(LoadPluginTest, AThrowingFinishedHandlerReachesTheCallerAfterTheAppend)
{
    TTempFolder Folder;
    const fs::path File = Folder.Add(TFixtures::Recording(), "gamma.so");
    {
        TRyvoPluginManager Manager(nullptr);
        Manager.SetOnFinishedLoading([](TObject*, AnsiString, HICON) { throw Exception("handler failed"); });
        // A plain try block is used so the message can be compared too; reaching the line after
        // LoadPlugin is itself a failure.
        try {
            Manager.LoadPlugin(File.string());
            ADD_FAILURE() << "nothing reached the caller";
        } catch (const Exception& E) {
            EXPECT_EQ(E.Message(), "handler failed");
        }
        EXPECT_EQ(Manager.GetPluginCount(), 1);
    }
    // Read after the block has destroyed the manager: the plugin whose handler threw was kept, so
    // it is still unregistered.
    EXPECT_EQ(CallLog().back(), "gamma#1 UnregisterPlugin");
}

TEST_F(LoadPluginTest, NeverCallsThePluginsOwnPositions)
{
    TTempFolder Folder;
    const fs::path File = Folder.Add(TFixtures::Recording(), "own.so");
    const fs::path C = Folder.Add(TFixtures::CPlugin(), "c.so");
    {
        TRyvoPluginManager Manager(nullptr);
        Manager.LoadPlugin(File.string());
        Manager.LoadPlugin(C.string());
        // Listing names and unloading index 0 by hand take the check beyond loading, and the end
        // of the block adds the manager's destructor.
        TStringList List;
        Manager.GetLoadedPlugins(&List);
        Manager.UnLoadPlugin(0);
    }
    // The whole log is searched, so a call from loading, listing, unloading or destruction whose
    // line contains "Reserved" fails the test and is printed.
    for (const std::string& Line : CallLog())
        EXPECT_EQ(Line.find("Reserved"), std::string::npos) << Line;
}

} // namespace
} // namespace PluginTest
