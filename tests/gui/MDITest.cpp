/*
 * Checks MDI frames and their children against the Qt objects behind them: the frame's QMdiArea
 * and the QMdiSubWindow around each child. The tests read the same state through the form and
 * through Qt and expect both to agree. A frame has to exist before a child is constructed; the
 * refusal cases cover the constructor's exception when it does not. The arranging cases start with
 * MDIArrangeTest::Open, which records how freshly opened children are sized and spaced, and
 * measure Cascade against that.
 */
#include "GuiTest.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStyle>

#include <algorithm>
#include <ostream>
#include <vector>

// Failures name the rectangles rather than dumping their bytes.
void PrintTo(const QPoint& Point, std::ostream* Out)
{
    *Out << Point.x() << "," << Point.y();
}
// GoogleTest finds PrintTo through the argument's namespace, so these overloads stay outside the
// unnamed namespace below. A rectangle at 208,103 prints as "208,103 400x200".
void PrintTo(const QRect& Rect, std::ostream* Out)
{
    *Out << Rect.x() << "," << Rect.y() << " " << Rect.width() << "x" << Rect.height();
}

namespace {

const char* const NoFrame = "Cannot create form. No MDI forms are currently active";

// The form's window sits inside the sub-window, so its parent is the one wanted. Gives null when
// there is no window or the parent is of another type.
QMdiSubWindow* SubWindowOf(TForm* Form)
{
    QWidget* Window = WidgetOf(Form);
    return Window ? qobject_cast<QMdiSubWindow*>(Window->parentWidget()) : nullptr;
}

using MDITest = GuiTest;

TEST_F(MDITest, ChildrenJoinTheFramesClientAreaWhereTheFramePlacesThem)
{
    TFrameForm* Frame = nullptr;
    Application->CreateForm(&Frame);
    ASSERT_EQ(Application->MainForm(), Frame);
    auto* Area = WidgetOf(Frame)->findChild<QMdiArea*>();
    ASSERT_NE(Area, nullptr);
    EXPECT_EQ(Area->geometry(), WidgetOf(Frame)->rect());

    auto* First = new TChildForm(Application);
    auto* Second = new TChildForm(Application);
    QMdiSubWindow* FirstSub = SubWindowOf(First);
    QMdiSubWindow* SecondSub = SubWindowOf(Second);
    ASSERT_NE(FirstSub, nullptr);
    ASSERT_NE(SecondSub, nullptr);
    for (QMdiSubWindow* Sub : {FirstSub, SecondSub}) {
        EXPECT_EQ(Sub->mdiArea(), Area);
        EXPECT_TRUE(Sub->isVisible());
        EXPECT_EQ(Sub->windowTitle().toStdString(), "MDI child");
        EXPECT_TRUE(Area->viewport()->rect().contains(Sub->geometry()));
        // poDefault: the frame chooses, not the stored bounds.
        EXPECT_NE(Sub->geometry(), QRect(208, 103, 400, 200));
        // The program's icon (here the platform's default), never the toolkit's logo.
        const auto Image = [](const QIcon& Icon) { return Icon.pixmap(16).toImage(); };
        // With a null application icon the equality below could hold between two empty images, so
        // the test stops here first.
        ASSERT_FALSE(QApplication::windowIcon().isNull());
        // QIcon has no equality operator, so both icons are rendered at 16 pixels and compared as
        // images.
        EXPECT_EQ(Image(Sub->windowIcon()), Image(QApplication::windowIcon()));
        EXPECT_NE(Image(Sub->windowIcon()), Image(Sub->style()->standardIcon(QStyle::SP_TitleBarMenuButton)));
    }
    EXPECT_NE(FirstSub->pos(), SecondSub->pos());
    EXPECT_TRUE(First->Visible());
    // A child's Left and Top count from the frame's client area, and its Width and Height include
    // the sub-window's title bar and border.
    EXPECT_EQ(QRect(First->Left(), First->Top(), First->Width(), First->Height()), FirstSub->geometry());
    EXPECT_TRUE(WidgetOf(First->Label1)->isVisible());

    // What a host that places Qt widgets of its own meets.
    EXPECT_EQ(MDIAreaOf(Frame), Area);
    EXPECT_EQ(MDIAreaOf(First), nullptr);
    EXPECT_EQ(MDIAreaOf(nullptr), nullptr);
    // The sub-window lies inside the frame's area, yet it must resolve to the child, the nearest
    // form, and not to the frame.
    EXPECT_EQ(FormOfWidget(FirstSub), First);
    EXPECT_EQ(FormOfWidget(WidgetOf(First->Label1)), First);
    EXPECT_EQ(FormOfWidget(Area), Frame);
    EXPECT_EQ(FormOfWidget(nullptr), nullptr);
    QWidget Loose;
    EXPECT_EQ(FormOfWidget(&Loose), nullptr);

    EXPECT_EQ(Frame->MDIChildCount(), 2);
    EXPECT_EQ(Frame->MDIChildren(0), First);
    EXPECT_EQ(Frame->MDIChildren(1), Second);
    // Two children give the valid indexes 0 and 1, in order of creation; 2 is the first one past
    // the end.
    EXPECT_THROW(Frame->MDIChildren(2), EListError);
    EXPECT_EQ(Frame->ActiveMDIChild(), Second);
    First->Show(); // an MDI child already shown comes to the front
    EXPECT_EQ(Frame->ActiveMDIChild(), First);

}

QRect BoundsOf(const TForm* Form)
{
    return {Form->Left(), Form->Top(), Form->Width(), Form->Height()};
}

// A frame with Count children just opened, each placed by the frame.
class MDIArrangeTest : public GuiTest {
protected:
    // Count must be at least 2, since Step is the distance between the first two sub-windows. Call
    // it before any arranging: the size and step have to come from children the frame has just
    // placed.
    void Open(int Count)
    {
        Application->CreateForm(&Frame);
        Area = MDIAreaOf(Frame);
        ASSERT_NE(Area, nullptr);
        for (int Index = 0; Index < Count; ++Index) {
            Children.push_back(new TChildForm(Application));
            Subs.push_back(SubWindowOf(Children.back()));
            ASSERT_NE(Subs.back(), nullptr);
        }
        NewChildSize = Subs.front()->size();
        Step = QPoint(Subs[1]->pos() - Subs[0]->pos());
    }
    // Sub-window geometry is relative to the viewport, so this rectangle can be compared with it
    // directly.
    QRect Client() const { return Area->viewport()->rect(); }

