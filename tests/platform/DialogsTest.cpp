/*
 * Checks where message boxes go and how they read. ShowMessage captions a box with the application
 * title and hands it to the installed presenter, else to the default one, else to a console
 * presenter. The presenter slots and the title provider outlive a single test, so the fixture
 * clears the provider and the default around each one and keeps a recording presenter installed
 * meanwhile. A second, table-driven suite feeds boxes straight to the console presenter and
 * compares what reaches standard error.
 */
#include <platform/Dialogs.h>
#include <platform/SysUtils.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Starts from the core layer's own defaults, whatever the windowed layer installed when it loaded.
class DialogsTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetApplicationTitleProvider(nullptr);
        SetDefaultDialogPresenter(nullptr);
    }
    // A test may leave a provider or a default presenter of its own in these slots; clearing them
    // keeps the next test from meeting it.
    void TearDown() override
    {
        SetApplicationTitleProvider(nullptr);
        SetDefaultDialogPresenter(nullptr);
    }
    // Recorder comes before Presenting because members are destroyed in reverse order: the
    // previous presenter is back before Recorder goes.
    TRecordingPresenter Recorder;
    TDialogPresenterScope Presenting{&Recorder};
};

} // namespace

TEST_F(DialogsTest, ShowMessageGoesToThePresenterCaptionedWithTheProgramName)
{
    ShowMessage("Hello");
    ShowMessage("Couldn't find the Plugin!", "libx.so: invalid ELF header");
    // Stops here on a wrong count, since the lines below index into Boxes.
    ASSERT_EQ(Recorder.Boxes.size(), 2u);
    EXPECT_EQ(Recorder.Boxes[0].Kind, TMessageKind::Information);
    EXPECT_EQ(Recorder.Boxes[0].Caption, "platform_tests");
    EXPECT_EQ(Recorder.Boxes[0].Text, "Hello");
    EXPECT_EQ(Recorder.Boxes[0].Details, "");
    EXPECT_EQ(Recorder.Boxes[1].Kind, TMessageKind::Information);
    EXPECT_EQ(Recorder.Boxes[1].Caption, "platform_tests");
    EXPECT_EQ(Recorder.Boxes[1].Text, "Couldn't find the Plugin!");
    EXPECT_EQ(Recorder.Boxes[1].Details, "libx.so: invalid ELF header");
}

TEST_F(DialogsTest, TitleProviderNamesTheBoxes)
{
    // Without a provider the title is the executable's file name, so the literal "platform_tests"
    // in these tests depends on what the test program is called.
    EXPECT_EQ(ApplicationTitle(), ExtractFileName(ProgramFileName()));
    SetApplicationTitleProvider([] { return AnsiString("Halvorn"); });
    EXPECT_EQ(ApplicationTitle(), "Halvorn");
    ShowMessage("Hi");
    ASSERT_EQ(Recorder.Boxes.size(), 1u);
    EXPECT_EQ(Recorder.Boxes[0].Caption, "Halvorn");
    // A box always has a caption.
    SetApplicationTitleProvider([] { return AnsiString(); });
    EXPECT_EQ(ApplicationTitle(), "platform_tests");
    SetApplicationTitleProvider(nullptr);
    EXPECT_EQ(ApplicationTitle(), "platform_tests");
}

TEST_F(DialogsTest, SetDialogPresenterReturnsThePreviousAndNullRestoresTheDefault)
{
    TRecordingPresenter Other;
    EXPECT_EQ(SetDialogPresenter(&Other), &Recorder);
    EXPECT_EQ(&DialogPresenter(), &Other);
    EXPECT_EQ(SetDialogPresenter(nullptr), &Other);

    SetDefaultDialogPresenter(nullptr);
    EXPECT_NE(dynamic_cast<TConsolePresenter*>(&DialogPresenter()), nullptr);

    TRecordingPresenter Windowed;
    SetDefaultDialogPresenter(&Windowed);
    EXPECT_EQ(&DialogPresenter(), &Windowed);
    ShowMessage("to the default");
    EXPECT_EQ(Windowed.Boxes.size(), 1u);
    // An installed presenter takes precedence over the default.
    SetDialogPresenter(&Other);
    ShowMessage("to the installed one");
    // Still 1 from the message before: the installed presenter alone took this one.
    EXPECT_EQ(Windowed.Boxes.size(), 1u);
    EXPECT_EQ(Other.Boxes.size(), 1u);
    EXPECT_EQ(SetDialogPresenter(nullptr), &Other);
    EXPECT_EQ(&DialogPresenter(), &Windowed);
    EXPECT_TRUE(Recorder.Boxes.empty());
}

