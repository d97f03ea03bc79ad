#include "PluginTestSupport.h"

#include <sys/stat.h>

namespace PluginTest {
namespace {

// A folder a host may meet in the field, with the damage the module loader's file check sees
// (a copy cut short, a fifo, a library of another machine) or the system loader refuses with a
// reason (not a library, a library it needs is missing, no entry point): each is refused with
// its message, every file that looks like a plugin is tried, and the walk reaches the last
// entry; the same whether the files are checked one by one or ahead on threads. Damage only
// the system loader meets (a corrupted dynamic section) and plugins that crash or end the
// process do take the process down; only vetting in another process keeps them out of a host.
class HostileFolder : public TPluginTest, public testing::WithParamInterface<TCache> {
protected:
    void SetUp() override
    {
        TPluginTest::SetUp();
        Folder.AddText("a-notalib.so", "#!/bin/sh\necho not a library\n");
        TruncateInsideLoadableSegments(Folder.Add(TFixtures::Recording(), "b-truncated.so"));
        Folder.Add(TFixtures::MissingDependency(), "c-missingdep.so");
        fs::create_directory(Folder.Path() / "d-folder.so");
        Folder.Add(TFixtures::Recording(), "d-folder.so/inside.so");
        Folder.Add(TFixtures::Recording(), ".e-hidden.so");
        fs::create_symlink(Folder.Add(TFixtures::Recording(), "targets/real.bin"), Folder.Path() / "f-link.so");
        fs::create_symlink(Folder.Path() / "targets/gone.bin", Folder.Path() / "g-broken.so");
        Folder.Add(TFixtures::Recording(), "h with space.so");
        Folder.Add(TFixtures::Recording(), "i-\xc3\xbcn\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9.so");
        ASSERT_EQ(mkfifo((Folder.Path() / "j-fifo.so").c_str(), 0600), 0);
        Folder.AddText("k-empty.so", "");
        Folder.Add(TFixtures::NoEntry(), "l-noentry.so");
        fs::create_directory_symlink(Folder.Path() / "targets", Folder.Path() / "m-link-to-dir.so");
        CopyForAnotherMachine(TFixtures::Recording(), Folder.Path() / "n-aarch64.so");
        Folder.Add(TFixtures::Recording(), "z-last.so");
    }
    TTempFolder Folder;
    TPolicyScope Policy {ForcedCache(GetParam())};
};

TEST_P(HostileFolder, EveryCandidateIsTriedAndTheWalkReachesTheEnd)
{
    const std::string Unicode = "i-\xc3\xbcn\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9";
    {
        TRyvoPluginManager Manager(nullptr);
        TEventLog Events;
        Events.Attach(Manager);
        Manager.SetPluginFolder(Folder.Str());
        Manager.SetPluginExtension("so");

        Manager.LoadPlugins();

        EXPECT_EQ(Events.Offered, (std::vector<std::string>{"a-notalib.so", "b-truncated.so", "c-missingdep.so",
                                                            "f-link.so", "h with space.so", Unicode + ".so",
                                                            "k-empty.so", "l-noentry.so", "n-aarch64.so", "z-last.so"}));
        std::vector<std::string> Loaded;
        for (const auto& [Name, Glyph] : Events.Finished)
            Loaded.push_back(Name);
        EXPECT_EQ(Loaded, (std::vector<std::string>{"Plugin f-link", "Plugin h with space", "Plugin " + Unicode,
                                                     "Plugin z-last"}));
        EXPECT_EQ(Manager.GetPluginCount(), 4);

        struct TExpected {
            const char* Text;
            const char* Reason;
        };
        const std::vector<TExpected> Expected{
            {"Couldn't find the Plugin!", "a-notalib.so"},
            {"Couldn't find the Plugin!", "truncated"},
            {"Couldn't find the Plugin!", "libryvo_fixture_gone.so"},
            {"Couldn't find the Plugin!", "k-empty.so"},
            {"Couldn't find RegisterPlugin function in plugin", "RegisterPlugin"},
            {"Couldn't find the Plugin!", "n-aarch64.so: built for AArch64; this program is x86-64"},
        };
        ASSERT_EQ(Boxes.Boxes().size(), Expected.size()) << testing::PrintToString(Boxes.Texts());
        for (std::size_t I = 0; I < Expected.size(); ++I) {
            EXPECT_EQ(Boxes.Boxes()[I].Text, Expected[I].Text);
            EXPECT_NE(Boxes.Boxes()[I].Details.find(Expected[I].Reason), std::string::npos)
                << "box " << I << ": " << Boxes.Boxes()[I].Details;
        }
        EXPECT_FALSE(IsLoaded(Folder.Path() / ".e-hidden.so"));
        EXPECT_FALSE(IsLoaded(Folder.Path() / "d-folder.so/inside.so"));
    }
    std::vector<std::string> Unregistered;
    for (const std::string& Line : CallLog())
        if (Line.ends_with("UnregisterPlugin"))
            Unregistered.push_back(Line);
    EXPECT_EQ(Unregistered.size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Cache, HostileFolder, testing::Values(TCache::Warm, TCache::Cold));

} // namespace
} // namespace PluginTest
