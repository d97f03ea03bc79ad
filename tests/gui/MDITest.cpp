#include "GuiTest.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStyle>

namespace {

const char* const NoFrame = "Cannot create form. No MDI forms are currently active";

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
        ASSERT_FALSE(QApplication::windowIcon().isNull());
        EXPECT_EQ(Image(Sub->windowIcon()), Image(QApplication::windowIcon()));
        EXPECT_NE(Image(Sub->windowIcon()), Image(Sub->style()->standardIcon(QStyle::SP_TitleBarMenuButton)));
    }
    EXPECT_NE(FirstSub->pos(), SecondSub->pos());
    EXPECT_TRUE(First->Visible());
    EXPECT_EQ(QRect(First->Left(), First->Top(), First->Width(), First->Height()), FirstSub->geometry());
    EXPECT_TRUE(WidgetOf(First->Label1)->isVisible());

    // What a host that places Qt widgets of its own meets.
    EXPECT_EQ(MDIAreaOf(Frame), Area);
    EXPECT_EQ(MDIAreaOf(First), nullptr);
    EXPECT_EQ(MDIAreaOf(nullptr), nullptr);
    EXPECT_EQ(FormOfWidget(FirstSub), First);
    EXPECT_EQ(FormOfWidget(WidgetOf(First->Label1)), First);
    EXPECT_EQ(FormOfWidget(Area), Frame);
    EXPECT_EQ(FormOfWidget(nullptr), nullptr);
    QWidget Loose;
    EXPECT_EQ(FormOfWidget(&Loose), nullptr);

    EXPECT_EQ(Frame->MDIChildCount(), 2);
    EXPECT_EQ(Frame->MDIChildren(0), First);
    EXPECT_EQ(Frame->MDIChildren(1), Second);
    EXPECT_THROW(Frame->MDIChildren(2), EListError);
    EXPECT_EQ(Frame->ActiveMDIChild(), Second);
    First->Show(); // an MDI child already shown comes to the front
    EXPECT_EQ(Frame->ActiveMDIChild(), First);

    Frame->Tile();
    Frame->Cascade();
    EXPECT_TRUE(Area->viewport()->rect().intersects(FirstSub->geometry()));
}

TEST_F(MDITest, ClosingAChildAsksOnCloseAndFreesItThroughRelease)
{
    TFrameForm* Frame = nullptr;
    Application->CreateForm(&Frame);
    bool Destroyed = false;
    auto* Child = new TChildForm(Application);
    Child->Destroyed = &Destroyed;
    QPointer<QMdiSubWindow> Sub = SubWindowOf(Child);
    ASSERT_FALSE(Sub.isNull());

    Sub->close(); // the frame's close button on the child
    EXPECT_FALSE(Destroyed);
    RyvoTest::ProcessEvents();
    EXPECT_TRUE(Destroyed);
    EXPECT_TRUE(Sub.isNull());
    EXPECT_EQ(Frame->MDIChildCount(), 0);
    EXPECT_EQ(Application->ComponentCount(), 1);
}

TEST_F(MDITest, AChildMinimisesUnlessOnCloseSaysOtherwise)
{
    TFrameForm* Frame = nullptr;
    Application->CreateForm(&Frame);
    auto* Child = new TChildForm(Application);
    TCloseAction Offered = caNone;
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
    RyvoTest::ProcessEvents();
    const int Owned = Application->ComponentCount();
    const auto Windows = QApplication::allWidgets().size();

    TChildForm* Child = nullptr;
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
