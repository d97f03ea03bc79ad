/*
 * Checks that forms built from their stored descriptions match the Qt widgets behind them, through
 * showing, moving, closing, freeing and reparenting. A test creates a form owned by Application,
 * changes it through the platform's own methods or through its Qt window, then compares both
 * sides. Constructing a form is enough to build its controls, while a close action that frees the
 * form, or a Release, takes effect when events are next processed. Forms a test leaves alive are
 * freed by the fixture.
 */
#include "GuiTest.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace {

// Measures the window with its frame, in screen coordinates, because the form's Left, Top, Width
// and Height describe those outer bounds.
QRect Outer(TForm* Form)
{
    return WidgetOf(Form)->frameGeometry();
}

using FormsTest = GuiTest;

TEST_F(FormsTest, BuildsTheFormAndItsControlsFromTheDescription)
{
    auto* Form = new TPlainForm(Application);
    QWidget* Window = WidgetOf(Form);
    ASSERT_NE(Window, nullptr);

    EXPECT_EQ(Form->Name(), "PlainForm");
    EXPECT_EQ(Form->Caption(), "Plain form");
    EXPECT_EQ(Window->windowTitle().toStdString(), "Plain form");
    EXPECT_TRUE(Window->isWindow());
    // Outer bounds as stored, frame included.
    EXPECT_EQ(Outer(Form), QRect(120, 80, 300, 200));
    EXPECT_EQ(Form->Left(), 120);
    EXPECT_EQ(Form->Top(), 80);
    EXPECT_EQ(Form->Width(), 300);
    EXPECT_EQ(Form->Height(), 200);

    // qobject_cast yields null for another widget class, so the assertion after it also checks the
    // type.
    auto* Label = qobject_cast<QLabel*>(WidgetOf(Form->Label1));
    ASSERT_NE(Label, nullptr);
    EXPECT_EQ(Label->parentWidget(), Window);
    EXPECT_EQ(Label->text().toStdString(), "Label1");
    EXPECT_EQ(Label->pos(), QPoint(24, 16));
    // Sized to its text in whatever font stood in for the stored one.
    EXPECT_GE(Label->width(), Label->fontMetrics().horizontalAdvance("Label1"));
    // The platform's width must follow the size the label took from its text, not a stored one.
    EXPECT_EQ(Form->Label1->Width(), Label->width());

    auto* Button = qobject_cast<QPushButton*>(WidgetOf(Form->Button1));
    ASSERT_NE(Button, nullptr);
    EXPECT_EQ(Button->parentWidget(), Window);
    EXPECT_EQ(Button->text().toStdString(), "Button1");
    EXPECT_EQ(Button->geometry(), QRect(24, 48, 75, 25));
    EXPECT_EQ(Button->focusPolicy(), Qt::StrongFocus);
    // TabOrder, not the order of the description, decides the focus chain.
    QWidget* Next = WidgetOf(Form->Button2)->nextInFocusChain();
    // Qt's focus chain is a ring that also holds widgets that take no focus. These are skipped,
    // and stopping at Window keeps the loop from circling. The tab order ends with Button2, so the
    // next stop after it has to be Button1.
    while (Next && Next->focusPolicy() == Qt::NoFocus && Next != Window)
        Next = Next->nextInFocusChain();
    EXPECT_EQ(Next, Button) << (Next ? Next->metaObject()->className() : "null");

    EXPECT_EQ(Form->Label1->Parent(), Form);
    EXPECT_EQ(Form->ControlCount(), 3);
    EXPECT_EQ(Form->FindComponent("Button1"), Form->Button1);
    // Owners find components by name: the form finds its button, and Application, as the form's
    // owner, finds the form.
    EXPECT_EQ(Application->FindComponent("PlainForm"), Form);
    delete Form;
}

TEST_F(FormsTest, AppliesFontAndColourOfTheDescription)
{
    auto* Form = new TPlainForm(Application);
    QWidget* Window = WidgetOf(Form);
    EXPECT_EQ(Window->font().pixelSize(), 11);
    EXPECT_EQ(WidgetOf(Form->Label1)->font().pixelSize(), 11); // controls take their form's font
    EXPECT_FALSE(Window->font().bold());
    // clBtnFace is the palette's button colour.
    EXPECT_EQ(Window->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));
    EXPECT_TRUE(Window->autoFillBackground());

    auto* Bold = new THiddenForm(Application);
    // This form's description stores a bold style, which must show both in Qt's font and in the
    // form's own Font.
    EXPECT_TRUE(WidgetOf(Bold)->font().bold());
    EXPECT_EQ(Bold->Font().Style, fsBold);
}

