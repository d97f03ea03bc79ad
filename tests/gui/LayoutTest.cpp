/*
 * Checks how anchors, docking and size constraints place controls as their form changes size.
 * ReadLayoutForm turns a text description into a form owned by Application, the tests resize it
 * through Qt or SetBounds, and Geometry reads back where the controls went. Resizes made on the Qt
 * window are followed by ProcessEvents so that the layout has caught up, while SetBounds, SetAlign
 * and Hide are expected to act at once. The last test repeats the idea for an MDI frame and its
 * child.
 */
#include "GuiTest.h"

#include <platform/FormReader.h>

#include <QMdiArea>
#include <QMdiSubWindow>

#include <ostream>
#include <string>

// GoogleTest finds PrintTo through the namespace of the printed type. QRect lives in the global
// one, so the declaration must stay outside the anonymous namespace.
void PrintTo(const QRect& Rect, std::ostream* Out);

namespace {

// A form with three buttons that a description may fill in. Registering the members by name in
// ClassInfo lets the reader store a component called Button1 in the field Button1.
class TLayoutForm : public TForm {
public:
    explicit TLayoutForm(TComponent* Owner) : TForm(Owner) { }
    static const TClassInfo& ClassInfo()
    {
        // A function-local static is built once, on the first call, and the same object is
        // returned from then on.
        static const TClassInfo Info = TClassInfo::Of<TLayoutForm, TForm>("TLayoutForm")
            .Field("Button1", &TLayoutForm::Button1)
            .Field("Button2", &TLayoutForm::Button2)
            .Field("Button3", &TLayoutForm::Button3);
        return Info;
    }
    // Overridden so that code holding the form by a base type still reaches this class's fields.
    const TClassInfo& ClassType() const override { return ClassInfo(); }