    TFrameForm* Frame = nullptr;
    QMdiArea* Area = nullptr;
    // Children[i] and Subs[i] belong together. The forms are constructed with Application as
    // owner, and the fixture does not delete them.
    std::vector<TChildForm*> Children;
    std::vector<QMdiSubWindow*> Subs;
    QSize NewChildSize;
    QPoint Step;
};

TEST_F(MDIArrangeTest, CascadeGivesEveryChildTheSizeANewChildGetsATitleBarApart)
{
    Open(3);
    // A new child's size is a usable one, far from a title-bar stub.
    ASSERT_GE(NewChildSize.width(), Client().width() / 2);
    ASSERT_GE(NewChildSize.height(), Client().height() / 2);
    // A step of at least one title bar keeps the title of each covered child in sight.
    ASSERT_GE(Step.x(), Subs[0]->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, Subs[0]));
    // The wrapping test divides by Step.x() alone, which works because the step is a true
    // diagonal.
    ASSERT_EQ(Step.x(), Step.y());

    Frame->Tile();
    ASSERT_NE(Subs[0]->size(), NewChildSize) << "tiling changed the sizes, so cascading must set them";
    Frame->Cascade();

    for (std::size_t Index = 0; Index < Subs.size(); ++Index) {
        SCOPED_TRACE(Index);
        // With a step of 24,24 the three children sit at 0,0, then 24,24, then 48,48.
        EXPECT_EQ(Subs[Index]->geometry(), QRect(Step * static_cast<int>(Index), NewChildSize));
        EXPECT_TRUE(Client().contains(Subs[Index]->geometry()));
        EXPECT_EQ(BoundsOf(Children[Index]), Subs[Index]->geometry());
    }
    EXPECT_EQ(Frame->ActiveMDIChild(), Children.back()) << "the last one in front";

    // Cascaded children stay where they are when the frame changes size; tiled ones would follow.
    const QRect Before = Subs[1]->geometry();
    Frame->SetBounds(Frame->Left(), Frame->Top(), Frame->Width() + 40, Frame->Height() + 30);
    // The area reacts to the resize through events; without this the comparison could run before
    // anything had a chance to move.
    RyvoTest::ProcessEvents();
    EXPECT_EQ(Subs[1]->geometry(), Before);
}

