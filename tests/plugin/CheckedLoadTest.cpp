// What the manager's check read is what gets mapped: a file renamed over the checked one after
// its check, right before its load, is never loaded in its place.
#include "VetterTestSupport.h"

#include <RyvoPluginManager.h>

#include <platform/Dialogs.h>
#include <platform/ModuleLookAhead.h>
#include <platform/Modules.h>

#include <cstdio>

namespace VetterTest {
namespace {

struct THostCase {
    const char* Name;
    bool Vetted;
    bool Ahead; // the walk checks every file on threads first, and opens each again to load it
};

void PrintTo(const THostCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

// The host recipe, or a host that vets nothing. OnFileChecked, which runs after the check and
// right before the load, renames a library that crashes as it loads over b.so (the veto, where
// there is one, has admitted b.so by then). Run in a child: a host that loads it dies.
class ReplacedAfterCheckTest : public testing::TestWithParam<THostCase> { };

TEST_P(ReplacedAfterCheckTest, LoadsTheFileChecked)
{
    const bool Vetted = GetParam().Vetted;
    const bool Ahead = GetParam().Ahead;
    TTempFolder Folder;
    Folder.Add(TVetFixtures::Ordinary(), "a.so");
    Folder.Add(TVetFixtures::Ordinary(), "b.so");
    Folder.Add(TVetFixtures::Ordinary(), "c.so");
    const fs::path Incoming = Folder.Add(TVetFixtures::StaticCrash(), "incoming/b.so");
    TVetOptions Options = TestOptions();
    Options.UseCache = false;

    const int Status = RunInChild([&] {
        if (Ahead) {
            TModuleLookAhead::TPolicy Policy;
            Policy.MinFiles = 0;
            Policy.Cache = TModuleLookAhead::TPolicy::TCache::Cold;
            TModuleLookAhead::SetPolicy(Policy);
        }
        TRecordingPresenter Boxes;
        TDialogPresenterScope Presenting(&Boxes);
        std::vector<std::string> Loaded;
        {
            TRyvoPluginManager Manager(nullptr);
            Manager.SetPluginFolder(Folder.Str());
            Manager.SetPluginExtension("so");
            TPluginVetter Vetter(Options);
            std::unique_ptr<TVetRun> Run;
            TFileCheckedEvent Veto;
            if (Vetted) {
                Run = Vetter.StartFolder(Manager.GetPluginFolder(), Manager.GetPluginExtension());
                Veto = Run->Veto();
            }
            Manager.SetOnFileChecked([&](TObject* Sender, const AnsiString& FileName, const TFileIdentity& Identity,
                                         bool& AllowLoad) {
                if (Veto)
                    Veto(Sender, FileName, Identity, AllowLoad);
                if (FileName == "b.so")
                    fs::rename(Incoming, Folder.Path() / "b.so");
            });
            Manager.SetOnFinishedLoading([&](TObject*, AnsiString Name, HICON) { Loaded.push_back(Name); });
            Manager.LoadPlugins();
            if (Run)
                Run->Finish();
        }
        const std::vector<std::string> Expected{"Vetted a", "Vetted b", "Vetted c"};
        if (Loaded != Expected || !Boxes.Boxes.empty()) {
            std::fprintf(stderr, "loaded %s, %zu boxes\n", testing::PrintToString(Loaded).c_str(), Boxes.Boxes.size());
            return 1;
        }
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(Status)) << "the host died (status " << Status << ")";
    EXPECT_EQ(WEXITSTATUS(Status), 0);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ReplacedAfterCheckTest,
    testing::Values(THostCase{"Vetting", true, false}, THostCase{"NotVetting", false, false},
        THostCase{"VettingCheckedAhead", true, true}, THostCase{"NotVettingCheckedAhead", false, true}),
    [](const testing::TestParamInfo<THostCase>& Info) { return std::string(Info.param.Name); });

} // namespace
} // namespace VetterTest
