/*
 * Pins down which of the manager's internal steps go through its virtual methods, so that a
 * subclass can rely on overriding them. A recording subclass logs calls and passes them on to the
 * base, while its two string getters answer with values that would lead loading astray. The tests
 * drive the manager's operations or its published properties, then compare what was recorded with
 * what is expected.
 */
#include "PluginTestSupport.h"

namespace PluginTest {
namespace {

// Overrides every added virtual and records what the manager's own code calls.
class TDerivedManager : public TRyvoPluginManager {
public:
    using TRyvoPluginManager::TRyvoPluginManager;

    void SetPluginExtension(AnsiString Value) override
    {
        // Logged before the base call, because the move leaves Value with unspecified content.
        Calls.push_back("SetPluginExtension " + Value);
        TRyvoPluginManager::SetPluginExtension(std::move(Value));
    }
    AnsiString GetPluginExtension() const override { return "never-used"; }
    TPluginObject* GetPlugins(int Index) override
    {
        ++GetPluginsCalls;
        Calls.push_back("GetPlugins " + std::to_string(Index));
        return TRyvoPluginManager::GetPlugins(Index);
    }
    AnsiString GetPluginFolder() const override { return "/nonexistent-derived-folder"; }
    void SetPluginFolder(AnsiString Value) override
    {
        Calls.push_back("SetPluginFolder " + Value);
        TRyvoPluginManager::SetPluginFolder(std::move(Value));
    }
    void FireStartLoadEvent(AnsiString FileName, bool& AllowLoad) override
    {
        Calls.push_back("FireStartLoadEvent " + FileName);
        // The base runs first so that its event is still raised, and the veto is applied
        // afterwards so that no handler can overturn it.
        TRyvoPluginManager::FireStartLoadEvent(FileName, AllowLoad);
        if (FileName == Veto)
            AllowLoad = false;
    }
    void FireFinishedLoadEvent(AnsiString FileName, void* PluginGlyph) override
    {
        Calls.push_back("FireFinishedLoadEvent " + FileName);
        TRyvoPluginManager::FireFinishedLoadEvent(std::move(FileName), PluginGlyph);
    }

    std::vector<std::string> Calls;
    std::string Veto;
    int GetPluginsCalls = 0;
};

class DerivedManager : public TPluginTest {
protected:
    // As a fixture member it outlives the manager local to each test body, so the library files
    // remain until that manager is destroyed.
    TTempFolder Folder;
};

TEST_F(DerivedManager, LoadPluginsReadsTheFieldsNotTheVirtualGetters)
{
    Folder.Add(TFixtures::Recording(), "a.so");
    Folder.Add(TFixtures::Recording(), "b.so");
    TDerivedManager Manager(nullptr);
    Manager.SetPluginFolder(Folder.Str());
    Manager.SetPluginExtension("so");
    // Drops the entries the two setters just logged, leaving only what LoadPlugins causes.
    Manager.Calls.clear();
    Manager.LoadPlugins();
    EXPECT_EQ(Manager.GetPluginCount(), 2) << "the overridden getters name another folder and extension";
    // Each file is finished before the next is offered; the start event carries the file name, the
    // finished event the plugin's own name.
    EXPECT_EQ(Manager.Calls, (std::vector<std::string>{"FireStartLoadEvent a.so", "FireFinishedLoadEvent Plugin a",
                                                       "FireStartLoadEvent b.so", "FireFinishedLoadEvent Plugin b"}));
}

TEST_F(DerivedManager, AnOverriddenStartEventDecidesWhatLoads)
{
    Folder.Add(TFixtures::Recording(), "a.so");
    Folder.Add(TFixtures::Recording(), "b.so");
    TDerivedManager Manager(nullptr);
    Manager.Veto = "a.so";
    Manager.SetPluginFolder(Folder.Str());
    Manager.SetPluginExtension("so");
    TEventLog Events;
    Events.Attach(Manager);
    Manager.LoadPlugins();
    EXPECT_EQ(Events.Offered, (std::vector<std::string>{"a.so", "b.so"})) << "the base still raises the event";
    ASSERT_EQ(Events.Finished.size(), 1u);
    EXPECT_EQ(Events.Finished[0].first, "Plugin b");
}

TEST_F(DerivedManager, LoadPluginRaisesTheFinishedEventVirtually)
{
    TDerivedManager Manager(nullptr);
    Manager.LoadPlugin(Folder.Add(TFixtures::Recording(), "solo.so").string());
    // No start event appears: a direct LoadPlugin call is not offered for veto through
    // FireStartLoadEvent.
    EXPECT_EQ(Manager.Calls, (std::vector<std::string>{"FireFinishedLoadEvent Plugin solo"}));
}

TEST_F(DerivedManager, UnLoadPluginFetchesThroughGetPlugins)
{
    TDerivedManager Manager(nullptr);
    Manager.LoadPlugin(Folder.Add(TFixtures::Recording(), "a.so").string());
    Manager.LoadPlugin(Folder.Add(TFixtures::Recording(), "b.so").string());
    Manager.Calls.clear();
    Manager.UnLoadPlugin(1);
    // Index 1 is the second plugin loaded, b. The log is read while the manager still lives, so
    // the unregistration below comes from the unload and not from destruction.
    EXPECT_EQ(Manager.Calls, (std::vector<std::string>{"GetPlugins 1"}));
    EXPECT_EQ(CallLog().back(), "b#1 UnregisterPlugin");
}

TEST_F(DerivedManager, ListingWalksTheListDirectly)
{
    TDerivedManager Manager(nullptr);
    Manager.LoadPlugin(Folder.Add(TFixtures::Recording(), "a.so").string());
    Manager.LoadPlugin(Folder.Add(TFixtures::Recording(), "b.so").string());
    TStringList List;
    Manager.GetLoadedPlugins(&List);
    EXPECT_EQ(List.Count(), 2);
    EXPECT_EQ(Manager.GetPluginsCalls, 0);
}

TEST_F(DerivedManager, PublishedPropertiesGoThroughTheVirtualAccessors)
{
    TDerivedManager Manager(nullptr);
    // The property table is the base class's, so reaching the overrides shows that its accessors
    // dispatch virtually.
    const TClassInfo& Info = TRyvoPluginManager::ClassInfo();
    Info.FindProperty("PluginExtension")->Write(&Manager, TValue::OfString("so"));
    Info.FindProperty("PluginFolder")->Write(&Manager, TValue::OfString("/tmp"));
    EXPECT_EQ(Manager.Calls, (std::vector<std::string>{"SetPluginExtension so", "SetPluginFolder /tmp"}));
    EXPECT_EQ(Info.FindProperty("PluginExtension")->Read(&Manager).String, "never-used");
    EXPECT_EQ(Info.FindProperty("PluginFolder")->Read(&Manager).String, "/nonexistent-derived-folder");
}

} // namespace
} // namespace PluginTest
