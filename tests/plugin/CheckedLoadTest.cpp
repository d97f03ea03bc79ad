// What the manager's check read is what gets mapped: a file renamed over the checked one after
// its check, right before its load, is never loaded in its place.
#include "VetterTestSupport.h"

#include <RyvoPluginManager.h>

#include <platform/Dialogs.h>
#include <platform/Modules.h>

#include <cstdio>

namespace VetterTest {
namespace {

// The host recipe, or a host that vets nothing. OnFileChecked, which runs after the check and
// right before the load, renames a library that crashes as it loads over b.so (the veto, where
// there is one, has admitted b.so by then). Run in a child: a host that loads it dies.
class ReplacedAfterCheckTest : public testing::TestWithParam<bool> { };

TEST_P(ReplacedAfterCheckTest, LoadsTheFileChecked)
{
    const bool Vetted = GetParam();
    TTempFolder Folder;
    Folder.Add(TVetFixtures::Ordinary(), "a.so");
    Folder.Add(TVetFixtures::Ordinary(), "b.so");
    Folder.Add(TVetFixtures::Ordinary(), "c.so");
    const fs::path Incoming = Folder.Add(TVetFixtures::StaticCrash(), "incoming/b.so");
    TVetOptions Options = TestOptions();
    Options.UseCache = false;

    const int Status = RunInChild([&] {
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

INSTANTIATE_TEST_SUITE_P(Hosts, ReplacedAfterCheckTest, testing::Values(true, false),
    [](const testing::TestParamInfo<bool>& Info) { return Info.param ? "Vetting" : "NotVetting"; });

} // namespace
} // namespace VetterTest