    // The pointers stay null for buttons the description does not mention, as in the cases that
    // declare Button3 alone.
    TButton* Button1 = nullptr;
    TButton* Button2 = nullptr;
    TButton* Button3 = nullptr;
};

// A 300x200 form (no frame offscreen, so its client area is as large) holding Controls.
TLayoutForm* ReadLayoutForm(const std::string& Controls, const std::string& FormMembers = "")
{
    // Owned by Application, so the fixture still frees the form when a failed assertion leaves the
    // test early.
    auto* Form = new TLayoutForm(Application);
    // FormMembers goes in ahead of the controls, inside the form's braces. Both strings must bring
    // their own line ends, since nothing is added between them.
    const std::string Text = "F: TLayoutForm {\n  Left = 40\n  Top = 30\n  Width = 300\n  Height = 200\n" + FormMembers
        + Controls + "}\n";
    ReadComponent(Form, ParseForm(Text, "Layout.form"), "Layout.form");
    return Form;
}

// Relative to the parent's client area and without a frame, unlike the form's own bounds.
QRect Geometry(TControl* Control)
{
    return WidgetOf(Control)->geometry();
}

struct TLayoutCase {
    const char* Name;
    const char* Controls; // Button1 at 10,20 80x25 unless the members say otherwise
    QRect Designed;       // Button3 (the one checked) at the stored size, 300x200
    // This is 100 wider and 60 higher than stored. A control at 10,20 anchored right and bottom
    // moves to 110,80, and one 80 wide anchored left and right grows to 180.
    QRect Larger;         // at 400x260
    // This is 50 narrower and 50 lower than stored. The same two controls end up at -40,-30 and 30
    // wide: an anchored control may leave the client area, as its distances are kept.
    QRect Smaller;        // at 250x150
};

// Describes one button at 10,20 sized 80x25. Members follows those four lines directly, so each
// line in it needs its own indent and line end; an empty string gives a plain button.
std::string Button(const char* Name, const std::string& Members)
{
    return std::string("  ") + Name + ": TButton {\n    Left = 10\n    Top = 20\n    Width = 80\n    Height = 25\n"
        + Members + "  }\n";
}

using LayoutFormTest = GuiTest;

class LayoutTest : public GuiTest, public testing::WithParamInterface<TLayoutCase> { };

// The user resizes the window; the controls follow, and go back where they were at the stored size.
// Sizes are of the client area, which the stored ones are until a frame is known.
TEST_P(LayoutTest, ControlsFollowTheirParentThroughResizes)
{
    TLayoutForm* Form = ReadLayoutForm(GetParam().Controls);
    // The later checks dereference Button3, so a description that failed to bind it must stop the
    // test here.
    ASSERT_NE(Form->Button3, nullptr);
    Form->Show();
    RyvoTest::ProcessEvents();
    QWidget* Window = WidgetOf(Form);
    // The second pass starts from the smaller size, so any drift shows up. In the constrained case
    // the width is cut to 150 and then raised to 60, yet must be 80 again at the stored size; the
    // layout therefore cannot work from the last clamped width.
    for (int Pass = 0; Pass < 2; ++Pass) {
        Window->resize(300, 200);
        RyvoTest::ProcessEvents();
        EXPECT_EQ(Geometry(Form->Button3), GetParam().Designed) << "stored size, pass " << Pass;
        Window->resize(400, 260);
        RyvoTest::ProcessEvents();
        EXPECT_EQ(Geometry(Form->Button3), GetParam().Larger) << "larger, pass " << Pass;
        Window->resize(250, 150);
        RyvoTest::ProcessEvents();
        EXPECT_EQ(Geometry(Form->Button3), GetParam().Smaller) << "smaller, pass " << Pass;
    }
    // What the program reads is what the user sees.
    const QRect Seen = Geometry(Form->Button3);
    EXPECT_EQ(QRect(Form->Button3->Left(), Form->Button3->Top(), Form->Button3->Width(), Form->Button3->Height()), Seen);
    delete Form;
}

// Two buttons without layout properties, for tests that look at Button3 or at the form itself.
const std::string Plain = Button("Button1", "") + Button("Button2", "");

// Without anchors a control moves by half the change: 110,80 goes to 160,110 when the form grows
// by 100 and 60. Docked controls take their strips before alClient gets the rest: a top bar of 30
// and a left one of 50 leave 50,30 sized 250x170 out of 300x200. Two bottom bars of 30 and 20
// leave a right-docked control 150 of the 200 in height.
INSTANTIATE_TEST_SUITE_P(Layout, LayoutTest,
    testing::Values(
        TLayoutCase { "NoLayoutProperties", "  Button3: TButton {\n    Left = 10\n    Top = 20\n    Width = 80\n"
                                            "    Height = 25\n  }\n",
            QRect(10, 20, 80, 25), QRect(10, 20, 80, 25), QRect(10, 20, 80, 25) },
        TLayoutCase { "LeftTopIsTheDefault", "  Button3: TButton {\n    Left = 10\n    Top = 20\n    Width = 80\n"
                                             "    Height = 25\n    Anchors = [akLeft, akTop]\n  }\n",
            QRect(10, 20, 80, 25), QRect(10, 20, 80, 25), QRect(10, 20, 80, 25) },
        TLayoutCase { "StretchesBetweenLeftAndRight", "  Button3: TButton {\n    Left = 10\n    Top = 20\n    Width = 80\n"
                                                      "    Height = 25\n    Anchors = [akLeft, akTop, akRight]\n  }\n",
            QRect(10, 20, 80, 25), QRect(10, 20, 180, 25), QRect(10, 20, 30, 25) },
        TLayoutCase { "KeepsToTheBottomRight", "  Button3: TButton {\n    Left = 10\n    Top = 20\n    Width = 80\n"
                                               "    Height = 25\n    Anchors = [akRight, akBottom]\n  }\n",
            QRect(10, 20, 80, 25), QRect(110, 80, 80, 25), QRect(-40, -30, 80, 25) },
        TLayoutCase { "StretchesBothWays", "  Button3: TButton {\n    Left = 10\n    Top = 20\n    Width = 80\n"
                                           "    Height = 100\n    Anchors = [akLeft, akTop, akRight, akBottom]\n  }\n",
            QRect(10, 20, 80, 100), QRect(10, 20, 180, 160), QRect(10, 20, 30, 50) },
        TLayoutCase { "NoAnchorsKeepsItsPlaceInTheMiddle", "  Button3: TButton {\n    Left = 110\n    Top = 80\n"
                                                           "    Width = 80\n    Height = 40\n    Anchors = []\n  }\n",
            QRect(110, 80, 80, 40), QRect(160, 110, 80, 40), QRect(85, 55, 80, 40) },
        TLayoutCase { "HeldToItsConstraints", "  Button3: TButton {\n    Left = 10\n    Top = 20\n    Width = 80\n"
                                              "    Height = 25\n    Anchors = [akLeft, akTop, akRight]\n"
                                              "    Constraints.MinWidth = 60\n    Constraints.MaxWidth = 150\n  }\n",
            QRect(10, 20, 80, 25), QRect(10, 20, 150, 25), QRect(10, 20, 60, 25) },
        TLayoutCase { "FillsTheClientArea", "  Button3: TButton {\n    Left = 10\n    Top = 20\n    Width = 80\n"
                                            "    Height = 25\n    Align = alClient\n  }\n",
            QRect(0, 0, 300, 200), QRect(0, 0, 400, 260), QRect(0, 0, 250, 150) },
        TLayoutCase { "DocksAtTheBottomAtItsHeight", "  Button3: TButton {\n    Left = 10\n    Top = 20\n    Width = 80\n"
                                                     "    Height = 30\n    Align = alBottom\n  }\n",
            QRect(0, 170, 300, 30), QRect(0, 230, 400, 30), QRect(0, 120, 250, 30) },
        TLayoutCase { "DocksRightAtItsWidth", "  Button3: TButton {\n    Left = 10\n    Top = 20\n    Width = 60\n"
                                              "    Height = 25\n    Align = alRight\n  }\n",
            QRect(240, 0, 60, 200), QRect(340, 0, 60, 260), QRect(190, 0, 60, 150) },
        TLayoutCase { "ClientTakesWhatTheDockedOnesLeave",
            "  Button1: TButton {\n    Height = 30\n    Align = alTop\n  }\n"
            "  Button2: TButton {\n    Width = 50\n    Align = alLeft\n  }\n"
            "  Button3: TButton {\n    Align = alClient\n  }\n",
            QRect(50, 30, 250, 170), QRect(50, 30, 350, 230), QRect(50, 30, 200, 120) },
        TLayoutCase { "DockedOnesStackInTheirOrder",
            "  Button1: TButton {\n    Height = 30\n    Align = alBottom\n  }\n"
            "  Button2: TButton {\n    Height = 20\n    Align = alBottom\n  }\n"
            "  Button3: TButton {\n    Width = 40\n    Align = alRight\n  }\n",
            QRect(260, 0, 40, 150), QRect(360, 0, 40, 210), QRect(210, 0, 40, 100) },
        TLayoutCase { "ClientHeldToItsMaximum", "  Button3: TButton {\n    Align = alClient\n"
                                                "    Constraints.MaxHeight = 100\n  }\n",
            QRect(0, 0, 300, 100), QRect(0, 0, 400, 100), QRect(0, 0, 250, 100) }),
    [](const testing::TestParamInfo<TLayoutCase>& Info) { return std::string(Info.param.Name); });

// A control the program moves keeps its new distances; a docked one returns to its edge.
TEST_F(LayoutFormTest, AControlMovedByTheProgramKeepsItsNewDistances)
{
    TLayoutForm* Form = ReadLayoutForm(Button("Button1", "    Anchors = [akRight, akBottom]\n")
        + Button("Button2", "    Align = alBottom\n") + Button("Button3", ""));
    Form->Show();
    WidgetOf(Form)->resize(300, 200);
    RyvoTest::ProcessEvents();
    // At 300x200 this leaves 20 to the right edge and 75 to the bottom. At 350x240 the same
    // distances give 350 - 20 - 80 = 250 and 240 - 75 - 25 = 140.
    Form->Button1->SetBounds(200, 100, 80, 25);
    // For a bottom-docked control just the height of 40 survives; its place and width come from
    // the edge, giving y = 200 - 40 = 160.
    Form->Button2->SetBounds(5, 5, 50, 40);
    EXPECT_EQ(Geometry(Form->Button2), QRect(0, 160, 300, 40));
    WidgetOf(Form)->resize(350, 240);
    RyvoTest::ProcessEvents();
    EXPECT_EQ(Geometry(Form->Button1), QRect(250, 140, 80, 25));
    EXPECT_EQ(Geometry(Form->Button2), QRect(0, 200, 350, 40));
    // A docked control hidden gives its edge back.
    Form->Button2->Hide();
    Form->Button3->SetAlign(alBottom);
    // The button keeps its height of 25 and reaches the very bottom, 240 - 25 = 215, because the
    // hidden bar no longer takes room.
    EXPECT_EQ(Geometry(Form->Button3), QRect(0, 215, 350, 25));
    delete Form;
}

// Resizing the form through its bounds lays it out before it is ever shown.
TEST_F(LayoutFormTest, AHiddenFormLaysItsControlsOutAsItsBoundsChange)
{
    TLayoutForm* Form = ReadLayoutForm(Button("Button1", "    Anchors = [akLeft, akTop, akRight, akBottom]\n")
        + Button("Button2", "") + Button("Button3", "    Align = alTop\n"));
    // The form grows by 200 and 100 from its stored 300x200, so the button anchored on all sides
    // goes from 80x25 to 280x125.
    Form->SetBounds(40, 30, 500, 300);
    EXPECT_EQ(Geometry(Form->Button1), QRect(10, 20, 280, 125));
    EXPECT_EQ(Geometry(Form->Button3), QRect(0, 0, 500, 25));
    delete Form;
}

// A form's constraints hold the user's resizes and the program's bounds alike.
TEST_F(LayoutFormTest, FormConstraintsLimitTheWindow)
{
    TLayoutForm* Form = ReadLayoutForm(Plain + Button("Button3", ""),
        "  Constraints.MinWidth = 200\n  Constraints.MinHeight = 150\n  Constraints.MaxWidth = 640\n"
        "  Constraints.MaxHeight = 480\n");
    Form->Show();
    RyvoTest::ProcessEvents();
    QWidget* Window = WidgetOf(Form);
    // The limits are of the outer size; Qt's of the client area.
    const QSize Frame = Window->frameGeometry().size() - Window->size();
    // Subtracting the frame turns the outer limit into the client limit that Qt enforces.
    EXPECT_EQ(Window->minimumSize(), QSize(200, 150) - Frame);
    EXPECT_EQ(Window->maximumSize(), QSize(640, 480) - Frame);
    // Below the minimum on purpose: Qt itself must hold the window, and the form's Width and
    // Height must then report the held size.
    Window->resize(100, 100);
    RyvoTest::ProcessEvents();
    EXPECT_EQ(Window->frameGeometry().size(), QSize(200, 150));
    EXPECT_EQ(Form->Width(), 200);
    EXPECT_EQ(Form->Height(), 150);
    // The two directions are limited separately: 1000 is cut to the maximum of 640 while 50 is
    // raised to the minimum of 150.
    Form->SetBounds(40, 30, 1000, 50);
    EXPECT_EQ(Form->Width(), 640);
    EXPECT_EQ(Form->Height(), 150);
    EXPECT_EQ(Window->frameGeometry().size(), QSize(640, 150));
    delete Form;
}

// A form without limits leaves its window's as Qt made them.
TEST_F(LayoutFormTest, AFormWithoutConstraintsLeavesItsWindowAlone)
{
    TLayoutForm* Form = ReadLayoutForm(Plain + Button("Button3", ""));
    Form->Show();
    RyvoTest::ProcessEvents();
    // An untouched widget supplies Qt's default limits, so no numbers are written down here. From
    // this line on the name hides the string Plain used above.
    QWidget Plain;
    EXPECT_EQ(WidgetOf(Form)->minimumSize(), Plain.minimumSize());
    EXPECT_EQ(WidgetOf(Form)->maximumSize(), Plain.maximumSize());
    delete Form;
}

// An MDI frame that reads its description in its own constructor, because CreateForm builds the
// form itself and leaves no step in between for ReadLayoutForm.
class TLayoutFrame : public TForm {
public:
    explicit TLayoutFrame(TComponent* Owner) : TForm(Owner)
    {
        // By the time the constructor body runs, virtual calls already reach this class's
        // ClassType and Bar has had its null initialiser, so the pointer stored by the reader is
        // kept.
        ReadComponent(this, ParseForm("F: TLayoutFrame {\n  Width = 640\n  Height = 480\n  FormStyle = fsMDIForm\n"
                                      "  Visible = true\n  Bar: TButton {\n    Height = 30\n    Align = alTop\n  }\n}\n",
                               "Frame.form"),
            "Frame.form");
    }
    static const TClassInfo& ClassInfo()
    {
        static const TClassInfo Info = TClassInfo::Of<TLayoutFrame, TForm>("TLayoutFrame").Field("Bar", &TLayoutFrame::Bar);
        return Info;
    }
    const TClassInfo& ClassType() const override { return ClassInfo(); }
    TButton* Bar = nullptr;
};

// In an MDI frame: a docked bar leaves the rest to the client area, and a child's controls
// follow the child's window and its limits.
TEST_F(LayoutFormTest, MDIFramesAndChildrenLayOutToo)
{
    TLayoutFrame* Frame = nullptr;
    Application->CreateForm(&Frame);
    RyvoTest::ProcessEvents();
    QMdiArea* Area = MDIAreaOf(Frame);
    ASSERT_NE(Area, nullptr);
    // Taken from the widget, because the stored 640x480 is the outer size and a frame would make
    // the client area smaller.
    const QSize Client = WidgetOf(Frame)->size();
    EXPECT_EQ(Geometry(Frame->Bar), QRect(0, 0, Client.width(), 30));
    EXPECT_EQ(Area->geometry(), QRect(0, 30, Client.width(), Client.height() - 30));

    // Read after the frame exists, since the child's window opens inside the frame's MDI area.
    TLayoutForm* Child = ReadLayoutForm(Plain + Button("Button3", "    Anchors = [akRight, akBottom]\n"),
        "  FormStyle = fsMDIChild\n  Constraints.MinWidth = 150\n  Constraints.MinHeight = 120\n  Visible = true\n");
    RyvoTest::ProcessEvents();
    auto* Sub = qobject_cast<QMdiSubWindow*>(WidgetOf(Child)->parentWidget());
    ASSERT_NE(Sub, nullptr);
    // A subwindow draws its title bar and border within its own geometry, so the form's limits
    // apply to it without subtracting a frame.
    EXPECT_EQ(Sub->minimumSize(), QSize(150, 120));
    // Where the button starts depends on how much room the subwindow's border takes, so the test
    // records the place and checks the shift instead of fixed coordinates.
    const QRect Before = Geometry(Child->Button3);
    const QSize Inner = WidgetOf(Child)->size();
    Sub->resize(Sub->width() + 60, Sub->height() + 40);
    RyvoTest::ProcessEvents();
    const QSize Grown = WidgetOf(Child)->size() - Inner;
    EXPECT_EQ(Grown, QSize(60, 40));
    // Anchored right and bottom, the button shifts by exactly what the client area gained, here 60
    // and 40.
    EXPECT_EQ(Geometry(Child->Button3), Before.translated(Grown.width(), Grown.height()));

    WidgetOf(Frame)->resize(700, 500);
    RyvoTest::ProcessEvents();
    EXPECT_EQ(Geometry(Frame->Bar), QRect(0, 0, 700, 30));
    // The bar keeps its 30, which leaves the area 500 - 30 = 470 in height.
    EXPECT_EQ(Area->geometry(), QRect(0, 30, 700, 470));
    // The child goes first, while its frame still exists; the frame is left to the fixture.
    delete Child;
}

} // namespace