TEST_F(FormsTest, StoredVisibleShowsAtTheEndOfCreationAndStoredHiddenStaysHidden)
{
    auto* Shown = new TPlainForm(Application);
    // Nothing has called Show, so the visibility comes from the description alone.
    EXPECT_TRUE(Shown->Visible());
    EXPECT_TRUE(WidgetOf(Shown)->isVisible());
    EXPECT_TRUE(WidgetOf(Shown->Label1)->isVisible());
    EXPECT_TRUE(WidgetOf(Shown->Button1)->isVisible());

    auto* Hidden = new THiddenForm(Application);
    EXPECT_FALSE(Hidden->Visible());
    EXPECT_FALSE(WidgetOf(Hidden)->isVisible());
    // Processing events rules out a show that was merely queued during construction.
    RyvoTest::ProcessEvents();
    EXPECT_FALSE(WidgetOf(Hidden)->isVisible());

    Hidden->Show();
    EXPECT_TRUE(Hidden->Visible());
    EXPECT_TRUE(WidgetOf(Hidden)->isVisible());
    // The first showing must use the stored place and size, not one chosen by the window system.
    EXPECT_EQ(Outer(Hidden), QRect(200, 150, 240, 120));
    Hidden->Hide();
    EXPECT_FALSE(WidgetOf(Hidden)->isVisible());
}

TEST_F(FormsTest, BoundsSetInCodeMoveTheWindow)
{
    auto* Form = new TPlainForm(Application);
    Form->SetBounds(50, 60, 400, 300);
    EXPECT_EQ(Outer(Form), QRect(50, 60, 400, 300));
    Form->Button1->SetLeft(200);
    // Checked without processing events, so the widget has to move within the call. The position
    // is relative to the form's window.
    EXPECT_EQ(WidgetOf(Form->Button1)->x(), 200);
    Form->Label1->SetCaption("A much longer caption than before");
    EXPECT_GE(WidgetOf(Form->Label1)->width(),
        WidgetOf(Form->Label1)->fontMetrics().horizontalAdvance("A much longer caption than before"));
}

TEST_F(FormsTest, DestroyingAFormDestroysItsWindowAndControls)
{
    auto* Form = new TPlainForm(Application);
    // QPointer turns null when its object is destroyed, so both widgets can still be asked about
    // after the delete.
    QPointer<QWidget> Window = WidgetOf(Form);
    QPointer<QWidget> Button = WidgetOf(Form->Button1);
    // Saved while the form exists; afterwards the stale value must find no widget.
    const HWND Handle = Form->Handle();
    EXPECT_EQ(WidgetOfHandle(Handle), Window.data());
    delete Form;
    EXPECT_TRUE(Window.isNull());
    EXPECT_TRUE(Button.isNull());
    EXPECT_EQ(WidgetOfHandle(Handle), nullptr);
    EXPECT_EQ(Application->ComponentCount(), 0);
}

struct TPositionCase {
    const char* Name;
    TPosition Position;
    bool Centred; // else at the stored place
};

class FormPositionTest : public GuiTest, public testing::WithParamInterface<TPositionCase> { };

// The hidden form is used so that Position can be set before the first Show, when it takes effect.
// Its stored bounds are 200,150 with a size of 240x120, and the size must survive centring.
TEST_P(FormPositionTest, PlacesTheFormWhenItFirstShows)
{
    auto* Form = new THiddenForm(Application);
    Form->SetPosition(GetParam().Position);
    Form->Show();
    const QRect Frame = Outer(Form);
    EXPECT_EQ(Frame.size(), QSize(240, 120));
    if (GetParam().Centred) {
        const QPoint Centre = WidgetOf(Form)->screen()->availableGeometry().center();
        EXPECT_LE((Frame.center() - Centre).manhattanLength(), 2) << Frame.center().x() << "," << Frame.center().y();
    } else {
        EXPECT_EQ(Frame.topLeft(), QPoint(200, 150));
    }
    // Left and Top must report where the window ended up, even when centring overrode the stored
    // place.
    EXPECT_EQ(QPoint(Form->Left(), Form->Top()), Frame.topLeft());
}

