// A clean verdict is about one file, named by its identity: a host loads a file only while its
// own check reads that identity right before the load.
#include "VetterTestSupport.h"

#include <RyvoPluginManager.h>

#include <platform/Dialogs.h>
#include <platform/Modules.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace VetterTest {
namespace {

TFileIdentity IdentityOf(const fs::path& File)
{
    TFileIdentity Identity;
    EXPECT_TRUE(ReadFileIdentityAt(AT_FDCWD, File.c_str(), Identity)) << File;
    return Identity;
}

// The host recipe with the veto in OnFileChecked. Its own OnStartLoading replaces b.so by a
// crashing file (by rename, as an update lands) after b.so was vetted. Run in a child: a host
// that loads it dies.
class SwappedFileTest : public testing::TestWithParam<bool> { };

TEST_P(SwappedFileTest, IsVettedAgainAndNotLoaded)
{
    const bool Cached = GetParam();
    TTempFolder Folder;
    TTempFolder Cache;
    Folder.Add(TVetFixtures::Ordinary(), "a.so");
    Folder.Add(TVetFixtures::Ordinary(), "b.so");
    Folder.Add(TVetFixtures::Ordinary(), "c.so");
    const fs::path Incoming = Folder.Add(TVetFixtures::Segfault(), "incoming/b.so");
    TVetOptions Options = TestOptions();
    Options.UseCache = Cached;
    Options.CacheFile = Cache / "verdicts";
    if (Cached) {
        ASSERT_TRUE(TPluginVetter(Options).VetFolder(Folder.Str(), "so").Vetted);
    }
    const std::string Swapped = "b.so";

    const int Status = RunInChild([&] {
        TRecordingPresenter Boxes;
        TDialogPresenterScope Presenting(&Boxes);
        std::vector<std::string> Loaded;
        TVetReport Report;
        {
            TRyvoPluginManager Manager(nullptr);
            Manager.SetPluginFolder(Folder.Str());
            Manager.SetPluginExtension("so");
            TPluginVetter Vetter(Options);
            const std::unique_ptr<TVetRun> Run = Vetter.StartFolder(Manager.GetPluginFolder(), Manager.GetPluginExtension());
            Manager.SetOnStartLoading([&](TObject*, AnsiString FileName, bool&) {
                if (FileName == Swapped) {
                    // Vetted by now: the verdict came in before this file's turn.
                    Run->Wait(FileName);
                    fs::rename(Incoming, Folder.Path() / "b.so");
                }
            });
            Manager.SetOnFileChecked(Run->Veto());
            Manager.SetOnFinishedLoading([&](TObject*, AnsiString Name, HICON) { Loaded.push_back(Name); });
            Manager.LoadPlugins();
            Report = Run->Finish();
        }
        const std::vector<std::string> Expected{"Vetted a", "Vetted c"};
        const std::vector<std::string> Verdicts{"a.so: loaded \"Vetted a\", no icon",
            "b.so: crashed in RegisterPlugin (SIGSEGV)", "c.so: loaded \"Vetted c\", no icon"};
        if (Loaded != Expected || Describe(Report) != Verdicts || !Boxes.Boxes.empty()) {
            std::fprintf(stderr, "loaded %s\nverdicts %s\n", testing::PrintToString(Loaded).c_str(),
                testing::PrintToString(Describe(Report)).c_str());
            return 1;
        }
        return 0;
    });

    ASSERT_TRUE(WIFEXITED(Status)) << "the host died (status " << Status << ")";
    EXPECT_EQ(WEXITSTATUS(Status), 0);
}

INSTANTIATE_TEST_SUITE_P(Cache, SwappedFileTest, testing::Values(false, true),
    [](const testing::TestParamInfo<bool>& Info) { return Info.param ? "Warm" : "Off"; });

// b.so is a link. While one scanner vets the folder in order, a-flip.so points it at an
// ordinary plugin and c-flop.so points it back at a crashing one: the clean verdict is about
// the file the scanner opened, so it does not become a lasting clean verdict for the crasher.
TEST(VetBind, ALinkRepointedWhileVettingLeavesNoCleanVerdictForTheFileItLeadsTo)
{
    TTempFolder Folder;
    TTempFolder Cache;
    const fs::path Good = Folder.Add(TVetFixtures::Ordinary(), "targets/good.so");
    const fs::path Bad = Folder.Add(TVetFixtures::Segfault(), "targets/bad.so");
    const fs::path Link = Folder.Path() / "b.so";
    fs::create_symlink(Bad, Link);
    Folder.Add(TVetFixtures::Relink(), "a-flip.so");
    Folder.AddText("a-flip.so.relink", Link.string() + "\n" + Good.string() + "\n");
    Folder.Add(TVetFixtures::Relink(), "c-flop.so");
    Folder.AddText("c-flop.so.relink", Link.string() + "\n" + Bad.string() + "\n");
    TVetOptions Options = TestOptions();
    Options.Scanners = 1;
    Options.UseCache = true;
    Options.CacheFile = Cache / "verdicts";
    // The plugins stand in for an update landing beside the scanner: they must be let write the folder.
    Options.Protections &= ~VetProtection::FileWrites;

    const TVetReport First = TPluginVetter(Options).VetFolder(Folder.Str(), "so");
    ASSERT_EQ(Describe(First), (std::vector<std::string>{"a-flip.so: loaded \"Vetted a-flip\", no icon",
                                   "b.so: loaded \"Vetted b\", no icon", "c-flop.so: loaded \"Vetted c-flop\", no icon"}));
    EXPECT_EQ(First.Verdicts[1].Identity, IdentityOf(Good));
    ASSERT_EQ(fs::read_symlink(Link), Bad);

    // Vetted again, from the cache where it still holds: the link leads to the crasher now.
    const TVetReport Second = TPluginVetter(Options).VetFolder(Folder.Str(), "so");
    EXPECT_EQ(Describe(Second), (std::vector<std::string>{"a-flip.so: loaded \"Vetted a-flip\", no icon",
                                    "b.so: crashed in RegisterPlugin (SIGSEGV)", "c-flop.so: loaded \"Vetted c-flop\", no icon"}));
    EXPECT_FALSE(Second.Verdicts[1].FromCache);
    EXPECT_TRUE(Second.Verdicts[0].FromCache);
    ExpectNoChildren();
}

struct TAdmitCase {
    const char* Name;
    TFileIdentity (*Identity)(const fs::path& File);
    bool Admitted;
    const char* Verdict; // after Admit
    int Scanners;        // started in all
};

void PrintTo(const TAdmitCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

class AdmitTest : public testing::TestWithParam<TAdmitCase> { };

TEST_P(AdmitTest, HoldsTheVerdictAgainstTheIdentityTheHostRead)
{
    TTempFolder Folder;
    const fs::path File = Folder.Add(TVetFixtures::Ordinary(), "a.so");
    TPluginVetter Vetter(TestOptions());
    const std::unique_ptr<TVetRun> Run = Vetter.StartFolder(Folder.Str(), "so");

    const TVetVerdict* Verdict = nullptr;
    EXPECT_EQ(Run->Admit("a.so", GetParam().Identity(File), &Verdict), GetParam().Admitted);
    ASSERT_NE(Verdict, nullptr);
    EXPECT_EQ(DescribeVerdict(*Verdict), GetParam().Verdict);
    EXPECT_FALSE(Run->Admit("other.so", IdentityOf(File), &Verdict));
    EXPECT_EQ(Verdict, nullptr);
    EXPECT_EQ(Run->Finish().ScannersStarted, GetParam().Scanners);
    EXPECT_FALSE(Run->Admit("a.so", IdentityOf(File)));
    ExpectNoChildren();
}

INSTANTIATE_TEST_SUITE_P(Identities, AdmitTest, testing::Values(
    TAdmitCase{"TheFilesOwn", [](const fs::path& F) { return IdentityOf(F); }, true,
        "loaded \"Vetted a\", no icon", 1},
    TAdmitCase{"None", [](const fs::path&) { return TFileIdentity{}; }, false,
        "not vetted: replaced after it was vetted", 2},
    TAdmitCase{"AnotherFiles", [](const fs::path& F) {
        TFileIdentity Other = IdentityOf(F);
        ++Other.Inode;
        return Other;
    }, false, "not vetted: replaced after it was vetted", 2}),
    [](const testing::TestParamInfo<TAdmitCase>& Info) { return std::string(Info.param.Name); });

// The manager's hook: after OnStartLoading, with the identity its check read, and a veto
// skips the file without a box.
TEST(FileChecked, RunsWithTheIdentityTheCheckReadAndItsVetoSkipsTheFile)
{
    TTempFolder Folder;
    const fs::path A = Folder.Add(TVetFixtures::Ordinary(), "a.so");
    const fs::path B = Folder.Add(TVetFixtures::Ordinary(), "b.so");
    TRecordingPresenter Boxes;
    TDialogPresenterScope Presenting(&Boxes);
    std::vector<std::string> Events;
    std::vector<TFileIdentity> Identities;
    {
        TRyvoPluginManager Manager(nullptr);
        Manager.SetPluginFolder(Folder.Str());
        Manager.SetPluginExtension("so");
        Manager.SetOnStartLoading([&](TObject*, AnsiString FileName, bool&) { Events.push_back("start " + FileName); });
        Manager.SetOnFileChecked([&](TObject*, const AnsiString& FileName, const TFileIdentity& Identity, bool& AllowLoad) {
            Events.push_back("checked " + FileName);
            Identities.push_back(Identity);
            AllowLoad = FileName != "a.so";
        });
        Manager.SetOnFinishedLoading([&](TObject*, AnsiString Name, HICON) { Events.push_back("loaded " + Name); });
        Manager.LoadPlugins();
        const std::vector<TPluginFile> Files = Manager.GetPluginFiles();
        ASSERT_EQ(Files.size(), 2u);
        EXPECT_EQ(Files[1].FileName, "b.so");
        EXPECT_EQ(Files[1].Path, B.string());
    }
    Presenting.Restore();
    EXPECT_EQ(Events, (std::vector<std::string>{"start a.so", "checked a.so", "start b.so", "checked b.so", "loaded Vetted b"}));
    EXPECT_EQ(Identities, (std::vector<TFileIdentity>{IdentityOf(A), IdentityOf(B)}));
    EXPECT_TRUE(Boxes.Boxes.empty());
}

} // namespace
} // namespace VetterTest
