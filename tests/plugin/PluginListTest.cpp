/*
 * Checks the manager's list of loaded plugins: its order, access by index, the names it hands to a
 * string list, and how entries are unregistered one at a time or all together at destruction.
 * Tests load fixture copies under chosen stems and read the result back from the manager or from
 * the shared call log, which Unregistered() reduces to the unregister calls. Where destruction
 * matters, the manager lives in an inner block so that log and message boxes can be examined after
 * its destructor has run. A failing unregister takes one of two routes: UnLoadPlugin passes it to
 * the caller, while the destructor gathers failures into one error box.
 */
#include "PluginTestSupport.h"

#include <stdexcept>

namespace PluginTest {
namespace {

// Holds no manager of its own: each test creates one locally and so decides when it is destroyed.
// Such a manager is gone before Folder, which belongs to the fixture. The parameterised suites
// below derive from this class for its helpers.
class PluginListTest : public TPluginTest {
protected:
    // Loads copies named after the given stems, in that order.
    void LoadStems(TRyvoPluginManager& M, const std::vector<std::string>& Stems, const fs::path& Fixture = TFixtures::Recording())
    {
        // Each copy is loaded as soon as it is written, so the stems' order is the load order.
        // Calling this repeatedly on one manager mixes fixtures in a single list.
        for (const std::string& Stem : Stems)
            M.LoadPlugin(Folder.Add(Fixture, Stem + ".so").string());
    }
    std::vector<std::string> Unregistered() const
    {
        std::vector<std::string> Result;
        // A log line reads like "a#1 UnregisterPlugin"; cutting at the first space leaves "a#1".
        // Stems must therefore contain no spaces.
        for (const std::string& Line : CallLog())
            if (Line.ends_with(" UnregisterPlugin"))
                Result.push_back(Line.substr(0, Line.find(' ')));
        return Result;
    }
    TTempFolder Folder;
};

TEST_F(PluginListTest, DestructionUnregistersInLoadOrder)
{
    {
        TRyvoPluginManager Manager(nullptr);
        // Neither sorted nor reverse sorted, so the expected c, a, b can only come from load
        // order.
        LoadStems(Manager, {"c", "a", "b"});
        EXPECT_TRUE(Unregistered().empty());
    }
    EXPECT_EQ(Unregistered(), (std::vector<std::string>{"c#1", "a#1", "b#1"}));
}

TEST_F(PluginListTest, UnLoadPluginZeroThenDestructionCallsNothingMore)
{
    {
        TRyvoPluginManager Manager(nullptr);
        LoadStems(Manager, {"only"});
        Manager.UnLoadPlugin(0);
        EXPECT_EQ(Manager.GetPluginCount(), 0);
        EXPECT_EQ(Unregistered(), (std::vector<std::string>{"only#1"}));
    }
    // Checked again after the destructor: had the entry stayed in the list, "only#1" would appear
    // twice.
    EXPECT_EQ(Unregistered(), (std::vector<std::string>{"only#1"}));
}

TEST_F(PluginListTest, UnLoadPluginMovesLaterEntriesDown)
{
    TRyvoPluginManager Manager(nullptr);
    LoadStems(Manager, {"a", "b", "c"});
    // Kept to show that the very same object moves from index 2 to index 1, rather than being
    // replaced by another.
    TPluginObject* C = Manager.GetPlugins(2);
    Manager.UnLoadPlugin(1);
    EXPECT_EQ(Manager.GetPluginCount(), 2);
    EXPECT_EQ(Manager.GetPlugins(1), C);
    TStringList Names;
    Manager.GetLoadedPlugins(&Names);
    EXPECT_EQ(Names.Text(), "Plugin a\nPlugin c\n");
    EXPECT_EQ(Unregistered(), (std::vector<std::string>{"b#1"}));
}

// Index is a function of the plugin count, so a case can ask for "one past the end" without
// repeating the number.
struct TIndexCase {
    const char* Label;
    int Plugins;
    int (*Index)(int Count);
};

class IndexError : public PluginListTest, public testing::WithParamInterface<TIndexCase> { };

TEST_P(IndexError, GetPluginsAndUnLoadPluginRaiseTheListErrorAndChangeNothing)
{
    const TIndexCase& C = GetParam();
    TRyvoPluginManager Manager(nullptr);
    std::vector<std::string> Stems;
    for (int I = 0; I < C.Plugins; ++I)
        Stems.push_back("p" + std::to_string(I));
    LoadStems(Manager, Stems);
    // For the case "Count" with two plugins this gives 2, one past the last valid index 1, and the
    // expected text ends in "(2)".
    const int Index = C.Index(Manager.GetPluginCount());
    const std::string Expected = "List index out of bounds (" + std::to_string(Index) + ")";
    // Taken after loading, so what the plugins logged until then is not held against the two calls
    // below.
    const std::size_t LogBefore = CallLog().size();

    // Written out instead of using EXPECT_THROW because the message is compared too. ADD_FAILURE
    // does not end the test, so UnLoadPlugin is tried even if GetPlugins raised nothing.
    try {
        Manager.GetPlugins(Index);
        ADD_FAILURE() << "GetPlugins raised nothing";
    } catch (const EListError& E) {
        EXPECT_EQ(E.Message(), Expected);
    }
    try {
        Manager.UnLoadPlugin(Index);
        ADD_FAILURE() << "UnLoadPlugin raised nothing";
    } catch (const EListError& E) {
        EXPECT_EQ(E.Message(), Expected);
    }
    EXPECT_EQ(Manager.GetPluginCount(), C.Plugins);
    EXPECT_EQ(CallLog().size(), LogBefore) << "no plugin was called";
    EXPECT_TRUE(Boxes.Boxes().empty()) << "an index error is the caller's, not a message";
}

// Covers both edges, just below 0 and exactly the count, on an empty and on a filled list, plus
// one index far outside.
INSTANTIATE_TEST_SUITE_P(Indexes, IndexError, testing::Values(
    TIndexCase{"MinusOneOnEmpty", 0, [](int) { return -1; }},
    TIndexCase{"CountOnEmpty", 0, [](int N) { return N; }},
    TIndexCase{"MinusOne", 2, [](int) { return -1; }},
    TIndexCase{"Count", 2, [](int N) { return N; }},
    TIndexCase{"FarOut", 2, [](int) { return 1000; }}),
    [](const auto& Info) { return std::string(Info.param.Label); });

// A string list that records how it is used.
class TRecordingStrings : public TStringList {
public:
    // Both overrides note the call and then pass it to the base class, so the list still behaves
    // like an ordinary TStringList.
    void Clear() override
    {
        Calls.push_back("Clear");
        TStringList::Clear();
    }
    int Add(const AnsiString& S) override
    {
        Calls.push_back("Add " + S);
        return TStringList::Add(S);
    }
    std::vector<std::string> Calls;
};

TEST_F(PluginListTest, GetLoadedPluginsUsesTheListsOwnClearAndAdd)
{
    TRyvoPluginManager Manager(nullptr);
    LoadStems(Manager, {"b", "a"});
    TRecordingStrings List;
    // The stale line has to be gone afterwards. Calls is emptied next, so that only what the
    // manager does is recorded.
    List.Add("stale");
    List.Calls.clear();
    Manager.GetLoadedPlugins(&List);
    EXPECT_EQ(List.Calls, (std::vector<std::string>{"Clear", "Add Plugin b", "Add Plugin a"}));
    EXPECT_EQ(List.Text(), "Plugin b\nPlugin a\n");
    for (int I = 0; I < List.Count(); ++I)
        EXPECT_EQ(List.GetObject(I), nullptr) << "nothing is attached to the lines";
}

TEST_F(PluginListTest, GetLoadedPluginsOnNoPluginsStillClears)
{
    TRyvoPluginManager Manager(nullptr);
    TRecordingStrings List;
    List.Add("stale");
    List.Calls.clear();
    Manager.GetLoadedPlugins(&List);
    // Clear must come even with nothing to add, otherwise "stale" would pass for a loaded plugin.
    EXPECT_EQ(List.Calls, (std::vector<std::string>{"Clear"}));
    EXPECT_EQ(List.Count(), 0);
}

// The same three plugins go into differently configured lists; Text is what each list should then
// hold.
struct TListRulesCase {
    const char* Label;
    bool Sorted;
    TDuplicates Duplicates;
    const char* Text;
};

class ListRules : public PluginListTest, public testing::WithParamInterface<TListRulesCase> { };

TEST_P(ListRules, TheListAppliesItsOwnRules)
{
    const TListRulesCase& C = GetParam();
    TRyvoPluginManager Manager(nullptr);
    LoadStems(Manager, {"c", "a"});
    // Loading the same path again is accepted and adds an entry, so the manager holds c, a, c.
    Manager.LoadPlugin((Folder.Path() / "c.so").string()); // a second object named like the first
    TStringList List;
    List.SetSorted(C.Sorted);
    List.SetDuplicates(C.Duplicates);
    Manager.GetLoadedPlugins(&List);
    EXPECT_EQ(List.Text(), C.Text);
}

// The manager adds c, a, c each time and the list does the rest: a plain one keeps that order, a
// sorted one gives a, c, c, and dupIgnore drops the second c.
INSTANTIATE_TEST_SUITE_P(Lists, ListRules, testing::Values(
    TListRulesCase{"Plain", false, dupAccept, "Plugin c\nPlugin a\nPlugin c\n"},
    TListRulesCase{"Sorted", true, dupAccept, "Plugin a\nPlugin c\nPlugin c\n"},
    TListRulesCase{"SortedIgnoringDuplicates", true, dupIgnore, "Plugin a\nPlugin c\n"}),
    [](const auto& Info) { return std::string(Info.param.Label); });

TEST_F(PluginListTest, ADuplicateRefusingListRaisesItsErrorToTheCaller)
{
    TRyvoPluginManager Manager(nullptr);
    LoadStems(Manager, {"c"});
    Manager.LoadPlugin((Folder.Path() / "c.so").string());
    TStringList List;
    List.SetSorted(true);
    List.SetDuplicates(dupError);
    // The first "Plugin c" goes in and the second one raises. Nothing is rolled back, so the list
    // keeps the line it already had.
    EXPECT_THROW(Manager.GetLoadedPlugins(&List), EStringListError);
    EXPECT_EQ(List.Text(), "Plugin c\n");
}

TEST_F(PluginListTest, ANullNameAddsAnEmptyLine)
{
    TRyvoPluginManager Manager(nullptr);
    LoadStems(Manager, {"a"});
    // Placed between two named plugins, so that a dropped line would show in the count and a
    // misplaced one in the text.
    LoadStems(Manager, {"nameless"}, TFixtures::NullName());
    LoadStems(Manager, {"b"});
    TStringList List;
    Manager.GetLoadedPlugins(&List);
    ASSERT_EQ(List.Count(), 3);
    EXPECT_EQ(List[1], "");
    EXPECT_EQ(List.Text(), "Plugin a\n\nPlugin b\n");
}

TEST_F(PluginListTest, GetPluginsReturnsTheObjectsInLoadOrder)
{
    TRyvoPluginManager Manager(nullptr);
    LoadStems(Manager, {"x", "y"});
    ASSERT_EQ(Manager.GetPluginCount(), 2);
    EXPECT_STREQ(Manager.GetPlugins(0)->GetPluginName(), "Plugin x");
    EXPECT_STREQ(Manager.GetPlugins(1)->GetPluginName(), "Plugin y");
}

// A destructor cannot pass a failure on: the rest still get their call, and the user sees the
// failure in the error box.
TEST_F(PluginListTest, AFailingUnregisterDuringDestructionStillUnregistersTheRest)
{
    {
        TRyvoPluginManager Manager(nullptr);
        LoadStems(Manager, {"a"});
        // The failing plugin is in the middle: "b" gets its call only if the destructor carries on
        // past the exception.
        LoadStems(Manager, {"thrower"}, TFixtures::ThrowsUnregister());
        LoadStems(Manager, {"b"});
    }
    EXPECT_EQ(Unregistered(), (std::vector<std::string>{"a#1", "thrower#1", "b#1"}));
    ASSERT_EQ(Boxes.Boxes().size(), 1u);
    EXPECT_EQ(Boxes.Boxes()[0].Kind, TMessageKind::Error);
    // For a standard exception the box shows just its what() text, with no plugin name added by
    // the host.
    EXPECT_EQ(Boxes.Boxes()[0].Text, "UnregisterPlugin failed in thrower#1");
    EXPECT_EQ(Boxes.Boxes()[0].Caption, ApplicationTitle());
}

// Every failure at teardown in the one box, each named: a failure the host cannot read a text
// from says so and names the plugin by the name it gave at registration.
struct TTeardownCase {
    const char* Label;
    std::vector<std::pair<std::string, bool>> Plugins; // stem, whether it throws a foreign failure
    const char* Text;
};

class TeardownFailures : public PluginListTest, public testing::WithParamInterface<TTeardownCase> { };

TEST_P(TeardownFailures, OneBoxListsEveryFailure)
{
    std::vector<std::string> Stems;
    {
        TRyvoPluginManager Manager(nullptr);
        for (const auto& [Stem, Foreign] : GetParam().Plugins) {
            // Loaded one at a time because the fixture can differ from plugin to plugin.
            LoadStems(Manager, {Stem}, Foreign ? TFixtures::ThrowsForeign() : TFixtures::ThrowsUnregister());
            Stems.push_back(Stem + "#1");
        }
        // A well-behaved plugin comes last, so the log also proves that the failures before it did
        // not end the round.
        LoadStems(Manager, {"fine"});
        Stems.push_back("fine#1");
    }
    EXPECT_EQ(Unregistered(), Stems) << "each one called once, in load order";
    ASSERT_EQ(Boxes.Boxes().size(), 1u);
    EXPECT_EQ(Boxes.Boxes()[0].Kind, TMessageKind::Error);
    EXPECT_EQ(Boxes.Boxes()[0].Text, GetParam().Text);
}

// Lines follow load order whatever the kind of failure, as "Mixed" shows with the foreign one
// first. They are joined by a newline, with none after the last.
INSTANTIATE_TEST_SUITE_P(Destruction, TeardownFailures,
    testing::Values(
        TTeardownCase{"Two", {{"t1", false}, {"t2", false}}, "UnregisterPlugin failed in t1#1\nUnregisterPlugin failed in t2#1"},
        TTeardownCase{"Foreign", {{"alien", true}},
            "UnregisterPlugin of plugin \"Plugin alien\" failed with an exception of a type the host does not know"},
        TTeardownCase{"Mixed", {{"alien", true}, {"t1", false}},
            "UnregisterPlugin of plugin \"Plugin alien\" failed with an exception of a type the host does not know\n"
            "UnregisterPlugin failed in t1#1"}),
    [](const auto& Info) { return std::string(Info.param.Label); });

TEST_F(PluginListTest, ANameAtTeardownIsThatOfTheEntryStillInTheList)
{
    {
        TRyvoPluginManager Manager(nullptr);
        LoadStems(Manager, {"first"});
        LoadStems(Manager, {"alien"}, TFixtures::ThrowsForeign());
        // Moves "alien" from index 1 to 0. A name looked up by its old position, or remembered for
        // index 0, would be wrong or missing in the box.
        Manager.UnLoadPlugin(0);
    }
    ASSERT_EQ(Boxes.Boxes().size(), 1u);
    EXPECT_EQ(Boxes.Boxes()[0].Text,
        "UnregisterPlugin of plugin \"Plugin alien\" failed with an exception of a type the host does not know");
}

TEST_F(PluginListTest, AFailingUnregisterInUnLoadPluginReachesTheCallerOnce)
{
    {
        TRyvoPluginManager Manager(nullptr);
        LoadStems(Manager, {"thrower"}, TFixtures::ThrowsUnregister());
        LoadStems(Manager, {"b"});
        try {
            Manager.UnLoadPlugin(0);
            ADD_FAILURE() << "nothing reached the caller";
        } catch (const std::runtime_error& E) {
            EXPECT_STREQ(E.what(), "UnregisterPlugin failed in thrower#1");
        }
        // The entry is dropped although its unregister threw. That is why the destructor below
        // calls only "b" and has no failure to show in a box.
        EXPECT_EQ(Manager.GetPluginCount(), 1);
    }
    EXPECT_EQ(Unregistered(), (std::vector<std::string>{"thrower#1", "b#1"})) << "given back once, never again";
    EXPECT_TRUE(Boxes.Boxes().empty());
}

// An UnregisterPlugin that throws: the object was given back all the same.
TEST_F(PluginListTest, AFailingUnregisterReachesTheCallerAndTheEntryIsGone)
{
    struct TThrowing final : TPluginObject {
        int Unregistered = 0;
        const char* GetPluginName() override { return "throwing"; }
        HICON GetPluginGlyph() override { return nullptr; }
        void UnregisterPlugin() override
        {
            // Counted before the throw, so the test can tell that the call arrived exactly once.
            ++Unregistered;
            throw std::runtime_error("cannot let go");
        }
    };
    // A derived GetPlugins hands UnLoadPlugin an object of the test's own.
    struct TManager : TRyvoPluginManager {
        using TRyvoPluginManager::TRyvoPluginManager;
        TPluginObject* Substitute = nullptr;
        // The real lookup runs first, so a bad index still raises as usual; only the result for
        // entry 0 is swapped, and only while Substitute is set.
        TPluginObject* GetPlugins(int Index) override
        {
            TPluginObject* Real = TRyvoPluginManager::GetPlugins(Index);
            return Index == 0 && Substitute ? Substitute : Real;
        }
    };
    // Declared before the manager and therefore destroyed after it, so the substitute outlives the
    // manager that is handed a pointer to it.
    TThrowing Throwing;
    TManager Derived(nullptr);
    LoadStems(Derived, {"d0", "d1"});
    // The qualified call goes past the override and keeps hold of the real d0, which could not be
    // reached through the list once its entry is removed.
    TPluginObject* Replaced = Derived.TRyvoPluginManager::GetPlugins(0);
    Derived.Substitute = &Throwing;
    // UnLoadPlugin fetches its object through the virtual GetPlugins, so it is Throwing that gets
    // the call, while the entry removed is that of d0.
    EXPECT_THROW(Derived.UnLoadPlugin(0), std::runtime_error);
    EXPECT_EQ(Throwing.Unregistered, 1);
    EXPECT_EQ(Derived.GetPluginCount(), 1) << "entry 0 is gone";
    // Must be reset before the next lookup: d1 has moved to index 0, where the override would
    // otherwise still answer with Throwing.
    Derived.Substitute = nullptr;
    EXPECT_STREQ(Derived.GetPlugins(0)->GetPluginName(), "Plugin d1");
    Replaced->UnregisterPlugin(); // the list dropped it without asking it
}

} // namespace
} // namespace PluginTest