INSTANTIATE_TEST_SUITE_P(Positions, FormPositionTest,
    testing::Values(TPositionCase{"Designed", poDesigned, false}, TPositionCase{"ScreenCenter", poScreenCenter, true},
        TPositionCase{"DesktopCenter", poDesktopCenter, true},
        // Without a main form to centre on, the screen stands in.
        TPositionCase{"MainFormCenter", poMainFormCenter, true},
        TPositionCase{"OwnerFormCenter", poOwnerFormCenter, true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// One outcome of closing a form. Action counts only when Assigned is true, and Visible and
// Minimized are not checked when Freed is true.
struct TCloseCase {
    const char* Name;
    bool Assigned;       // OnClose changes the action
    TCloseAction Action;
    bool Visible;        // afterwards
    bool Minimized;
    bool Freed;
};

class CloseActionTest : public GuiTest, public testing::WithParamInterface<std::tuple<TCloseCase, bool>> { };

TEST_P(CloseActionTest, DoesWhatOnCloseDecides)
{
    const auto& [Case, ThroughWindow] = GetParam();
    bool Destroyed = false;
    auto* Form = new THiddenForm(Application);
    Form->Destroyed = &Destroyed;
    Form->Show();
    // Starts as a value other than the expected caHide, so the check below proves that the form
    // offered it.
    TCloseAction Offered = caNone;
    int Asked = 0;
    // Case is a structured binding, which C++17 lambdas cannot capture directly, so it is copied
    // under the same name.
    Form->OnClose = [&, Case = Case](TObject* Sender, TCloseAction& Action) {
        EXPECT_EQ(Sender, Form);
        Offered = Action;
        ++Asked;
        if (Case.Assigned)
            Action = Case.Action;
    };
    const int Owned = Application->ComponentCount();

    if (ThroughWindow)
        WidgetOf(Form)->close(); // the window manager's close button
    else
        Form->Close();

    // Both routes, the window's close and the form's Close, must ask OnClose exactly once.
    EXPECT_EQ(Asked, 1);
    EXPECT_EQ(Offered, caHide);
    // Freed only once the caller's stack has unwound.
    EXPECT_FALSE(Destroyed);
    RyvoTest::ProcessEvents();
    if (Case.Freed) {
        EXPECT_TRUE(Destroyed);
        EXPECT_EQ(Application->ComponentCount(), Owned - 1);
        EXPECT_EQ(Application->FindComponent("HiddenForm"), nullptr);
        return;
    }
    EXPECT_FALSE(Destroyed);
    EXPECT_EQ(Form->Visible(), Case.Visible);
    EXPECT_EQ(WidgetOf(Form)->isVisible(), Case.Visible);
    // Qt counts a minimised window as visible, which is why the Minimize case expects both flags.
    EXPECT_EQ(WidgetOf(Form)->isMinimized(), Case.Minimized);
}

// Five actions by two routes give ten tests, named for instance FreeThroughWindow.
INSTANTIATE_TEST_SUITE_P(Actions, CloseActionTest,
    testing::Combine(testing::Values(TCloseCase{"Default", false, caNone, false, false, false},
                         TCloseCase{"None", true, caNone, true, false, false},
                         TCloseCase{"Hide", true, caHide, false, false, false},
                         TCloseCase{"Minimize", true, caMinimize, true, true, false},
                         TCloseCase{"Free", true, caFree, false, false, true}),
        testing::Bool()),
    [](const auto& Info) {
        return std::string(std::get<0>(Info.param).Name) + (std::get<1>(Info.param) ? "ThroughWindow" : "ThroughClose");
    });

TEST_F(FormsTest, ReleaseOfAFormFreedMeanwhileDoesNothing)
{
    auto* Form = new THiddenForm(Application);
    Form->Release();
    // Two releases are pending when the form is deleted directly. Processing events must then
    // neither touch the dead form nor free it again.
    Form->Release();
    delete Form;
    RyvoTest::ProcessEvents();
    EXPECT_EQ(Application->ComponentCount(), 0);
}

TEST_F(FormsTest, AControlMovesToAnotherParent)
{
    auto* First = new TPlainForm(Application);
    auto* Second = new THiddenForm(Application);
    First->Button1->SetParent(Second);
    EXPECT_EQ(WidgetOf(First->Button1)->parentWidget(), WidgetOf(Second));
    // The first form had three controls and keeps two; the second had one of its own and now has
    // two.
    EXPECT_EQ(First->ControlCount(), 2);
    EXPECT_EQ(Second->ControlCount(), 2);
    // The button belongs to its owner still; freeing its new parent's window must not free it twice.
    delete Second;
    EXPECT_EQ(First->Button1->Parent(), nullptr);
    // The button object outlives the window it was moved to but loses its widget along with it, so
    // its widget must be looked up afresh after a parent goes.
    EXPECT_EQ(WidgetOf(First->Button1), nullptr);
    delete First;
}

} // namespace
