// libTirrelm.so loaded with dlopen into a host of the test's own, as a host program loads it.
#include "HostForms.h"

#include <formlib/Tirrelm.h>
#include <platform/FormReader.h>
#include <platform/Forms.h>
#include <platform/Resources.h>
#include <platform/StdCtrls.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>
#include <ryvo/test/Values.h>

#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// Reports its own destruction, and what was in force at that moment, to the test.
class TSentinel : public TComponent {
public:
    struct TReport {
        bool Destroyed = false;
        TApplication* ApplicationThen = nullptr;
        bool ChildClassRegistered = false;
        bool ChildResourceRegistered = false;
    };
    TSentinel(TComponent* Owner, TReport& Report)
        : TComponent(Owner)
        , FReport(Report)
    {
    }
    ~TSentinel() override
    {
        FReport.Destroyed = true;
        FReport.ApplicationThen = Application;
        FReport.ChildClassRegistered = TClassInfo::Find("TChild") != nullptr;
        FReport.ChildResourceRegistered = FindFormResource("TChild") != nullptr;
    }

private:
    TReport& FReport;
};

const char* const NoMDIForms = "Cannot create form. No MDI forms are currently active";

std::string RealPath(const char* Path)
{
    char Buffer[PATH_MAX];
    return realpath(Path, Buffer) ? std::string(Buffer) : std::string(Path);
}

bool IsMapped(const std::string& Path)
{
    std::ifstream Maps("/proc/self/maps");
    std::string Line;
    while (std::getline(Maps, Line))
        if (Line.size() >= Path.size() && Line.compare(Line.size() - Path.size(), Path.size(), Path) == 0)
            return true;
    return false;
}

// Handles posted events until the condition holds; false when it never does.
bool ProcessUntil(const std::function<bool()>& Condition)
{
    for (int I = 0; I < 1000; ++I) {
        if (Condition())
            return true;
        Application->ProcessMessages();
        QApplication::processEvents();
    }
    return Condition();
}

// Handles what is queued, releases posted by closing forms included.
void Drain()
{
    for (int I = 0; I < 20; ++I) {
        Application->ProcessMessages();
        QApplication::processEvents();
    }
}

// Runs Inspect on the modal form once the modal loop runs, then closes what is still modal.
void OnNextModal(std::function<void(QWidget* Modal)> Inspect)
{
    QTimer::singleShot(0, [Inspect = std::move(Inspect)] {
        QWidget* Modal = QApplication::activeModalWidget();
        Inspect(Modal);
        if (QWidget* Still = QApplication::activeModalWidget())
            Still->close();
    });
}

// The library as a host sees it: a handle and its four exports.
struct TLibrary {
    void* Handle = nullptr;
    Tirrelm::TShowMDIChildForm ShowMDIChildForm = nullptr;
    Tirrelm::TShowMyForm ShowMyForm = nullptr;
    TForm** Child = nullptr;
    TForm** MyForm = nullptr;