TEST_F(DialogsTest, PresenterScopeInstallsItsPresenterAndPutsThePreviousBack)
{
    TRecordingPresenter Inner;
    {
        TDialogPresenterScope Scope(&Inner);
        ShowMessage("inner");
        {
            // A null scope uninstalls Inner for its length and leaves the choice to the default,
            // which the fixture cleared, so the console answers until the block ends.
            TDialogPresenterScope Default(nullptr);
            EXPECT_NE(dynamic_cast<TConsolePresenter*>(&DialogPresenter()), nullptr);
        }
        EXPECT_EQ(&DialogPresenter(), &Inner);
    }
    EXPECT_EQ(&DialogPresenter(), &Recorder);
    EXPECT_EQ(Inner.Boxes.size(), 1u);
    EXPECT_TRUE(Recorder.Boxes.empty());
}

TEST_F(DialogsTest, PresenterScopeRestoredEarlyLeavesLaterPresentersAlone)
{
    TRecordingPresenter Inner;
    TRecordingPresenter Later;
    {
        TDialogPresenterScope Scope(&Inner);
        Scope.Restore();
        EXPECT_EQ(&DialogPresenter(), &Recorder);
        SetDialogPresenter(&Later); // what comes after the early restore stays at the scope's end
        // The first Restore used up the scope: this one and the destructor do nothing, or Recorder
        // would replace Later.
        Scope.Restore();
        EXPECT_EQ(&DialogPresenter(), &Later);
    }
    EXPECT_EQ(&DialogPresenter(), &Later);
    SetDialogPresenter(&Recorder);
}

TEST_F(DialogsTest, ConsoleDefaultWritesToStandardError)
{
    SetDialogPresenter(nullptr);
    SetDefaultDialogPresenter(nullptr);
    testing::internal::CaptureStderr();
    ShowMessage("Hello", "why");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "platform_tests: Hello\n  why\n");
}

struct ConsoleCase {
    const char* Name;
    TMessageBox Box;
    const char* Expected;
};

class ConsolePresenterTest : public testing::TestWithParam<ConsoleCase> { };

TEST_P(ConsolePresenterTest, FormatsTheBox)
{
    TConsolePresenter Console;
    testing::internal::CaptureStderr();
    // Present is called directly, so the caption is the box's own and not the application title.
    Console.Present(GetParam().Box);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), GetParam().Expected);
}

// Each line of the details is indented by two spaces, an error gets "error: " after the caption,
// and an empty caption drops its colon too.
INSTANTIATE_TEST_SUITE_P(Boxes, ConsolePresenterTest,
    testing::Values(
        ConsoleCase{"Message", {TMessageKind::Information, "Halvorn", "Hello", ""}, "Halvorn: Hello\n"},
        ConsoleCase{"WithDetails",
            {TMessageKind::Information, "Halvorn", "Couldn't find the Plugin!", "x.so: invalid ELF header"},
            "Halvorn: Couldn't find the Plugin!\n  x.so: invalid ELF header\n"},
        ConsoleCase{"MultiLineDetails", {TMessageKind::Information, "Halvorn", "Failed", "first\nsecond"},
            "Halvorn: Failed\n  first\n  second\n"},
        ConsoleCase{"Error", {TMessageKind::Error, "Halvorn", "Access denied", ""}, "Halvorn: error: Access denied\n"},
        ConsoleCase{"NoCaption", {TMessageKind::Information, "", "Hello", ""}, "Hello\n"}),
    [](const testing::TestParamInfo<ConsoleCase>& Info) { return std::string(Info.param.Name); });
