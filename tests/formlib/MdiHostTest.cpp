// mdi_host's frame in process, under the offscreen platform, with the real libTirrelm.so
// loaded from beside the test program as the host loads it from beside itself.
#include "MainFrame.h"

#include <ryvo/test/Gui.h>

#include <QAction>
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>

#include <gtest/gtest.h>

#include <vector>

namespace {

class MdiHostTest : public testing::Test {
protected:
    void SetUp() override
    {
        RyvoTest::InitializeApplication();
        Application->CreateForm(&MainFrame);
        MainFrame->Show();
        // The frame's window is the top-level one that holds the client area.
        for (QWidget* Window : QApplication::topLevelWidgets())
            if (auto* Found = Window->findChild<QMdiArea*>()) {
                Frame = Window;
                Area = Found;
            }
        ASSERT_NE(Area, nullptr);
    }
    void TearDown() override
    {
        // As the program ends: the library frees its children while its code is mapped.
        MainFrame->UnloadLibrary();
        delete MainFrame;
        MainFrame = nullptr;
        RyvoTest::ProcessEvents();
    }

    // Window > NAME, as the menu offers it.
    QAction* Command(const char* Text) const
    {
        for (QAction* Menu : Frame->findChild<QMenuBar*>()->actions())
            if (Menu->text() == QStringLiteral("&Window"))
                for (QAction* Action : Menu->menu()->actions())
                    if (Action->text() == QString::fromUtf8(Text))
                        return Action;
        ADD_FAILURE() << "no Window > " << Text;
        return nullptr;
    }
    std::vector<QAction*> ChildCommands() const { return {Command("&Cascade"), Command("&Tile"), Command("C&lose")}; }
    bool AllEnabled() const
    {
        for (QAction* Action : ChildCommands())
            if (!Action || !Action->isEnabled())
                return false;
        return true;
    }
    bool NoneEnabled() const
    {
        for (QAction* Action : ChildCommands())
            if (!Action || Action->isEnabled())
                return false;
        return true;
    }
    std::vector<QMdiSubWindow*> Children() const
    {
        const QList<QMdiSubWindow*> List = Area->subWindowList(QMdiArea::CreationOrder);
        return {List.begin(), List.end()};
    }
    // A closed child is freed by a posted release, and what follows its going is posted
    // in turn: two rounds, as the running loop would take them.
    static void Settle()
    {
        RyvoTest::ProcessEvents();
        RyvoTest::ProcessEvents();
    }
    QSize NewChildSize()
    {
        MainFrame->NewChild();
        Settle();
        return Children().back()->size();
    }

    QWidget* Frame = nullptr;
    QMdiArea* Area = nullptr;
};

TEST_F(MdiHostTest, CascadeTileAndCloseAreOnOfferOnlyWhileAChildIsOpen)
{
    EXPECT_TRUE(NoneEnabled());
    EXPECT_FALSE(MainFrame->ChildCommandsEnabled());

    MainFrame->NewChild();
    Settle();
    EXPECT_TRUE(AllEnabled());
    MainFrame->NewChild();
    Settle();
    EXPECT_TRUE(AllEnabled());

    // Window > Close, twice: the last child gone, nothing is on offer.
    Command("C&lose")->trigger();
    Settle();
    EXPECT_EQ(MainFrame->MDIChildCount(), 1);
    EXPECT_TRUE(AllEnabled());
    Command("C&lose")->trigger();
    Settle();
    EXPECT_EQ(MainFrame->MDIChildCount(), 0);
    EXPECT_TRUE(NoneEnabled());

    // Unloading the library closes its children all at once.
    MainFrame->NewChild();
    Settle();
    ASSERT_TRUE(AllEnabled());
    MainFrame->UnloadLibrary();
    Settle();
    EXPECT_TRUE(NoneEnabled());
    EXPECT_FALSE(MainFrame->ChildCommandsEnabled());
}

TEST_F(MdiHostTest, CascadedChildrenKeepTheSizeANewChildGets)
{
    const QSize Given = NewChildSize();
    NewChildSize();
    NewChildSize();
    // The size a new child gets is a usable one, far from a title-bar stub.
    ASSERT_GE(Given.width(), Area->viewport()->width() / 2);
    ASSERT_GE(Given.height(), Area->viewport()->height() / 2);

    Command("&Tile")->trigger();
    Settle();
    ASSERT_NE(Children().front()->size(), Given) << "tiling changed the sizes, so cascading must set them";
    Command("&Cascade")->trigger();
    Settle();

    const std::vector<QMdiSubWindow*> Subs = Children();
    ASSERT_EQ(Subs.size(), 3u);
    const QPoint Step = Subs[1]->pos() - Subs[0]->pos();
    EXPECT_EQ(Subs[0]->pos(), QPoint(0, 0));
    EXPECT_GT(Step.x(), 0);
    EXPECT_EQ(Step.x(), Step.y());
    for (std::size_t Index = 0; Index < Subs.size(); ++Index) {
        SCOPED_TRACE(Index);
        EXPECT_EQ(Subs[Index]->size(), Given);
        EXPECT_EQ(Subs[Index]->pos(), Subs[0]->pos() + Step * static_cast<int>(Index));
        EXPECT_TRUE(Area->viewport()->rect().contains(Subs[Index]->geometry()));
        // The form's own bounds follow its frame window.
        TForm* Form = MainFrame->MDIChildren(static_cast<int>(Index));
        EXPECT_EQ(QRect(Form->Left(), Form->Top(), Form->Width(), Form->Height()), Subs[Index]->geometry());
    }
    EXPECT_EQ(Area->activeSubWindow(), Subs.back()) << "the last one in front";
}

TEST_F(MdiHostTest, ManyCascadedChildrenStartAgainAtTheTopLeftAndStayInside)
{
    for (int Index = 0; Index < 12; ++Index)
        MainFrame->NewChild();
    Settle();
    Command("&Cascade")->trigger();
    Settle();
    int AtTopLeft = 0;
    for (QMdiSubWindow* Sub : Children()) {
        EXPECT_TRUE(Area->viewport()->rect().contains(Sub->geometry())) << Sub->geometry().x() << "," << Sub->geometry().y();
        AtTopLeft += Sub->pos() == QPoint(0, 0);
    }
    EXPECT_GE(AtTopLeft, 2);
}

} // namespace
