// The manager's stage observer: told of each stage of LoadPlugin and UnLoadPlugin before it
// begins, and a throw from it ends the call there.
#include "PluginTestSupport.h"

#include <PluginVetter.h>

#include <functional>
#include <stdexcept>

namespace PluginTest {
namespace {

using S = TVetStage;

struct TStagesCase {
    const char* Label;
    std::function<std::string(const TTempFolder&)> Prepare; // the name given to LoadPlugin
    std::vector<TVetStage> Stages;                          // LoadPlugin, then UnLoadPlugin of each plugin
};

std::ostream& operator<<(std::ostream& Out, const TStagesCase& C)
{
    return Out << C.Label;
}

class StageObserverTest : public TPluginTest, public testing::WithParamInterface<TStagesCase> { };

TEST_P(StageObserverTest, HearsEachStageTheCallReaches)
{
    TTempFolder Folder;
    const std::string Name = GetParam().Prepare(Folder);
    TRyvoPluginManager Manager(nullptr);
    std::vector<TVetStage> Heard;
    Manager.SetStageObserver([&Heard](TVetStage Stage) { Heard.push_back(Stage); });

    Manager.LoadPlugin(Name);
    while (Manager.GetPluginCount() > 0)
        Manager.UnLoadPlugin(0);

    EXPECT_EQ(Heard, GetParam().Stages);
}

INSTANTIATE_TEST_SUITE_P(Calls, StageObserverTest, testing::Values(
    TStagesCase{"EmptyName", [](const TTempFolder&) { return std::string(); }, {}},
    TStagesCase{"NoSuchFile", [](const TTempFolder& F) { return F.Str() + "/absent.so"; }, {S::Loading}},
    TStagesCase{"NoEntryPoint", [](const TTempFolder& F) { return F.Add(TFixtures::NoEntry(), "noentry.so").string(); },
        {S::Loading, S::LookingUp}},
    TStagesCase{"Refuses", [](const TTempFolder& F) { return F.Add(TFixtures::Refuses(), "refuses.so").string(); },
        {S::Loading, S::LookingUp, S::Registering}},
    TStagesCase{"Registers", [](const TTempFolder& F) { return F.Add(TFixtures::Recording(), "plugin.so").string(); },
        {S::Loading, S::LookingUp, S::Registering, S::Glyph, S::Name, S::Unloading}}),
    [](const testing::TestParamInfo<TStagesCase>& Info) { return std::string(Info.param.Label); });

// What the observer throws reaches LoadPlugin's caller before the stage begins: a throw at
// Registering leaves the entry point uncalled and nothing registered or shown.
TEST_F(TPluginTest, AThrowFromTheStageObserverEndsLoadPluginBeforeThatStage)
{
    TTempFolder Folder;
    const fs::path Plugin = Folder.Add(TFixtures::Recording(), "plugin.so");
    TRyvoPluginManager Manager(nullptr);
    Manager.SetStageObserver([](TVetStage Stage) {
        if (Stage == TVetStage::Registering)
            throw std::runtime_error("stop before RegisterPlugin");
    });

    EXPECT_THROW(Manager.LoadPlugin(Plugin.string()), std::runtime_error);

    EXPECT_EQ(Manager.GetPluginCount(), 0);
    EXPECT_TRUE(Boxes.Boxes().empty());
    EXPECT_TRUE(CallLog().empty()) << testing::PrintToString(CallLog());
}

} // namespace
} // namespace PluginTest
