/*
 * Exercises the folder walk behind LoadPlugins: which file names it offers, in what order, and
 * what becomes of each one. A test fills a temporary folder with fixture plugins, sets folder and
 * extension on the manager, runs the walk, then compares the logged events, the recorded message
 * boxes and the plugin count. The settings and handlers have to be in place before LoadPlugins is
 * called, since the walk acts on them as it goes. Files that should be passed over are often
 * working plugins, so a wrong match shows up as an extra event or a higher count.
 */
#include "PluginTestSupport.h"

#include <platform/Forms.h>
#include <platform/SysUtils.h>

#include <stdexcept>

namespace PluginTest {
namespace {

// Members are destroyed in reverse order of declaration, so the manager lets go of its plugins
// while the temporary folder still exists. Keep Folder ahead of Manager.
class LoadPluginsTest : public TPluginTest {
protected:
    // Copies of the recording plugin under the given names.
    void Populate(const std::vector<std::string>& Names)
    {
        for (const std::string& Name : Names)
            Folder.Add(TFixtures::Recording(), Name);
    }
    TTempFolder Folder;
    TRyvoPluginManager Manager{nullptr};
    TEventLog Events;
};

TEST_F(LoadPluginsTest, OffersEveryMatchingFileInNameOrderAndLoadsThem)
{
    // Created out of alphabetical order, so the sorted result below cannot be mistaken for the
    // order of creation.
    Populate({"b.so", "a.so", "c.so"});
    Folder.AddText("notes.txt", "not a plugin");
    // Holds ".so" but does not end in it. It is a real plugin, so a mask that matched anywhere in
    // the name would raise the count to 4.
    Folder.Add(TFixtures::Recording(), "a.so.bak");
    Events.Attach(Manager);
    Manager.SetPluginFolder(Folder.Str());
    Manager.SetPluginExtension("so");

    Manager.LoadPlugins();

    EXPECT_EQ(Events.Offered, (std::vector<std::string>{"a.so", "b.so", "c.so"})) << "bare names, no folder";
    EXPECT_EQ(Events.StartSender, &Manager);
    EXPECT_EQ(Manager.GetPluginCount(), 3);
    TStringList Names;
    Manager.GetLoadedPlugins(&Names);
    // The recording plugin's name follows its file's stem: "a.so" reports itself as "Plugin a".
    EXPECT_EQ(Names.Text(), "Plugin a\nPlugin b\nPlugin c\n");
    EXPECT_TRUE(Boxes.Boxes().empty());
}

// The parameter says whether the folder is handed over with a trailing "/".
class FolderSpelling : public TPluginTest, public testing::WithParamInterface<bool> { };

TEST_P(FolderSpelling, WithOrWithoutTrailingDelimiterTheSamePaths)
{
    TTempFolder Folder;
    Folder.Add(TFixtures::Recording(), "one.so");
    Folder.Add(TFixtures::Recording(), "two.so");
    TRyvoPluginManager Manager(nullptr);
    Manager.SetPluginExtension("so");
    Manager.SetPluginFolder(GetParam() ? Folder.Str() + "/" : Folder.Str());
    Manager.LoadPlugins();
    // A walk that always added a delimiter would give "//one.so" in one case, and one that never
    // did would glue folder and name together in the other.
    EXPECT_EQ(RegisteredPaths(), (std::vector<std::string>{Folder.Str() + "/one.so", Folder.Str() + "/two.so"}));
    EXPECT_EQ(Manager.GetPluginFolder(), GetParam() ? Folder.Str() + "/" : Folder.Str()) << "the property is kept as given";
    EXPECT_EQ(Manager.GetSearchFolder(), Folder.Str() + "/") << "the folder the walk joins each name to";
}

INSTANTIATE_TEST_SUITE_P(Folder, FolderSpelling, testing::Bool(),
    [](const auto& Info) { return Info.param ? "WithDelimiter" : "WithoutDelimiter"; });

// CMake puts a copy of the recording plugin beside the test program under this extension.
TEST_F(LoadPluginsTest, AnEmptyFolderMeansTheProgramsOwnFolder)
{
    // SetPluginFolder is deliberately not called: the unset folder is the case under test, and the
    // fixture's own Folder plays no part.
    Events.Attach(Manager);
    Manager.SetPluginExtension("rtp");
    Manager.LoadPlugins();
    // The comparison is exact, so a second .rtp file beside the test program would make this fail.
    EXPECT_EQ(Events.Offered, (std::vector<std::string>{"ryvo-plugin-selftest.rtp"}));
    EXPECT_EQ(RegisteredPaths(), (std::vector<std::string>{ExtractFilePath(Application->ExeName()) + "ryvo-plugin-selftest.rtp"}));
    EXPECT_EQ(Manager.GetPluginCount(), 1);
    EXPECT_EQ(Manager.GetSearchFolder(), ExtractFilePath(Application->ExeName()));
}

TEST_F(LoadPluginsTest, AHandlerThatClearsAllowLoadSkipsThatFileAndTheNextIsStillOffered)
{
    Populate({"a.so", "b.so", "c.so"});
    // For a name in Skip the log's start handler clears AllowLoad, but the name is still recorded
    // in Offered.
    Events.Skip = {"b.so"};
    Events.Attach(Manager);
    Manager.SetPluginFolder(Folder.Str());
    Manager.SetPluginExtension("so");
    Manager.LoadPlugins();
    EXPECT_EQ(Events.Offered, (std::vector<std::string>{"a.so", "b.so", "c.so"}));
    // Stops the test here when the size is wrong, because the next lines index the vector.
    // Finished is filled only for plugins that loaded, and holds the plugin's name, not its file
    // name.
    ASSERT_EQ(Events.Finished.size(), 2u);
    EXPECT_EQ(Events.Finished[0].first, "Plugin a");
    EXPECT_EQ(Events.Finished[1].first, "Plugin c");
    EXPECT_FALSE(IsLoaded(Folder.Path() / "b.so")) << "a skipped file is not even loaded";
    EXPECT_TRUE(Boxes.Boxes().empty());
}

TEST_F(LoadPluginsTest, WithoutHandlersEveryFileLoads)
{
    // With no start handler to ask, the walk has to treat every file as allowed.
    Populate({"a.so", "b.so"});
    Manager.SetPluginFolder(Folder.Str());
    Manager.SetPluginExtension("so");
    Manager.LoadPlugins();
    EXPECT_EQ(Manager.GetPluginCount(), 2);
}

// One folder in which the walk must find nothing. Prepare is a plain function pointer, so the
// lambdas given for it cannot capture; they get the folder as an argument instead.
struct TSilentCase {
    const char* Label;
    void (*Prepare)(const TTempFolder&);
    const char* Extension;
    bool MissingFolder;
};

class NothingMatches : public TPluginTest, public testing::WithParamInterface<TSilentCase> { };

TEST_P(NothingMatches, NoEventNoMessage)
{
    const TSilentCase& C = GetParam();
    TTempFolder Folder;
    C.Prepare(Folder);
    TRyvoPluginManager Manager(nullptr);
    TEventLog Events;
    Events.Attach(Manager);
    // "/absent" is never created, so the manager is pointed at a path that does not exist. That
    // has to pass as quietly as an empty folder.
    Manager.SetPluginFolder(C.MissingFolder ? Folder.Str() + "/absent" : Folder.Str());
    Manager.SetPluginExtension(C.Extension);
    Manager.LoadPlugins();
    EXPECT_TRUE(Events.Offered.empty());
    EXPECT_TRUE(Events.Finished.empty());
    EXPECT_TRUE(Boxes.Boxes().empty());
    EXPECT_EQ(Manager.GetPluginCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Folders, NothingMatches, testing::Values(
    TSilentCase{"EmptyFolder", [](const TTempFolder&) { }, "so", false},
    TSilentCase{"MissingFolder", [](const TTempFolder&) { }, "so", true},
    TSilentCase{"OtherExtensions", [](const TTempFolder& F) {
                    // Three near misses for "*.so": another extension, one that merely begins with
                    // "so", and a name that ends in the letters but lacks the dot.
                    F.Add(TFixtures::Recording(), "a.dll");
                    F.Add(TFixtures::Recording(), "a.sox");
                    F.Add(TFixtures::Recording(), "aso"); }, "so", false},
    TSilentCase{"ExtensionIsCaseSensitive", [](const TTempFolder& F) { F.Add(TFixtures::Recording(), "a.SO"); }, "so", false},
    TSilentCase{"OnlyHiddenAndDirectories", [](const TTempFolder& F) {
                    // Both names end in ".so", so the extension alone does not rule them out: one
                    // is passed over for its leading dot, the other for being a directory.
                    F.Add(TFixtures::Recording(), ".hidden.so");
                    fs::create_directory(F.Path() / "dir.so"); }, "so", false}),
    [](const auto& Info) { return std::string(Info.param.Label); });

// With no extension set the mask ends in "*.": a candidate's name ends in "." and nothing
// follows. Names without any dot, as programs have here, are not offered.
TEST_F(LoadPluginsTest, TheDefaultEmptyExtensionOffersOnlyNamesEndingInADot)
{
    // Only "b." fits: "plain" has no dot, and in "a.so" something follows it. SetPluginExtension
    // is left out on purpose.
    Populate({"plain", "a.so", "b."});
    Folder.AddText("README", "text");
    Events.Attach(Manager);
    Manager.SetPluginFolder(Folder.Str());
    Manager.LoadPlugins();
    EXPECT_EQ(Events.Offered, (std::vector<std::string>{"b."}));
    EXPECT_EQ(Manager.GetPluginCount(), 1);
    EXPECT_TRUE(Boxes.Boxes().empty());
}

TEST_F(LoadPluginsTest, TheWalkGoesOnAfterEveryKindOfFailure)
{
    // The prefixes a to e fix the order, so the three failing files lie between two good ones and
    // the last can load only if the walk went on.
    Folder.Add(TFixtures::Recording(), "a-first.so");
    Folder.AddText("b-text.so", "text");
    Folder.Add(TFixtures::NoEntry(), "c-noentry.so");
    Folder.Add(TFixtures::Refuses(), "d-refuses.so");
    Folder.Add(TFixtures::Recording(), "e-last.so");
    Events.Attach(Manager);
    Manager.SetPluginFolder(Folder.Str());
    Manager.SetPluginExtension("so");
    Manager.LoadPlugins();
    // All five count, because a file is offered before the attempt to load it.
    EXPECT_EQ(Events.Offered.size(), 5u);
    // The texts come in walk order: b-text.so is no library, c-noentry.so lacks the entry
    // function, and d-refuses.so fails to register.
    EXPECT_EQ(Boxes.Texts(), (std::vector<std::string>{"Couldn't find the Plugin!",
                                                      "Couldn't find RegisterPlugin function in plugin",
                                                      "Couldn't register the plugin! Error!"}));
    ASSERT_EQ(Events.Finished.size(), 2u);
    EXPECT_EQ(Events.Finished[1].first, "Plugin e-last");
}

TEST_F(LoadPluginsTest, AThrowingStartHandlerReachesTheCaller)
{
    Populate({"a.so", "b.so"});
    Manager.SetOnStartLoading([](TObject*, AnsiString Name, bool&) {
        if (Name == "b.so")
            throw std::runtime_error("stop at " + Name);
    });
    Manager.SetPluginFolder(Folder.Str());
    Manager.SetPluginExtension("so");
    EXPECT_THROW(Manager.LoadPlugins(), std::runtime_error);
    // a.so was loaded before the handler threw at b.so, and it stays loaded.
    EXPECT_EQ(Manager.GetPluginCount(), 1);
    // The search was closed on the way out; a new walk starts afresh.
    Manager.SetOnStartLoading(nullptr);
    // The new walk does not pass over files already loaded: a.so gets a second entry and b.so its
    // first, so 1 + 2 = 3.
    Manager.LoadPlugins();
    EXPECT_EQ(Manager.GetPluginCount(), 3);
}

TEST_F(LoadPluginsTest, ALeadingDotInTheExtensionBecomesPartOfTheMask)
{
    // The mask puts its own dot before the extension, so ".so" gives "*..so". That fits "a..so"
    // but not "b.so", which has a single dot.
    Populate({"a..so", "b.so"});
    Events.Attach(Manager);
    Manager.SetPluginFolder(Folder.Str());
    Manager.SetPluginExtension(".so");
    Manager.LoadPlugins();
    EXPECT_EQ(Events.Offered, (std::vector<std::string>{"a..so"}));
}

} // namespace
} // namespace PluginTest