TEST_F(MDIArrangeTest, CascadeKeepsTheActiveChildInFront)
{
    Open(3);
    Children[0]->Show();
    ASSERT_EQ(Frame->ActiveMDIChild(), Children[0]);
    Frame->Cascade();
    EXPECT_EQ(Frame->ActiveMDIChild(), Children[0]);
    // Cascade goes from the back of the stack to the front, not by creation. Showing child 0 made
    // the order 1, 2, 0, so child 1 gets the corner, child 2 one step and child 0 two.
    EXPECT_EQ(Subs[0]->pos(), Step * 2);
    EXPECT_EQ(Subs[1]->pos(), QPoint(0, 0));
    EXPECT_EQ(Subs[2]->pos(), Step);
}

TEST_F(MDIArrangeTest, ManyCascadedChildrenStartAgainAtTheTopLeftInsideTheArea)
{
    Open(20);
    // Taken before Cascade moves anything, so that the loop can compare where children opened with
    // where a cascade puts them.
    const QList<QPoint> Opened = [this] {
        QList<QPoint> At;
        for (QMdiSubWindow* Sub : Subs)
            At.push_back(Sub->pos());
        return At;
    }();
    Frame->Cascade();
    // As many places as fit before the next child would leave the client area.
    const int Room = std::min(Client().width() - NewChildSize.width(), Client().height() - NewChildSize.height());
    // If the child is 120 narrower and 100 lower than the area, Room is 100; a step of 24 then
    // gives 100 / 24 + 1 = 5 places, and child 5 is back at the corner.
    const int Places = Room / Step.x() + 1;
    ASSERT_GE(Places, 2);
    // With at most 9 places, child 18 starts a third run at the latest.
    ASSERT_LT(Places, 10) << "twenty children wrap at least twice";
    for (std::size_t Index = 0; Index < Subs.size(); ++Index) {
        SCOPED_TRACE(Index);
        EXPECT_EQ(Subs[Index]->geometry(), QRect(Step * (static_cast<int>(Index) % Places), NewChildSize));
        EXPECT_TRUE(Client().contains(Subs[Index]->geometry()));
        // New children go where a cascade puts them, past the first wrap too.
        EXPECT_EQ(Opened[static_cast<int>(Index)], Subs[Index]->pos());
    }
}

TEST_F(MDIArrangeTest, CascadeLeavesMinimisedAndHiddenChildrenAndRestoresMaximisedOnes)
{
    Open(4);
    Subs[0]->showMinimized();
    // Read after minimising, so it is the minimised geometry that Cascade must leave alone.
    const QRect Icon = Subs[0]->geometry();
    Children[1]->Hide();
    Subs[3]->showMaximized();
    ASSERT_TRUE(Subs[3]->isMaximized());

    Frame->Cascade();

    EXPECT_TRUE(Subs[0]->isMinimized());
    EXPECT_EQ(Subs[0]->geometry(), Icon);
    EXPECT_FALSE(Subs[1]->isVisible());
    EXPECT_FALSE(Children[1]->Visible());
    EXPECT_FALSE(Subs[3]->isMaximized());
    // The minimised and the hidden child use up no place: child 2 takes the corner and child 3,
    // active and no longer maximised, comes one step after it.
    EXPECT_EQ(Subs[2]->geometry(), QRect(QPoint(0, 0), NewChildSize));
    EXPECT_EQ(Subs[3]->geometry(), QRect(Step, NewChildSize));
    EXPECT_EQ(BoundsOf(Children[3]), Subs[3]->geometry());
    EXPECT_EQ(Frame->ActiveMDIChild(), Children[3]);
}

TEST_F(MDIArrangeTest, TileSharesTheWholeAreaAmongTheChildren)
{
    Open(4);
    Frame->Tile();
    int Covered = 0;
    for (std::size_t Index = 0; Index < Subs.size(); ++Index) {
        SCOPED_TRACE(Index);
        const QRect G = Subs[Index]->geometry();
        // Two by two: each a quarter of the area, not a title-bar stub.
        EXPECT_GE(G.width(), Client().width() / 2 - 1);
        // The 1 allows for an odd size that does not halve evenly: of 401 pixels, 401 / 2 - 1 =
        // 199 is enough.
        EXPECT_GE(G.height(), Client().height() / 2 - 1);
        EXPECT_TRUE(Client().contains(G));
        EXPECT_EQ(BoundsOf(Children[Index]), G);
        for (std::size_t Other = 0; Other < Index; ++Other)
            EXPECT_FALSE(G.intersects(Subs[Other]->geometry())) << Other;
        // The tiles neither overlap nor leave the area, so the sum of their sizes is the surface
        // really covered.
        Covered += G.width() * G.height();
    }
    // Up to 5 percent may stay empty. An area of 600 by 400 needs 228000 of its 240000 pixels
    // covered.
    EXPECT_GE(Covered, Client().width() * Client().height() * 95 / 100);
}

