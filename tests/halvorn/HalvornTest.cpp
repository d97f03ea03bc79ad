// Halvorn's main form and entry routine in process.
#include "HalvornEntry.h"
#include "Unit1.h"

#include <CallLog.h>

#include <platform/Dialogs.h>
#include <platform/Forms.h>
#include <platform/QtForms.h>

#include <gtest/gtest.h>
#include <ryvo/test/Gui.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <stdexcept>

namespace {

class HalvornFormTest : public testing::Test {
protected:
    // Qt widgets need an application object, so it is set up before the form is built.
    void SetUp() override
    {
        RyvoTest::InitializeApplication();
        Form.reset(new TForm1(Application));
    }

    void TearDown() override { Form.reset(); }

    // Declared before Form and so destroyed after it: a box raised while the form is torn down is
    // still recorded.
    RyvoTest::TPresenterScope Boxes;
    std::unique_ptr<TForm1> Form;
};

TEST_F(HalvornFormTest, PublishesTheManagerFieldOnly)
{
    const TClassInfo& Info = TForm1::ClassInfo();
    // Stops the test here if the table is empty, before Fields()[0] is read.
    ASSERT_EQ(Info.Fields().size(), 1u);
    EXPECT_EQ(Info.Fields()[0].Name, "RyvoPluginManager1");
    // Compares addresses, which works as long as ClassInfo hands out one shared object per class.
    EXPECT_EQ(Info.Fields()[0].FieldClass(), &TRyvoPluginManager::ClassInfo());
    EXPECT_TRUE(Info.Methods().empty());
    EXPECT_TRUE(Info.Properties().empty());
    EXPECT_TRUE(Info.Events().empty());
}

TEST_F(HalvornFormTest, FormOwnsTheOneManager)
{
    ASSERT_NE(Form->RyvoPluginManager1, nullptr);
    EXPECT_EQ(Form->Name(), "Form1");
    EXPECT_EQ(Form->RyvoPluginManager1->Owner(), Form.get());
    EXPECT_EQ(Form->RyvoPluginManager1->Name(), "RyvoPluginManager1");
    EXPECT_EQ(Form->RyvoPluginManager1->ClassName(), "TRyvoPluginManager");
    ASSERT_EQ(Form->ComponentCount(), 1);
    EXPECT_EQ(Form->Components(0), Form->RyvoPluginManager1);
}

TEST_F(HalvornFormTest, ManagerHasEveryDefault)
{
    TRyvoPluginManager* Manager = Form->RyvoPluginManager1;
    ASSERT_NE(Manager, nullptr);
    EXPECT_EQ(Manager->GetPluginExtension(), "");
    EXPECT_EQ(Manager->GetPluginFolder(), "");
    EXPECT_EQ(Manager->GetPluginManagerVersion(), "");
    EXPECT_FALSE(Manager->GetOnStartLoading().Assigned());
    EXPECT_FALSE(Manager->GetOnFinishedLoading().Assigned());
    EXPECT_EQ(Manager->GetPluginCount(), 0);
    // The writers of unstored properties never ran, so nothing was said.
    EXPECT_TRUE(Boxes.Boxes().empty());
}

// Hidden until Run shows it as the main form; then where and as the description puts it.
TEST_F(HalvornFormTest, ShowsTheWindowWhereTheDescriptionPutsIt)
{
    QWidget* Window = WidgetOf(Form.get());
    ASSERT_NE(Window, nullptr);
    EXPECT_FALSE(Window->isVisible());
    Form->Show();
    // Showing and placing the window finishes through events, so the geometry is read after them.
    RyvoTest::ProcessEvents();
    EXPECT_TRUE(Window->isVisible());
    EXPECT_EQ(Window->windowTitle(), "Form1");
    // The described bounds are those of the whole window, title bar and border included.
    EXPECT_EQ(Window->frameGeometry(), QRect(192, 122, 870, 640));
    // clBtnFace and an 11-pixel font in a face matched by name; no control on it.
    EXPECT_EQ(Window->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));
    EXPECT_EQ(Window->font().pixelSize(), 11);
    EXPECT_TRUE(Window->font().families().contains("MS Sans Serif"));
    EXPECT_EQ(Form->ControlCount(), 0);
}

// Counts log entries that end in the suffix. Its leading space keeps a longer word with the same
// ending from matching.
int UnregisterCalls()
{
    int Count = 0;
    const AnsiString Suffix = " UnregisterPlugin";
    for (int I = 0; I < RyvoCallLogCount(); ++I) {
        const AnsiString Entry = RyvoCallLogEntry(I);
        // The size check comes first because the subtraction would wrap on a shorter entry. For
        // "d#1 UnregisterPlugin", 20 characters against 17, the comparison starts at position 3.
        if (Entry.size() >= Suffix.size() && Entry.compare(Entry.size() - Suffix.size(), Suffix.size(), Suffix) == 0)
            ++Count;
    }
    return Count;
}

TEST_F(HalvornFormTest, DestroyingTheFormUnregistersALoadedPluginOnce)
{
    // The log is shared by the whole process, so entries from earlier tests must go before
    // counting.
    RyvoCallLogClear();
    TRyvoPluginManager* Manager = Form->RyvoPluginManager1;
    Manager->LoadPlugin(RYVO_RECORDING_PLUGIN);
    // The streamed text is evaluated only on failure, when there is a first box to read.
    ASSERT_TRUE(Boxes.Boxes().empty()) << Boxes.Boxes().front().Text;
    ASSERT_EQ(Manager->GetPluginCount(), 1);
    // Zero before and one after shows that destroying the form makes the call, and makes it once.
    EXPECT_EQ(UnregisterCalls(), 0);

    Form.reset();
    EXPECT_EQ(UnregisterCalls(), 1);
}

