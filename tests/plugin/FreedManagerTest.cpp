// Host code that frees the manager's owner, and so the manager, from inside one of its events or
// while one of its boxes is shown: the call ends at once without touching the manager again.
#include "PluginTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <functional>

namespace PluginTest {
namespace {

enum class TFreeIn { StartLoading, FinishedLoading, Box };

struct TFreeCase {
    const char* Label;
    TFreeIn When;
    bool Walk;           // LoadPlugins over the folder, else LoadPlugin of its first file
    bool FirstIsBroken;  // the first file is no library, so its load shows a box
    std::vector<std::string> Offered;
    std::vector<std::string> Calls;
};

// Calls Shown for every box, in place of showing it.
class TCallingPresenter : public TDialogPresenter {
public:
    void Present(const TMessageBox& Box) override
    {
        Texts.push_back(Box.Text);
        if (Shown)
            Shown();
    }
    std::vector<std::string> Texts;
    std::function<void()> Shown;
};

class FreedManagerTest : public TPluginTest, public testing::WithParamInterface<TFreeCase> {
protected:
    void SetUp() override
    {
        TPluginTest::SetUp();
        if (GetParam().FirstIsBroken)
            Folder.AddText("a.so", "not a library");
        else
            Folder.Add(TFixtures::Recording(), "a.so");
        Folder.Add(TFixtures::Recording(), "b.so");
        Manager->SetPluginFolder(Folder.Str());
        Manager->SetPluginExtension("so");
        Manager->SetOnStartLoading(TStartLoadingEvent(this, &FreedManagerTest::StartLoading));
        Manager->SetOnFinishedLoading(TFinishedLoadingEvent(this, &FreedManagerTest::FinishedLoading));
    }
    void TearDown() override { delete Owner; }

    void FreeOwner(TFreeIn When)
    {
        if (When != GetParam().When || !Owner)
            return;
        delete Owner; // takes the manager along
        Owner = nullptr;
    }
    void StartLoading(TObject*, AnsiString FileName, bool&)
    {
        Offered.push_back(FileName);
        FreeOwner(TFreeIn::StartLoading);
    }
    void FinishedLoading(TObject*, AnsiString, HICON) { FreeOwner(TFreeIn::FinishedLoading); }

    TTempFolder Folder;
    TComponent* Owner = new TComponent(nullptr);
    TRyvoPluginManager* Manager = new TRyvoPluginManager(Owner);
    std::vector<std::string> Offered;
};

TEST_P(FreedManagerTest, TheCallEndsAtOnceAndTheManagersPluginsAreUnregistered)
{
    TCallingPresenter Presenter;
    Presenter.Shown = [this] { FreeOwner(TFreeIn::Box); };
    TDialogPresenter* Previous = SetDialogPresenter(&Presenter);
    if (GetParam().Walk)
        Manager->LoadPlugins();
    else
        Manager->LoadPlugin(Folder / "a.so");
    SetDialogPresenter(Previous);

    EXPECT_EQ(Owner, nullptr) << "the handler freed the owner";
    EXPECT_EQ(Offered, GetParam().Offered) << "no file after the one the manager was freed in";
    EXPECT_EQ(CallLog(), GetParam().Calls);
    EXPECT_EQ(Presenter.Texts.size(), GetParam().FirstIsBroken ? 1u : 0u);
}

const std::vector<std::string> LoadedAndUnregistered{"a#1 RegisterPlugin", "a#1 GetPluginGlyph", "a#1 GetPluginName",
    "a#1 UnregisterPlugin"};

INSTANTIATE_TEST_SUITE_P(Handlers, FreedManagerTest,
    testing::Values(TFreeCase{"StartLoadingInTheWalk", TFreeIn::StartLoading, true, false, {"a.so"}, {}},
        TFreeCase{"FinishedLoadingInTheWalk", TFreeIn::FinishedLoading, true, false, {"a.so"}, LoadedAndUnregistered},
        TFreeCase{"BoxInTheWalk", TFreeIn::Box, true, true, {"a.so"}, {}},
        TFreeCase{"FinishedLoadingInLoadPlugin", TFreeIn::FinishedLoading, false, false, {}, LoadedAndUnregistered},
        TFreeCase{"BoxInLoadPlugin", TFreeIn::Box, false, true, {}, {}}),
    [](const auto& Info) { return std::string(Info.param.Label); });

// The same through the real box: the owner goes while the box is up, then the user clicks OK.
class FreedWhileTheRealBoxIsShown : public TPluginTest { };

TEST_F(FreedWhileTheRealBoxIsShown, TheWalkEndsOnceTheBoxIsClosed)
{
    TTempFolder Folder;
    Folder.AddText("a.so", "not a library");
    Folder.Add(TFixtures::Recording(), "b.so");
    auto* Owner = new TComponent(nullptr);
    auto* Manager = new TRyvoPluginManager(Owner);
    Manager->SetPluginFolder(Folder.Str());
    Manager->SetPluginExtension("so");
    std::vector<std::string> Offered;
    Manager->SetOnStartLoading([&Offered](TObject*, AnsiString FileName, bool&) { Offered.push_back(FileName); });

    bool Seen = false;
    auto* Poll = new QTimer(QCoreApplication::instance());
    QObject::connect(Poll, &QTimer::timeout, Poll, [&] {
        auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!Box || !Box->isVisible())
            return;
        Poll->stop();
        Poll->deleteLater();
        Seen = true;
        EXPECT_EQ(Box->text().toStdString(), "Couldn't find the Plugin!");
        delete Owner;
        Owner = nullptr;
        Box->button(QMessageBox::Ok)->click();
    });
    Poll->start(10);
    TDialogPresenter* Previous = SetDialogPresenter(nullptr); // the windowed layer's own boxes
    Manager->LoadPlugins(); // returns once the box was closed
    SetDialogPresenter(Previous);

    EXPECT_TRUE(Seen) << "no modal message box came up";
    EXPECT_EQ(Owner, nullptr);
    EXPECT_EQ(Offered, (std::vector<std::string>{"a.so"}));
    EXPECT_EQ(CallLog(), std::vector<std::string>{}) << "b.so was never loaded";
    delete Owner;
}

} // namespace
} // namespace PluginTest