TEST_F(MDITest, ClosingAChildAsksOnCloseAndFreesItThroughRelease)
{
    TFrameForm* Frame = nullptr;
    Application->CreateForm(&Frame);
    bool Destroyed = false;
    auto* Child = new TChildForm(Application);
    // The flag lives in the test, so it can still be read once the child is gone.
    Child->Destroyed = &Destroyed;
    QPointer<QMdiSubWindow> Sub = SubWindowOf(Child);
    ASSERT_FALSE(Sub.isNull());

    Sub->close(); // the frame's close button on the child
    // Closing must not delete the child on the spot, while its own window is still handling the
    // close; it goes when events are processed next.
    EXPECT_FALSE(Destroyed);
    RyvoTest::ProcessEvents();
    EXPECT_TRUE(Destroyed);
    EXPECT_TRUE(Sub.isNull());
    EXPECT_EQ(Frame->MDIChildCount(), 0);
    // The frame is the one component Application still owns.
    EXPECT_EQ(Application->ComponentCount(), 1);
}

TEST_F(MDITest, AChildMinimisesUnlessOnCloseSaysOtherwise)
{
    TFrameForm* Frame = nullptr;
    Application->CreateForm(&Frame);
    auto* Child = new TChildForm(Application);
    TCloseAction Offered = caNone;
    // Assigning OnClose replaces a handler set before, so FormClose no longer answers caFree. This
    // one records the default action and leaves it unchanged.
    Child->OnClose = [&](TObject*, TCloseAction& Action) { Offered = Action; };
    Child->Close();
    EXPECT_EQ(Offered, caMinimize);
    EXPECT_TRUE(SubWindowOf(Child)->isMinimized());
    EXPECT_EQ(Frame->MDIChildCount(), 1);
}

TEST_F(MDITest, AChildOutlivesTheWindowOfItsFrame)
{
    TFrameForm* Frame = nullptr;
    Application->CreateForm(&Frame);
    auto* Child = new TChildForm(Application);
    QPointer<QWidget> ChildWindow = WidgetOf(Child);
    delete Frame; // its client area takes the child's window along
    EXPECT_TRUE(ChildWindow.isNull());
    EXPECT_EQ(Application->MainForm(), nullptr);
    // These calls must cope with a form that has lost its window, and the null Handle afterwards
    // shows that none of them made a new one.
    Child->Close();
    Child->Hide();
    Child->SetCaption("still here");
    EXPECT_EQ(Child->Handle(), nullptr);
    delete Child;
}

struct TRefusalCase {
    const char* Name;
    bool PlainMainForm; // a main form that is not an MDI frame
};

class MDIRefusalTest : public GuiTest, public testing::WithParamInterface<TRefusalCase> { };

TEST_P(MDIRefusalTest, AChildWithoutAFrameIsRefusedAndLeavesNothingBehind)
{
    if (GetParam().PlainMainForm) {
        TPlainForm* Main = nullptr;
        Application->CreateForm(&Main);
    }
    // Lets pending work finish first, so that late deletions do not shift the widget count taken
    // as the baseline.
    RyvoTest::ProcessEvents();
    const int Owned = Application->ComponentCount();
    const auto Windows = QApplication::allWidgets().size();

    TChildForm* Child = nullptr;
    // When the constructor throws, the assignment never takes place, so Child keeps its null.
    EXPECT_EQ(InvalidOperationOf([&] { Child = new TChildForm(Application); }), NoFrame);
    EXPECT_EQ(Child, nullptr);
    EXPECT_EQ(Application->ComponentCount(), Owned);
    RyvoTest::ProcessEvents();
    EXPECT_EQ(QApplication::allWidgets().size(), Windows);
}

INSTANTIATE_TEST_SUITE_P(Refusals, MDIRefusalTest,
    testing::Values(TRefusalCase{"NoMainForm", false}, TRefusalCase{"PlainMainForm", true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