TEST_F(HalvornFormTest, DestroyingTheFormWithoutPluginsShowsNothing)
{
    Form.reset();
    EXPECT_TRUE(Boxes.Boxes().empty());
}

// The entry routine, driven with a form-creating step of the test's choosing.

struct StartupFailure {
    const char* Name;
    void (*CreateForms)();
    // Expected text of the box; it is empty where the thrown object is not a platform exception.
    const char* Shown;
};

// Has to sit in the same namespace as StartupFailure for GoogleTest to find it; failures then show
// the case's name.
void PrintTo(const StartupFailure& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

class HalvornEntryTest : public testing::TestWithParam<StartupFailure> {
protected:
    RyvoTest::TPresenterScope Boxes;
};

TEST_P(HalvornEntryTest, ShowsOneErrorBoxAndReturns0)
{
    // A failed start still returns 0, so the box is the one sign of it.
    EXPECT_EQ(HalvornMain(GetParam().CreateForms), 0);
    ASSERT_EQ(Boxes.Boxes().size(), 1u);
    EXPECT_EQ(Boxes.Boxes()[0].Kind, TMessageKind::Error);
    EXPECT_EQ(Boxes.Boxes()[0].Text, GetParam().Shown);
}

// The text of a platform exception, derived ones included, reaches the user. A standard exception
// or a thrown int still brings up a box, but an empty one, so internal wording stays out of sight.
INSTANTIATE_TEST_SUITE_P(Startup, HalvornEntryTest, testing::Values(
    StartupFailure{"PlatformException", [] { throw Exception("Form1 could not be built"); },
                   "Form1 could not be built"},
    StartupFailure{"DerivedException", [] { throw EInvalidOperation("Cannot create form"); },
                   "Cannot create form"},
    StartupFailure{"ExceptionWithEmptyText", [] { throw Exception(""); }, ""},
    StartupFailure{"StandardException", [] { throw std::runtime_error("not for users"); }, ""},
    StartupFailure{"BadAlloc", [] { throw std::bad_alloc(); }, ""},
    StartupFailure{"NotAnExceptionAtAll", [] { throw 42; }, ""}),
    [](const testing::TestParamInfo<StartupFailure>& Info) { return std::string(Info.param.Name); });

// The real error box, read and closed with OK from inside its own modal loop.
void CloseNextBox(const char* Text)
{
    // Text is captured as a pointer and read later, inside the box's modal loop. That holds
    // because the cases pass string literals, which live for the whole run.
    RyvoTest::ExpectModal([Text](QWidget* Modal) {
        const RyvoTest::TBoxView Box = RyvoTest::ViewBox(Modal);
        EXPECT_TRUE(Box.IsMessageBox);
        EXPECT_TRUE(Box.ApplicationModal);
        EXPECT_EQ(Box.Caption, Application->Title());
        EXPECT_EQ(Box.Text, Text);
        EXPECT_EQ(Box.Icon, RyvoTest::TBoxView::TIcon::Critical);
        EXPECT_EQ(Box.Buttons, std::vector<std::string>{"OK"});
        RyvoTest::ClickOk(Modal);
    });
}

struct RealBoxCase {
    const char* Name;
    void (*CreateForms)();
    const char* Text;
};

void PrintTo(const RealBoxCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

// Has no TPresenterScope, unlike HalvornEntryTest, so the box is not recorded but really opens.
class HalvornEntryRealBoxTest : public testing::TestWithParam<RealBoxCase> { };

TEST_P(HalvornEntryRealBoxTest, ShowsTheErrorBoxOnScreen)
{
    RyvoTest::InitializeApplication();
    // Must be arranged before HalvornMain, which blocks in the box until something presses OK.
    CloseNextBox(GetParam().Text);
    EXPECT_EQ(HalvornMain(GetParam().CreateForms), 0);
}

INSTANTIATE_TEST_SUITE_P(Startup, HalvornEntryRealBoxTest, testing::Values(
    RealBoxCase{"PlatformException", [] { throw Exception("Form1 could not be built"); }, "Form1 could not be built"},
    RealBoxCase{"NotAnException", [] { throw std::runtime_error("not for users"); }, ""}),
    [](const testing::TestParamInfo<RealBoxCase>& Info) { return std::string(Info.param.Name); });

TEST(HalvornEntryRunTest, ShowsTheMainFormAndReturns0WhenItCloses)
{
    RyvoTest::TPresenterScope Boxes;
    // Static because HalvornMain takes a plain function pointer: the lambda cannot capture, but it
    // can reach a static.
    static bool WasShown = false;
    const int Result = HalvornMain([] {
        Application->CreateForm(&Form1);
        // Run shows the main form; close it from inside the loop once that happened.
        QTimer::singleShot(0, [] {
            // Found by title among the visible top-level windows, so this checks what is on screen
            // and not what the form says of itself.
            for (QWidget* Window : QApplication::topLevelWidgets())
                if (Window->isVisible() && Window->windowTitle() == "Form1")
                    WasShown = true;
            // Closing the main form ends the run loop, and HalvornMain returns.
            Form1->Close();
        });
    });
    EXPECT_EQ(Result, 0);
    EXPECT_TRUE(WasShown);
    EXPECT_TRUE(Boxes.Boxes().empty());
    // Closing did not free the main form: Application still refers to it after the run.
    EXPECT_EQ(Application->MainForm(), Form1);
}

} // namespace
