/*
 * Checks that a component description sets up a plugin manager inside a holder component. A holder
 * publishes its manager field, and where needed its event handlers, by name through ClassInfo;
 * ReadComponentRes then fills the holder, and the test inspects the manager found in that field.
 * One test covers a property value that is refused during reading, the other a complete
 * description whose events are bound and then fired by LoadPlugins.
 */
#include "PluginTestSupport.h"

#include <platform/FormReader.h>

namespace PluginTest {
namespace {

class TInvalidExtensionHolder : public TComponent {
public:
    using TComponent::TComponent;
    static const TClassInfo& ClassInfo()
    {
        // The field is published under its name as a string, so the string has to match the name
        // the description uses for the manager. The static is built on the first call and shared
        // by later ones.
        static const TClassInfo Info = TClassInfo::Of<TInvalidExtensionHolder, TComponent>("TInvalidExtensionHolder")
            .Field("RyvoPluginManager1", &TInvalidExtensionHolder::RyvoPluginManager1);
        return Info;
    }
    const TClassInfo& ClassType() const override { return ClassInfo(); }
    TRyvoPluginManager* RyvoPluginManager1 = nullptr;
};

class TPluginHostHolder : public TComponent {
public:
    using TComponent::TComponent;
    static const TClassInfo& ClassInfo()
    {
        // The handlers are published as well as the field, because the description refers to them
        // by name too.
        static const TClassInfo Info = TClassInfo::Of<TPluginHostHolder, TComponent>("TPluginHostHolder")
            .Field("RyvoPluginManager1", &TPluginHostHolder::RyvoPluginManager1)
            .Method("ManagerStartLoading", &TPluginHostHolder::ManagerStartLoading)
            .Method("ManagerFinishedLoading", &TPluginHostHolder::ManagerFinishedLoading);
        return Info;
    }
    const TClassInfo& ClassType() const override { return ClassInfo(); }

    void ManagerStartLoading(TObject* Sender, AnsiString FileName, bool& AllowLoad)
    {
        // Holds only if the field was bound before the event fired, since the handler compares the
        // sender with it.
        EXPECT_EQ(Sender, RyvoPluginManager1);
        EXPECT_TRUE(AllowLoad);
        Offered.push_back(FileName);
    }
    void ManagerFinishedLoading(TObject* Sender, AnsiString FileName, HICON PluginGlyph)
    {
        EXPECT_EQ(Sender, RyvoPluginManager1);
        Finished.emplace_back(FileName, PluginGlyph);
    }

    TRyvoPluginManager* RyvoPluginManager1 = nullptr;
    std::vector<std::string> Offered;
    std::vector<std::pair<std::string, HICON>> Finished;
};

class FormDescription : public TPluginTest { };

TEST_F(FormDescription, AnInvalidExtensionShowsTheMessageWhileTheFormLoadsAndStaysEmpty)
{
    TInvalidExtensionHolder Holder(nullptr);
    ReadComponentRes(&Holder);
    // Stops the test here if the field was not bound, as the next lines dereference it.
    ASSERT_NE(Holder.RyvoPluginManager1, nullptr);
    EXPECT_EQ(Boxes.Texts(), (std::vector<std::string>{"Error! FileExtension needs to be 1 to 3 characters"}));
    TRyvoPluginManager& Manager = *Holder.RyvoPluginManager1;
    // The refused value is not kept: the extension reads back empty instead of holding the bad
    // text.
    EXPECT_EQ(Manager.GetPluginExtension(), "");
    EXPECT_EQ(Manager.GetPluginManagerVersion(), "2.1") << "the writers after the failing one still ran";
    EXPECT_EQ(Manager.GetPluginFolder(), "/opt/ryvo/plugins");
    EXPECT_EQ(Manager.Name(), "RyvoPluginManager1");
    EXPECT_EQ(Manager.Owner(), &Holder);
    EXPECT_EQ(Manager.DesignInfo().Left, 24);
    EXPECT_EQ(Manager.DesignInfo().Top, 16);
}

TEST_F(FormDescription, BindsBothEventsAndTheManagerLoadsFromTheProgramsFolder)
{
    TPluginHostHolder Holder(nullptr);
    ReadComponentRes(&Holder);
    ASSERT_NE(Holder.RyvoPluginManager1, nullptr);
    TRyvoPluginManager& Manager = *Holder.RyvoPluginManager1;
    EXPECT_TRUE(Boxes.Boxes().empty());
    EXPECT_EQ(Manager.GetPluginExtension(), "rtp");
    EXPECT_EQ(Manager.GetPluginFolder(), "");
    EXPECT_TRUE(Manager.GetOnStartLoading().Assigned());
    EXPECT_TRUE(Manager.GetOnFinishedLoading().Assigned());
    // The bound event carries the holder instance, so the handlers run on this Holder and fill its
    // vectors.
    EXPECT_EQ(Manager.GetOnStartLoading().Data(), &Holder);

    Manager.LoadPlugins();
    // The start event gets the file name with its extension, while the finished event below gets
    // the name the plugin reports.
    EXPECT_EQ(Holder.Offered, (std::vector<std::string>{"ryvo-plugin-selftest.rtp"}));
    ASSERT_EQ(Holder.Finished.size(), 1u);
    EXPECT_EQ(Holder.Finished[0].first, "Plugin ryvo-plugin-selftest");
    // The owner frees the manager, which unregisters the plugin.
}

} // namespace
} // namespace PluginTest