    void Load()
    {
        Handle = dlopen(TIRRELM_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(Handle, nullptr) << dlerror();
        ShowMDIChildForm = reinterpret_cast<Tirrelm::TShowMDIChildForm>(dlsym(Handle, Tirrelm::ShowMDIChildFormName));
        ShowMyForm = reinterpret_cast<Tirrelm::TShowMyForm>(dlsym(Handle, Tirrelm::ShowMyFormName));
        Child = static_cast<TForm**>(dlsym(Handle, Tirrelm::ChildName));
        MyForm = static_cast<TForm**>(dlsym(Handle, Tirrelm::MyFormName));
        ASSERT_NE(ShowMDIChildForm, nullptr);
        ASSERT_NE(ShowMyForm, nullptr);
        ASSERT_NE(Child, nullptr);
        ASSERT_NE(MyForm, nullptr);
    }

    // Unloads for real: afterwards the loader no longer knows the library and nothing of it is mapped.
    void Unload()
    {
        if (!Handle)
            return;
        ASSERT_EQ(dlclose(Handle), 0) << dlerror();
        Handle = nullptr;
        EXPECT_EQ(dlopen(TIRRELM_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "still loaded after dlclose";
        EXPECT_FALSE(IsMapped(RealPath(TIRRELM_PATH))) << "still mapped after dlclose";
    }
};

class FormLibTest : public testing::Test {
protected:
    void SetUp() override
    {
        Saved = Application;
        ASSERT_NE(Saved, nullptr);
        Host = new TApplication(nullptr);
        Host->CreateForm(&Frame);
        ASSERT_EQ(Host->MainForm(), Frame);
        ASSERT_EQ(Frame->FormStyle(), fsMDIForm);
        new TSentinel(Host, HostReport);
        Library.Load();
    }

    void TearDown() override
    {
        Library.Unload();
        EXPECT_EQ(Application, Saved) << "the saved application object is not back";
        EXPECT_FALSE(HostReport.Destroyed) << "the host's application object was destroyed";
        Application = Saved;
        delete Host;
        Drain();
    }

    std::vector<TForm*> Children() const
    {
        std::vector<TForm*> Result;
        for (int I = 0; I < Frame->MDIChildCount(); ++I)
            Result.push_back(Frame->MDIChildren(I));
        return Result;
    }

    TApplication* Saved = nullptr;
    TApplication* Host = nullptr;
    THostFrame* Frame = nullptr;
    TSentinel::TReport HostReport;
    TLibrary Library;
};

TEST_F(FormLibTest, TwoCallsShowTwoChildrenPlacedByTheFrame)
{
    Library.ShowMDIChildForm(Host);
    EXPECT_EQ(Application, Host);
    TForm* First = *Library.Child;
    ASSERT_NE(First, nullptr);

    Library.ShowMDIChildForm(Host);
    TForm* Second = *Library.Child;
    ASSERT_NE(Second, nullptr);
    EXPECT_NE(First, Second);

    EXPECT_EQ(Children(), (std::vector<TForm*>{ First, Second }));
    for (TForm* C : { First, Second }) {
        EXPECT_EQ(C->Caption(), "MDI Child");
        EXPECT_EQ(C->ClassName(), "TChild");
        EXPECT_EQ(C->FormStyle(), fsMDIChild);
        EXPECT_EQ(C->Position(), poDefault);
        EXPECT_TRUE(C->Visible());
        EXPECT_EQ(C->Owner(), Host);
        auto* Label = dynamic_cast<TLabel*>(C->FindComponent("Label1"));
        ASSERT_NE(Label, nullptr);
        EXPECT_EQ(Label->Caption(), "I'm a MDI Child in a DLL!");
        EXPECT_EQ(Label->Left(), 128);
        EXPECT_EQ(Label->Top(), 72);
        // Labels size themselves to their text: the stand-in for the stored font is wider.
        EXPECT_GE(Label->Width(), 117);
        EXPECT_EQ(Label->Height(), 13);
        for (const auto& [Name, Value] : RyvoTest::StoredAppearance())
            EXPECT_EQ(RyvoTest::PublishedText(C, Name), Value) << Name;
    }
    // The frame chose: each child has a place of its own, not the stored one.
    EXPECT_NE(std::pair(First->Left(), First->Top()), std::pair(Second->Left(), Second->Top()));
    EXPECT_NE(std::pair(Second->Left(), Second->Top()), std::pair(208, 103));
    EXPECT_NE(std::pair(Second->Width(), Second->Height()), std::pair(400, 200));
}

TEST_F(FormLibTest, ClosingAChildFreesItAndClearsChild)
{
    Library.ShowMDIChildForm(Host);
    TForm* First = *Library.Child;
    Library.ShowMDIChildForm(Host);
    TForm* Second = *Library.Child;
    const int Owned = Host->ComponentCount();

    Second->Close();
    ASSERT_TRUE(ProcessUntil([&] { return Frame->MDIChildCount() == 1; }));
    EXPECT_EQ(Children(), std::vector<TForm*>{ First });
    EXPECT_EQ(Host->ComponentCount(), Owned - 1);
    EXPECT_EQ(*Library.Child, nullptr) << "the exported variable still names the freed child";

    First->Close();
    ASSERT_TRUE(ProcessUntil([&] { return Frame->MDIChildCount() == 0; }));
    EXPECT_EQ(*Library.Child, nullptr);
}

TEST_F(FormLibTest, ChildNamesTheLatestLiveChildOnly)
{
    Library.ShowMDIChildForm(Host);
    TForm* First = *Library.Child;
    Library.ShowMDIChildForm(Host);

    // Closing an older child leaves the variable naming the latest.
    First->Close();
    ASSERT_TRUE(ProcessUntil([&] { return Frame->MDIChildCount() == 1; }));
    ASSERT_NE(*Library.Child, nullptr);
    EXPECT_EQ(*Library.Child, Frame->MDIChildren(0));
}

TEST_F(FormLibTest, LaterCallsKeepTheFirstHandOver)
{
    Library.ShowMDIChildForm(Host);
    TApplication Other(nullptr);
    Library.ShowMDIChildForm(&Other);
    EXPECT_EQ(Application, Host);
    EXPECT_EQ(Frame->MDIChildCount(), 2);
    EXPECT_EQ((*Library.Child)->Owner(), Host);
}

TEST_F(FormLibTest, FirstCallWithoutApplicationHandsNothingOver)
{
    // The process's own application object has no MDI frame, so this child is refused.
    ASSERT_EQ(Saved->MainForm(), nullptr);
    try {
        Library.ShowMDIChildForm(nullptr);
        ADD_FAILURE() << "no error without an MDI frame";
    } catch (const EInvalidOperation& E) {
        EXPECT_EQ(E.Message(), NoMDIForms);
    }
    EXPECT_EQ(Application, Saved);

    Library.ShowMDIChildForm(Host);
    EXPECT_EQ(Application, Host);
    ASSERT_NE(*Library.Child, nullptr);
    EXPECT_EQ(Children(), std::vector<TForm*>{ *Library.Child });
}

TEST_F(FormLibTest, UnloadingAfterHandOverRestoresBeforeTheLibraryGoesAway)
{
    Library.ShowMDIChildForm(Host);
    ASSERT_EQ(Application, Host);
    TSentinel::TReport ChildReport;
    new TSentinel(*Library.Child, ChildReport);
    // An exit routine that ran too late would find the library's tables gone.
    ASSERT_NE(TClassInfo::Find("TChild"), nullptr);
    ASSERT_NE(FindFormResource("TChild"), nullptr);

    Library.Unload();

    EXPECT_EQ(Application, Saved);
    EXPECT_FALSE(HostReport.Destroyed);
    EXPECT_EQ(Host->MainForm(), Frame);
    // The open child was freed at unloading, in the host's application, while the library's
    // class table and form resource were still registered; both are gone afterwards.
    EXPECT_TRUE(ChildReport.Destroyed);
    EXPECT_EQ(ChildReport.ApplicationThen, Host);
    EXPECT_TRUE(ChildReport.ChildClassRegistered);
    EXPECT_TRUE(ChildReport.ChildResourceRegistered);
    EXPECT_EQ(TClassInfo::Find("TChild"), nullptr);
    EXPECT_EQ(TClassInfo::Find("TMyForm"), nullptr);
    EXPECT_EQ(FindFormResource("TChild"), nullptr);
    EXPECT_EQ(FindFormResource("TMyForm"), nullptr);
}

TEST_F(FormLibTest, UnloadingWithChildrenOpenLeavesTheFrameEmpty)
{
    Library.ShowMDIChildForm(Host);
    Library.ShowMDIChildForm(Host);
    Library.ShowMDIChildForm(Host);
    // One child is closed with its release still pending when the library goes.
    Frame->MDIChildren(1)->Close();
    const int Owned = Host->ComponentCount();

    Library.Unload();

    EXPECT_EQ(Frame->MDIChildCount(), 0);
    EXPECT_EQ(Host->ComponentCount(), Owned - 3);
    EXPECT_EQ(Frame->ActiveMDIChild(), nullptr);
    // The pending release and whatever Qt still has queued must find nothing of the library.
    Drain();
    Frame->Cascade();
    Frame->Tile();
    EXPECT_EQ(Frame->MDIChildCount(), 0);
}

TEST_F(FormLibTest, ReloadingStartsAfresh)
{
    Library.ShowMDIChildForm(Host);
    Library.Unload();
    ASSERT_EQ(Application, Saved);

    Library.Load();
    EXPECT_EQ(*Library.Child, nullptr);
    Library.ShowMDIChildForm(Host);
    EXPECT_EQ(Application, Host);
    EXPECT_EQ(Children(), std::vector<TForm*>{ *Library.Child });
}

// With no MDI frame as the main form of the application object in force.
enum class TNoFrame { NoMainForm, PlainMainForm };

class NoMDIFrameTest : public FormLibTest, public testing::WithParamInterface<TNoFrame> {
protected:
    void SetUp() override
    {
        FormLibTest::SetUp();
        Other = new TApplication(nullptr);
        if (GetParam() == TNoFrame::PlainMainForm) {
            TPlainForm* Plain = nullptr;
            Other->CreateForm(&Plain);
        }
        OtherCount = Other->ComponentCount();
    }
    void TearDown() override
    {
        FormLibTest::TearDown();
        delete Other;
    }

    // Calls the export and expects the platform's refusal to reach the caller unchanged.
    void ExpectRefused(TApplication* Argument)
    {
        try {
            Library.ShowMDIChildForm(Argument);
            ADD_FAILURE() << "no error without an MDI frame";
        } catch (const EInvalidOperation& E) {
            EXPECT_EQ(E.Message(), NoMDIForms);
        }
        // Nothing left behind: no new component in the owner, no window.
        EXPECT_EQ(Other->ComponentCount(), OtherCount);
        EXPECT_EQ(Frame->MDIChildCount(), 0);
    }

    TApplication* Other = nullptr;
    int OtherCount = 0;
};

TEST_P(NoMDIFrameTest, ErrorReachesTheHostAndTheHandOverStays)
{
    ExpectRefused(Other);
    EXPECT_EQ(Application, Other);
    EXPECT_EQ(*Library.Child, nullptr);

    // The hand-over is done: a host with a frame passed later is not read.
    ExpectRefused(Host);
    EXPECT_EQ(Application, Other);

    // Written back at unloading all the same.
    Library.Unload();
    EXPECT_EQ(Application, Saved);
}

TEST_P(NoMDIFrameTest, ChildKeepsItsValue)
{
    Library.ShowMDIChildForm(Host);
    TForm* Latest = *Library.Child;
    ASSERT_NE(Latest, nullptr);

    // Another application object put in force behind the library's back.
    Application = Other;
    try {
        Library.ShowMDIChildForm(Host);
        ADD_FAILURE() << "no error without an MDI frame";
    } catch (const EInvalidOperation& E) {
        EXPECT_EQ(E.Message(), NoMDIForms);
    }
    Application = Host;
    EXPECT_EQ(*Library.Child, Latest);
    EXPECT_EQ(Children(), std::vector<TForm*>{ Latest });
    EXPECT_EQ(Other->ComponentCount(), OtherCount);
}

INSTANTIATE_TEST_SUITE_P(Hosts, NoMDIFrameTest, testing::Values(TNoFrame::NoMainForm, TNoFrame::PlainMainForm),
    [](const testing::TestParamInfo<TNoFrame>& Info) {
        return Info.param == TNoFrame::NoMainForm ? "NoMainForm" : "PlainMainForm";
    });

// The dialog, under the process's own application object or after a hand-over.
class ShowMyFormTest : public FormLibTest, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        FormLibTest::SetUp();
        if (GetParam())
            Library.ShowMDIChildForm(Host);
        InForce = Application;
    }

    struct TSeen {
        bool Ran = false;
        AnsiString ModalTitle;
        AnsiString Caption;
        AnsiString LabelCaption;
        int LabelBounds[4] = {};
        std::vector<AnsiString> Appearance;
        int Left = 0, Top = 0, Width = 0, Height = 0;
        bool Modal = false;
        TApplication* ApplicationThen = nullptr;
    };

    // Shows the dialog; while it is up, records what it is and moves it away, then closes it.
    TSeen Show()
    {
        TSeen Seen;
        TForm** Variable = Library.MyForm;
        OnNextModal([&Seen, Variable](QWidget* Modal) {
            Seen.Ran = true;
            Seen.ModalTitle = Modal ? Modal->windowTitle().toStdString() : "(no modal window)";
            TForm* Dialog = *Variable;
            if (!Dialog)
                return;
            Seen.Caption = Dialog->Caption();
            if (auto* Label = dynamic_cast<TLabel*>(Dialog->FindComponent("Label1"))) {
                Seen.LabelCaption = Label->Caption();
                Seen.LabelBounds[0] = Label->Left();
                Seen.LabelBounds[1] = Label->Top();
                Seen.LabelBounds[2] = Label->Width();
                Seen.LabelBounds[3] = Label->Height();
            }
            for (const auto& Entry : RyvoTest::StoredAppearance())
                Seen.Appearance.push_back(RyvoTest::PublishedText(Dialog, Entry.first));
            Seen.Left = Dialog->Left();
            Seen.Top = Dialog->Top();
            Seen.Width = Dialog->Width();
            Seen.Height = Dialog->Height();
            Seen.Modal = Dialog->Modal();
            Seen.ApplicationThen = Application;
            // A dialog reused by a later call would open here again.
            Dialog->SetBounds(5, 6, 300, 150);
            Dialog->Close();
        });
        Library.ShowMyForm();
        return Seen;
    }

    TApplication* InForce = nullptr;
};

TEST_P(ShowMyFormTest, ReturnsOnceTheDialogIsClosedAndShowsAFreshOneEachTime)
{
    for (int Call = 0; Call < 2; ++Call) {
        SCOPED_TRACE(Call == 0 ? "first call" : "second call");
        const TSeen Seen = Show();
        ASSERT_TRUE(Seen.Ran) << "ShowMyForm returned before its dialog was shown";
        EXPECT_EQ(Seen.ModalTitle, "SDI Form");
        EXPECT_EQ(Seen.Caption, "SDI Form");
        EXPECT_EQ(Seen.LabelCaption, "This is a SDI form contained in a DLL");
        EXPECT_EQ(Seen.LabelBounds[0], 152);
        EXPECT_EQ(Seen.LabelBounds[1], 88);
        EXPECT_GE(Seen.LabelBounds[2], 176); // sized to its text, as above
        EXPECT_EQ(Seen.LabelBounds[3], 13);
        std::vector<AnsiString> Stored;
        for (const auto& Entry : RyvoTest::StoredAppearance())
            Stored.push_back(Entry.second);
        EXPECT_EQ(Seen.Appearance, Stored);
        EXPECT_TRUE(Seen.Modal);
        EXPECT_EQ(Seen.Left, 272);
        EXPECT_EQ(Seen.Top, 190);
        EXPECT_EQ(Seen.Width, 478);
        EXPECT_EQ(Seen.Height, 218);
        EXPECT_EQ(Seen.ApplicationThen, InForce);
        EXPECT_EQ(*Library.MyForm, nullptr) << "the exported variable still names the freed dialog";
        EXPECT_EQ(Application, InForce);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Applications, ShowMyFormTest, testing::Bool(),
    [](const testing::TestParamInfo<bool>& Info) { return Info.param ? "AfterHandOver" : "BeforeHandOver"; });

// Hosts that end with the library still loaded. The platform's finalisation must then free
// the platform's own application object, never the host's (a second time, or one the host
// keeps), and nothing may touch the window system once the process is being torn down.
struct TExitCase {
    const char* Name;
    const char* Arguments;
    const char* Output;
};

class ProcessExitTest : public testing::TestWithParam<TExitCase> { };

TEST_P(ProcessExitTest, PlatformFinalisationFreesOnlyThePlatformsApplication)
{
    const std::string Command = std::string(EXIT_HOST_PATH) + " " + TIRRELM_PATH + GetParam().Arguments;
    FILE* Pipe = popen(Command.c_str(), "r");
    ASSERT_NE(Pipe, nullptr);
    std::string Output;
    char Buffer[4096];
    while (std::fgets(Buffer, sizeof Buffer, Pipe))
        Output += Buffer;
    const int Status = pclose(Pipe);
    EXPECT_EQ(Status, 0) << Output;
    EXPECT_EQ(Output, GetParam().Output);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ProcessExitTest,
    testing::Values(
        TExitCase{ "FreesItsApplication", "", "child freed\nhost application freed\nplatform application freed\n" },
        TExitCase{ "KeepsItsApplication", " --keep", "platform application freed\n" }),
    [](const testing::TestParamInfo<TExitCase>& Info) { return std::string(Info.param.Name); });

} // namespace

namespace {
// Made only when tests run, not when they are merely listed.
class TQtEnvironment : public testing::Environment {
public:
    void SetUp() override { Application->Initialize(); }
};
} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new TQtEnvironment);
    return RUN_ALL_TESTS();
}
