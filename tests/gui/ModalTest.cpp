/*
 * Drives ShowModal on real windows and checks what it returns and the state it leaves. Because
 * ShowModal blocks until the form is done, a test queues its step with Later beforehand; the step
 * runs while the form is modal, notes what it sees in the test's locals and ends the form. The
 * expectations on those locals follow after ShowModal has returned. Queuing the step after the
 * call would leave nothing to end the wait.
 */
#include "GuiTest.h"

#include <QPushButton>
#include <QWindow>

namespace {

using ModalTest = GuiTest;

TEST_F(ModalTest, RefusesAVisibleForm)
{
    auto* Form = new TPlainForm(Application);
    ASSERT_TRUE(Form->Visible());
    EXPECT_EQ(InvalidOperationOf([&] { Form->ShowModal(); }), "Cannot make a visible window modal");
    EXPECT_TRUE(WidgetOf(Form)->isVisible());
    // The refusal must come before anything changes: the form stays visible and non-modal.
    EXPECT_EQ(WidgetOf(Form)->windowModality(), Qt::NonModal);
}

struct TModalCase {
    const char* Name;
    // Runs while the form is modal. A plain function pointer is enough, since the lambdas passed
    // in capture nothing.
    void (*End)(THiddenForm* Form);
    TModalResult Result;
};

class ModalResultTest : public GuiTest, public testing::WithParamInterface<TModalCase> { };

TEST_P(ModalResultTest, ReturnsOnceTheFormCloses)
{
    auto* Form = new THiddenForm(Application);
    bool WasModal = false;
    Later([&] {
        // Qt's view and the form's own must agree at the same moment, so they are folded into one
        // flag.
        WasModal = QApplication::activeModalWidget() == WidgetOf(Form) && Form->Modal()
            && WidgetOf(Form)->isVisible() && WidgetOf(Form)->windowModality() == Qt::ApplicationModal;
        GetParam().End(Form);
    });
    EXPECT_EQ(Form->ShowModal(), GetParam().Result);
    EXPECT_TRUE(WasModal);
    EXPECT_FALSE(Form->Modal());
    EXPECT_FALSE(Form->Visible());
    EXPECT_FALSE(WidgetOf(Form)->isVisible());
    EXPECT_EQ(WidgetOf(Form)->windowModality(), Qt::NonModal);
    EXPECT_EQ(Form->ModalResult(), GetParam().Result);
}

// Ending without a result of its own, by Close, the window's close, Hide or Terminate, counts as
// mrCancel. The button and SetModalResult bring their own value.
INSTANTIATE_TEST_SUITE_P(Ends, ModalResultTest,
    testing::Values(TModalCase{"Close", [](THiddenForm* F) { F->Close(); }, mrCancel},
        TModalCase{"WindowClose", [](THiddenForm* F) { WidgetOf(F)->close(); }, mrCancel},
        TModalCase{"ButtonWithModalResult",
            [](THiddenForm* F) { static_cast<QPushButton*>(WidgetOf(F->OkButton))->click(); }, mrOk},
        TModalCase{"ModalResultSet", [](THiddenForm* F) { F->SetModalResult(mrYes); }, mrYes},
        TModalCase{"Hide", [](THiddenForm* F) { F->Hide(); }, mrCancel},
        TModalCase{"Terminate", [](THiddenForm*) { Application->Terminate(); }, mrCancel}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// While shown, a modal form is a dialog owned by the active window; afterwards a plain window
// again, at the bounds it had.
TEST_F(ModalTest, BelongsToTheActiveWindowWhileShown)
{
    auto* Owner = new TPlainForm(Application);
    WidgetOf(Owner)->activateWindow();
    // Activation arrives through events, so it must be processed before ShowModal looks for the
    // active window.
    RyvoTest::ProcessEvents();
    auto* Form = new THiddenForm(Application);
    const QRect Stored(Form->Left(), Form->Top(), Form->Width(), Form->Height());
    QWindow* Parent = nullptr;
    // Starts with a value other than the expected Qt::Dialog, so a step that never ran is noticed.
    Qt::WindowType Type = Qt::Widget;
    QRect Shown;
    Later([&] {
        QWidget* Window = WidgetOf(Form);
        Parent = Window->windowHandle() ? Window->windowHandle()->transientParent() : nullptr;
        Type = Window->windowType();
        // Read as the frame geometry: the form's stored bounds include the window's border and
        // title bar.
        Shown = Window->frameGeometry();
        Form->SetModalResult(mrOk);
    });
    EXPECT_EQ(Form->ShowModal(), mrOk);
    ASSERT_NE(WidgetOf(Owner)->windowHandle(), nullptr);
    EXPECT_EQ(Parent, WidgetOf(Owner)->windowHandle());
    EXPECT_EQ(Type, Qt::Dialog);
    EXPECT_EQ(Shown, Stored);
    EXPECT_EQ(WidgetOf(Form)->windowType(), Qt::Window);
}

TEST_F(ModalTest, OnCloseCanKeepAModalFormOpen)
{
    auto* Form = new THiddenForm(Application);
    int Asked = 0;
    Form->OnClose = [&](TObject*, TCloseAction& Action) {
        // The first close is turned down with caNone; the second keeps the default action and goes
        // through.
        if (++Asked == 1)
            Action = caNone;
    };
    bool StillModal = false;
    Later([&] {
        Form->Close();
        Later([&] {
            // A refused close must also put the result back to mrNone, and the inner step runs
            // late enough to see that.
            StillModal = Form->Modal() && WidgetOf(Form)->isVisible() && Form->ModalResult() == mrNone;
            Form->Close();
        });
    });
    EXPECT_EQ(Form->ShowModal(), mrCancel);
    EXPECT_EQ(Asked, 2);
    EXPECT_TRUE(StillModal);
}

TEST_F(ModalTest, FreeOnCloseFreesOnceShowModalHasReturned)
{
    bool Destroyed = false;
    auto* Form = new THiddenForm(Application);
    Form->Destroyed = &Destroyed;
    Form->OnClose = [](TObject*, TCloseAction& Action) { Action = caFree; };
    Later([&] { Form->Close(); });
    EXPECT_EQ(Form->ShowModal(), mrCancel);
    // The form outlives the return of ShowModal, so a caller can still read its fields; it is
    // freed when events are next processed.
    EXPECT_FALSE(Destroyed);
    RyvoTest::ProcessEvents();
    EXPECT_TRUE(Destroyed);
}

TEST_F(ModalTest, AFormFreedWhileModalEndsShowModal)
{
    bool Destroyed = false;
    auto* Form = new THiddenForm(Application);
    Form->Destroyed = &Destroyed;
    // Form dangles after this, so the checks below use the local flag and never the pointer.
    Later([&] { delete Form; });
    EXPECT_EQ(Form->ShowModal(), mrCancel);
    EXPECT_TRUE(Destroyed);
}

TEST_F(ModalTest, CanShowModalAgain)
{
    auto* Form = new THiddenForm(nullptr); // as a library's dialog is: no owner
    // The mrOk left from the first round must not end the second, which expects mrCancel.
    for (TModalResult Expected : {mrOk, mrCancel}) {
        Later([&] { Form->SetModalResult(Expected); });
        EXPECT_EQ(Form->ShowModal(), Expected);
    }
    delete Form;
}

} // namespace
