/*
 * Exercises the global Application from creating forms to ending Run, and the path an exception
 * takes when a click handler throws. Tests that enter Run queue their steps with Later beforehand,
 * because Run blocks until something inside its loop closes the main form or terminates. Results
 * are read from Qt widgets through WidgetOf and from the boxes recorded in the fixture's Boxes.
 * Application outlives the single tests, so the fixture resets its title, handler and forms after
 * each one.
 */
#include "GuiTest.h"

#include <platform/SysUtils.h>

#include <QIcon>
#include <QImage>
#include <QPushButton>

#include <stdexcept>

namespace {

using ApplicationTest = GuiTest;

// The cast is unchecked, so the widget behind Button has to be a QPushButton. click() runs the
// handler before it returns, so its effects can be checked on the next line.
void Click(TButton* Button)
{
    static_cast<QPushButton*>(WidgetOf(Button))->click();
}

TEST_F(ApplicationTest, FirstFormCreatedIsTheMainFormAndSetOnlyOnceBuilt)
{
    THiddenForm* Main = nullptr;
    TPlainForm* Other = nullptr;
    Application->CreateForm(&Main);
    Application->CreateForm(&Other);
    ASSERT_NE(Main, nullptr);
    EXPECT_EQ(Application->MainForm(), Main);
    EXPECT_EQ(Main->Owner(), Application);
    EXPECT_EQ(Other->Owner(), Application);
    delete Main;
    // Other is still alive here, so null shows that the role of main form is not handed on to the
    // next form.
    EXPECT_EQ(Application->MainForm(), nullptr);
}

TEST_F(ApplicationTest, CreateFormLeavesTheVariableAloneWhenConstructionFails)
{
    TChildForm* Child = nullptr;
    EXPECT_THROW(Application->CreateForm(&Child), EInvalidOperation);
    EXPECT_EQ(Child, nullptr);
    // A failed first creation must not claim the main form either.
    EXPECT_EQ(Application->MainForm(), nullptr);
}

TEST_F(ApplicationTest, AProgramWithoutAnIconOfItsOwnShowsThePlatformsOnItsWindows)
{
    TPlainForm* Form = nullptr;
    Application->CreateForm(&Form);
    Form->Show();
    const QIcon Icon = WidgetOf(Form)->windowIcon();
    ASSERT_FALSE(Icon.isNull());
    const QImage Default(QStringLiteral(":/ryvo/application.png"));
    ASSERT_FALSE(Default.isNull()) << "the platform's icon is compiled in";
    // Asking for the image's own size avoids scaling, and both sides are converted because QImage
    // compares unequal when the formats differ.
    EXPECT_EQ(Icon.pixmap(Default.size()).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
        Default.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

struct TRunCase {
    const char* Name;
    void (*End)(TForm* Main);
};

class RunTest : public GuiTest, public testing::WithParamInterface<TRunCase> { };

TEST_P(RunTest, ShowsTheMainFormAndReturnsWhenItCloses)
{
    THiddenForm* Main = nullptr;
    Application->CreateForm(&Main);
    ASSERT_FALSE(Main->Visible());
    bool ShownByRun = false;
    // Queued before Run, which blocks until End takes effect. The form was hidden up to this
    // point, so a visible window inside the loop is Run's doing.
    Later([&] {
        ShownByRun = WidgetOf(Main)->isVisible();
        GetParam().End(Main);
    });
    Application->Run();
    EXPECT_TRUE(ShownByRun);
    EXPECT_TRUE(Application->Terminated());
    EXPECT_FALSE(WidgetOf(Main)->isVisible());
    EXPECT_EQ(Application->MainForm(), Main);
}

// Terminate closes nothing, so its case hides the form itself to meet the shared check that the
// window is gone.
INSTANTIATE_TEST_SUITE_P(Ends, RunTest,
    testing::Values(TRunCase{"Close", [](TForm* F) { F->Close(); }},
        TRunCase{"WindowClose", [](TForm* F) { WidgetOf(F)->close(); }},
        TRunCase{"Terminate", [](TForm* F) { F->Hide(), Application->Terminate(); }}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(ApplicationTest, MainFormRefusingToCloseKeepsRunGoing)
{
    THiddenForm* Main = nullptr;
    Application->CreateForm(&Main);
    int Asked = 0;
    Main->OnClose = [&](TObject*, TCloseAction& Action) {
        if (++Asked == 1)
            Action = caNone;
    };
    Later([&] {
        Main->Close();
        // The second Close waits for another turn of the loop, so Asked reaches 2 only if the
        // refused first one left Run going.
        Later([&] { Main->Close(); });
    });
    Application->Run();
    EXPECT_EQ(Asked, 2);
}

struct TThrowCase {
    const char* Name;
    void (*Throw)();
    const char* Shown; // the error box's text; null when nothing is shown
};

class ClickExceptionTest : public GuiTest, public testing::WithParamInterface<TThrowCase> { };

// Two clicks inside Run: the second one happens, so the loop went on after the first one's exception.
TEST_P(ClickExceptionTest, ReachesTheErrorBoxAndTheLoopGoesOn)
{
    TPlainForm* Main = nullptr;
    Application->CreateForm(&Main);
    Main->OnButton1 = GetParam().Throw;
    Later([&] {
        Click(Main->Button1);
        Later([&] {
            Click(Main->Button1);
            Main->Close();
        });
    });
    Application->Run();
    EXPECT_EQ(Main->Clicks, 2);
    // Abort is silent: neither click leaves a box, and returning here keeps the null text out of
    // the comparisons below.
    if (!GetParam().Shown) {
        EXPECT_TRUE(Boxes.Boxes().empty());
        return;
    }
    ASSERT_EQ(Boxes.Boxes().size(), 2u);
    for (const TMessageBox& Box : Boxes.Boxes()) {
        EXPECT_EQ(Box.Kind, TMessageKind::Error);
        // No title is set in this test, so the caption falls back to the program's file name.
        EXPECT_EQ(Box.Caption, ExtractFileName(ProgramFileName()));
        EXPECT_EQ(Box.Text, GetParam().Shown);
        EXPECT_EQ(Box.Details, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ClickExceptionTest,
    testing::Values(TThrowCase{"Exception", [] { throw EInvalidOperation("Cannot add 10 and 10"); },
                        "Cannot add 10 and 10"},
        TThrowCase{"Abort", [] { Abort(); }, nullptr},
        TThrowCase{"StdException", [] { throw std::runtime_error("out of range"); }, "out of range"},
        TThrowCase{"Foreign", [] { throw 42; }, "Unknown exception"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(ApplicationTest, OnExceptionTakesOverFromTheErrorBox)
{
    auto* Form = new TPlainForm(Application);
    std::vector<std::pair<TObject*, AnsiString>> Handled;
    Application->OnException = [&](TObject* Sender, const Exception& E) { Handled.emplace_back(Sender, E.Message()); };
    Form->OnButton1 = [] { throw Exception("handled elsewhere"); };
    // No Run is active: the exception is caught on its way out through click(), and the button
    // arrives as Sender.
    Click(Form->Button1);
    Form->OnButton1 = [] { Abort(); };
    Click(Form->Button1);
    // Two clicks but one entry, because Abort does not reach OnException either.
    ASSERT_EQ(Handled.size(), 1u);
    EXPECT_EQ(Handled[0].first, Form->Button1);
    EXPECT_EQ(Handled[0].second, "handled elsewhere");
    EXPECT_TRUE(Boxes.Boxes().empty());
}

TEST_F(ApplicationTest, AFailingOnExceptionDoesNotEscapeIntoTheLoop)
{
    auto* Form = new TPlainForm(Application);
    Application->OnException = [](TObject*, const Exception&) { throw std::runtime_error("handler failed"); };
    Form->OnButton1 = [] { throw Exception("first"); };
    Click(Form->Button1); // would end the process if anything crossed Qt
    EXPECT_EQ(Form->Clicks, 1);
}

TEST_F(ApplicationTest, HandleExceptionOutsideACatchDoesNothing)
{
    // No exception is being handled here, and a bare rethrow in that state would call
    // std::terminate, so the call must cope with having nothing to report.
    Application->HandleException(nullptr);
    EXPECT_TRUE(Boxes.Boxes().empty());
}

TEST_F(ApplicationTest, ShowExceptionIsCaptionedWithTheTitle)
{
    EXPECT_EQ(Application->Title(), ExtractFileName(Application->ExeName()));
    EXPECT_EQ(Application->ExeName(), ProgramFileName());
    Application->SetTitle("Adder");
    Application->ShowException(Exception("Something failed"));
    ShowMessage("Hello");
    ASSERT_EQ(Boxes.Boxes().size(), 2u);
    EXPECT_EQ(Boxes.Boxes()[0].Kind, TMessageKind::Error);
    EXPECT_EQ(Boxes.Boxes()[0].Caption, "Adder");
    EXPECT_EQ(Boxes.Boxes()[0].Text, "Something failed");
    EXPECT_EQ(Boxes.Boxes()[1].Kind, TMessageKind::Information);
    EXPECT_EQ(Boxes.Boxes()[1].Caption, "Adder");
}

TEST_F(ApplicationTest, HandleIsAHiddenWindowStableForTheApplicationsLife)
{
    const HWND Handle = Application->Handle();
    ASSERT_NE(Handle, nullptr);
    EXPECT_EQ(Application->Handle(), Handle);
    QWidget* Owner = WidgetOfHandle(Handle);
    ASSERT_NE(Owner, nullptr);
    EXPECT_TRUE(Owner->isWindow());
    EXPECT_FALSE(Owner->isVisible());
    // The pointer one QWidget past Owner is no handle given out here. A lookup that merely cast
    // the value back would return it and fail this check.
    EXPECT_EQ(WidgetOfHandle(reinterpret_cast<HWND>(Owner + 1)), nullptr);
    EXPECT_EQ(WidgetOfHandle(nullptr), nullptr);
}

TEST_F(ApplicationTest, InitializeTwiceKeepsTheOneQtApplication)
{
    QCoreApplication* Before = QCoreApplication::instance();
    Application->Initialize();
    // Qt allows one application object per process, so a second Initialize must keep the first.
    EXPECT_EQ(QCoreApplication::instance(), Before);
    EXPECT_NE(qobject_cast<QApplication*>(Before), nullptr);
}

} // namespace
