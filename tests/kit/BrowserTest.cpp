// The plugin browser in process, under the offscreen platform: real widgets, real plugins.
#include "BrowserForm.h"
#include "BrowserTable.h"
#include "BrowserVetting.h"

#include <CallLog.h>

#include <platform/Dialogs.h>
#include <platform/QtForms.h>

#include <ryvo/test/TempFolder.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QPlainTextEdit>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using RyvoTest::TTempFolder;

constexpr int NameColumn = 2;
constexpr int IconColumn = 3;

// A row as the user reads it.
struct TSeenRow {
    std::string File;
    std::string Outcome;
    std::string Name;
    std::string Reason;
    bool operator==(const TSeenRow&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const TSeenRow& Row)
{
    return Out << "{" << Row.File << ", " << Row.Outcome << ", " << Row.Name << ", " << Row.Reason << "}";
}

class BrowserTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The fixture plugins log into this process's call log; calling it keeps it linked.
        RyvoCallLogClear();
        Form = std::make_unique<TBrowserForm>(nullptr);
        Form->Show();
        // These cases are about loading in this process; vetting first has cases of its own.
        Form->SetVetFirst(false);
    }
    void TearDown() override
    {
        Form.reset();
    }

    // What the table widget shows, cell by cell.
    QTableWidget* Widget() const { return qobject_cast<QTableWidget*>(Form->Table().Widget()); }
    std::vector<TSeenRow> Seen() const
    {
        std::vector<TSeenRow> Rows;
        QTableWidget* Table = Widget();
        for (int Row = 0; Row < Table->rowCount(); ++Row)
            Rows.push_back({Table->item(Row, 0)->text().toStdString(), Table->item(Row, 1)->text().toStdString(),
                Table->item(Row, NameColumn)->text().toStdString(), Table->item(Row, 4)->text().toStdString()});
        return Rows;
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> Result;
        for (const TSeenRow& Row : Seen())
            Result.push_back(Row.Name);
        return Result;
    }
    std::vector<std::string> Listed() const
    {
        TStringList List;
        Form->PluginManager->GetLoadedPlugins(&List);
        std::vector<std::string> Result;
        for (int Index = 0; Index < List.Count(); ++Index)
            Result.push_back(List.Get(Index));
        return Result;
    }
    bool HasIcon(int Row) const { return !Widget()->item(Row, IconColumn)->icon().isNull(); }
    void Load() { Form->LoadButtonClick(Form->LoadButton); }
    std::string LoadCaption() const { return Form->LoadButton->Caption(); }

    TRecordingPresenter Boxes;
    TDialogPresenterScope Presenting{&Boxes};
    std::unique_ptr<TBrowserForm> Form;
};

TEST_F(BrowserTest, ListsTheSamplePluginsWithTheirIconsAsTheyLoad)
{
    Form->SetFolder(RYVO_SAMPLE_PLUGIN_DIR);
    EXPECT_EQ(Form->ProgressText(), "") << "no count before a walk";
    Load();
    EXPECT_EQ(Seen(), (std::vector<TSeenRow>{{"clock.so", "loaded", "Clock", ""}, {"greeter.so", "loaded", "Greeter", ""}}));
    EXPECT_EQ(Listed(), (std::vector<std::string>{"Clock", "Greeter"}));
    EXPECT_TRUE(HasIcon(0));
    EXPECT_TRUE(HasIcon(1));
    EXPECT_TRUE(Form->Table().Row(0).HasIcon);
    EXPECT_EQ(Form->ProgressValue(), 2);
    EXPECT_EQ(Form->ProgressMaximum(), 2);
    EXPECT_EQ(Form->ProgressText(), "2 of 2 files");
    EXPECT_EQ(Form->Status(), "2 loaded of 2 files");
    EXPECT_TRUE(Boxes.Boxes.empty());
}

TEST_F(BrowserTest, TheSkipListGivesSkippedRows)
{
    Form->SetFolder(RYVO_SAMPLE_PLUGIN_DIR);
    Form->SetSkipList({"clock.so", "  ", "absent.so"});
    Load();
    EXPECT_EQ(Seen(), (std::vector<TSeenRow>{{"clock.so", "skipped", "", "on the skip list"}, {"greeter.so", "loaded", "Greeter", ""}}));
    EXPECT_FALSE(HasIcon(0));
    EXPECT_EQ(Form->PluginManager->GetPluginCount(), 1);
    EXPECT_EQ(Form->Status(), "1 loaded, 1 skipped of 2 files");
}

// Every file keeps its row in walk order, with the manager's message and the loader's reason,
// and a plugin that throws is a failed row after which the walk goes on.
class BrowserFolderTest : public BrowserTest {
protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        Folder.Add(RYVO_FIXTURE_NO_ENTRY, "a-no-entry.so");
        Folder.AddText("b-notes.so", "not a library\n");
        Folder.Add(RYVO_FIXTURE_REFUSES, "c-refuses.so");
        Folder.Add(RYVO_FIXTURE_THROWS_NAME, "d-throws.so");
        Folder.Add(RYVO_FIXTURE_NULL_NAME, "e-unnamed.so");
        Folder.Add((fs::path(RYVO_SAMPLE_PLUGIN_DIR) / "greeter.so").string(), "f-greeter.so");
        Folder.AddText("g-notes.txt", "not offered\n");
        Form->SetFolder(Folder.Str());
    }
    TTempFolder Folder;
};

TEST_F(BrowserFolderTest, EveryFileHasItsRowInWalkOrder)
{
    Load();
    const std::vector<TSeenRow> Expected = {
        {"a-no-entry.so", "refused", "",
            "Couldn't find RegisterPlugin function in plugin (" + Folder / "a-no-entry.so" + ": undefined symbol: RegisterPlugin)"},
        {"b-notes.so", "refused", "", ""}, // the loader's reason is checked below
        {"c-refuses.so", "refused", "", "Couldn't register the plugin! Error!"},
        {"d-throws.so", "failed", "(no name)", "GetPluginName failed in d-throws#1 (registered all the same; Unload gives it back)"},
        {"e-unnamed.so", "loaded", "(no name)", ""},
        {"f-greeter.so", "loaded", "Greeter", ""},
    };
    std::vector<TSeenRow> Rows = Seen();
    ASSERT_EQ(Rows.size(), Expected.size());
    const std::string NotesReason = Rows[1].Reason;
    EXPECT_EQ(NotesReason.rfind("Couldn't find the Plugin! (", 0), 0u) << NotesReason;
    EXPECT_NE(NotesReason.find("b-notes.so"), std::string::npos) << NotesReason;
    Rows[1].Reason.clear();
    EXPECT_EQ(Rows, Expected);

    // The reason's two parts stay apart in the row, as a verdict row keeps them.
    EXPECT_EQ(Form->Table().Row(0).Message, "Couldn't find RegisterPlugin function in plugin");
    EXPECT_EQ(Form->Table().Row(0).Reason, Folder / "a-no-entry.so" + ": undefined symbol: RegisterPlugin");
    EXPECT_TRUE(Boxes.Boxes.empty()) << "the rows say it all, no box per file";
    EXPECT_EQ(Form->PluginManager->GetPluginCount(), 3);
    EXPECT_EQ(Form->Status(), "2 loaded, 3 refused, 1 failed of 6 files");
    EXPECT_EQ(Form->ProgressText(), "6 of 6 files");
}

TEST_F(BrowserFolderTest, RowsLookAlikeWithOrWithoutAnIcon)
{
    Load();
    QTableWidget* Table = Widget();
    ASSERT_EQ(Table->rowCount(), 6);
    ASSERT_TRUE(HasIcon(5));
    ASSERT_FALSE(HasIcon(4));
    const QRect IconCell = Table->visualItemRect(Table->item(5, IconColumn));
    for (int Row = 0; Row < Table->rowCount(); ++Row) {
        EXPECT_EQ(Table->rowHeight(Row), TBrowserTable::RowHeight) << "row " << Row;
        EXPECT_EQ(Table->visualItemRect(Table->item(Row, IconColumn)).size(), IconCell.size()) << "row " << Row;
    }
    EXPECT_GE(IconCell.height(), TBrowserTable::IconSize);
    EXPECT_GE(IconCell.width(), TBrowserTable::IconSize);
}

TEST_F(BrowserFolderTest, APluginWithoutANameShowsNoNameInAMutedStyle)
{
    Load();
    QTableWidget* Table = Widget();
    QTableWidgetItem* Unnamed = Table->item(4, NameColumn);
    QTableWidgetItem* Named = Table->item(5, NameColumn);
    EXPECT_EQ(Unnamed->text(), QStringLiteral("(no name)"));
    EXPECT_TRUE(Unnamed->font().italic());
    EXPECT_FALSE(Named->font().italic());
    EXPECT_NE(Unnamed->foreground().color(), Table->palette().color(QPalette::Text));
    EXPECT_EQ(Unnamed->foreground().color(), Table->palette().color(QPalette::PlaceholderText));
    // A refused file has no plugin, so no name at all.
    EXPECT_EQ(Table->item(2, NameColumn)->text(), QString());
}

TEST_F(BrowserFolderTest, UnloadGivesBackTheSelectedRowsPluginAndTheRowSaysSo)
{
    Load();
    Form->SelectRow(5);
    Form->UnloadButtonClick(Form->UnloadButton);
    EXPECT_EQ(Seen()[5], (TSeenRow{"f-greeter.so", "unloaded", "Greeter", ""}));
    EXPECT_EQ(Form->PluginManager->GetPluginCount(), 2);
    EXPECT_EQ(Form->Status(), "Unloaded Greeter");

    // The plugin that threw stays registered until it too is given back.
    Form->SelectRow(3);
    Form->UnloadButtonClick(Form->UnloadButton);
    EXPECT_EQ(Seen()[3].Outcome, "unloaded");
    EXPECT_EQ(Form->PluginManager->GetPluginCount(), 1);
    EXPECT_EQ(Form->Status(), "Unloaded (no name)");

    Form->SelectRow(2);
    Form->UnloadButtonClick(Form->UnloadButton);
    ASSERT_EQ(Boxes.Boxes.size(), 1u);
    EXPECT_EQ(Boxes.Boxes[0].Text, "c-refuses.so holds no plugin to unload.");
    EXPECT_EQ(Form->PluginManager->GetPluginCount(), 1);
}

TEST_F(BrowserTest, UnloadWithoutSelectionSaysSo)
{
    Form->SetFolder(RYVO_SAMPLE_PLUGIN_DIR);
    Load();
    Form->SelectRow(-1);
    Form->UnloadButtonClick(Form->UnloadButton);
    ASSERT_EQ(Boxes.Boxes.size(), 1u);
    EXPECT_EQ(Boxes.Boxes[0].Text, "Select a plugin to unload first.");
    EXPECT_EQ(Form->PluginManager->GetPluginCount(), 2);
}

// Load a second time reloads: every plugin is given back, then the folder is walked afresh.
TEST_F(BrowserTest, LoadingAgainReloadsAndTheButtonSaysSo)
{
    Form->SetFolder(RYVO_SAMPLE_PLUGIN_DIR);
    EXPECT_EQ(LoadCaption(), "&Load");
    Load();
    EXPECT_EQ(LoadCaption(), "&Reload");
    Load();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Clock", "Greeter"}));
    EXPECT_EQ(Listed(), (std::vector<std::string>{"Clock", "Greeter"})) << "each plugin registered once";
    EXPECT_EQ(Form->Status(), "Reloaded: 2 loaded of 2 files");

    for (int Row = 1; Row >= 0; --Row) {
        Form->SelectRow(Row);
        Form->UnloadButtonClick(Form->UnloadButton);
    }
    EXPECT_EQ(Form->PluginManager->GetPluginCount(), 0);
    EXPECT_EQ(LoadCaption(), "&Load");
    EXPECT_TRUE(Boxes.Boxes.empty());
}

TEST_F(BrowserTest, AReloadWhoseUnregisterThrowsSaysSoAndStillWalks)
{
    TTempFolder Folder;
    Folder.Add(RYVO_FIXTURE_THROWS_UNREGISTER, "a.so");
    Folder.Add((fs::path(RYVO_SAMPLE_PLUGIN_DIR) / "clock.so").string(), "b.so");
    Form->SetFolder(Folder.Str());
    Load();
    ASSERT_EQ(Form->PluginManager->GetPluginCount(), 2);
    Load();
    ASSERT_EQ(Boxes.Boxes.size(), 1u);
    EXPECT_EQ(Boxes.Boxes[0].Text, "Not every plugin could be given back cleanly.");
    EXPECT_EQ(Boxes.Boxes[0].Details.rfind("a.so: ", 0), 0u) << Boxes.Boxes[0].Details;
    EXPECT_EQ(Form->PluginManager->GetPluginCount(), 2);
    EXPECT_EQ(Seen().size(), 2u);
}

struct TNoFolderCase {
    const char* Name;
    bool MakeFile; // a file where the folder should be
    const char* Status;
    const char* After;
};

class BrowserNoFolderTest : public BrowserTest, public testing::WithParamInterface<TNoFolderCase> { };

TEST_P(BrowserNoFolderTest, SaysSoAndLoadsNothing)
{
    TTempFolder Base;
    const std::string Path = Base / "plugins";
    if (GetParam().MakeFile)
        Base.AddText("plugins", "a file\n");
    Form->SetFolder(Path);
    Load();
    EXPECT_EQ(Widget()->rowCount(), 0);
    EXPECT_EQ(Form->Status(), std::string(GetParam().Status) + Path + GetParam().After);
    EXPECT_EQ(Form->ProgressText(), "No folder");
    EXPECT_TRUE(Boxes.Boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, BrowserNoFolderTest,
    testing::Values(TNoFolderCase{"Missing", false, "The folder ", " does not exist."},
        TNoFolderCase{"AFile", true, "", " is not a folder."}),
    [](const testing::TestParamInfo<TNoFolderCase>& Info) { return std::string(Info.param.Name); });

TEST_F(BrowserTest, ARefusedExtensionKeepsThePreviousOne)
{
    Form->SetFolder(RYVO_SAMPLE_PLUGIN_DIR);
    Form->SetExtension("abcd");
    Load();
    ASSERT_EQ(Boxes.Boxes.size(), 1u);
    EXPECT_EQ(Boxes.Boxes[0].Text, "Error! FileExtension needs to be 1 to 3 characters");
    EXPECT_EQ(Form->Extension(), "so");
    EXPECT_EQ(Names(), (std::vector<std::string>{"Clock", "Greeter"}));
}

TEST_F(BrowserTest, AnEmptyFolderLoadsNothingAndSaysNothing)
{
    TTempFolder Folder;
    Form->SetFolder(Folder.Str());
    Load();
    EXPECT_EQ(Widget()->rowCount(), 0);
    EXPECT_TRUE(Boxes.Boxes.empty());
    EXPECT_EQ(Form->Status(), "0 loaded of 0 files");
    EXPECT_EQ(Form->ProgressText(), "No files");
}

// A box shown outside any file's load is a real one, as a user meets it.
TEST(BrowserMessageBox, ARefusedExtensionShowsTheManagersBox)
{
    auto Form = std::make_unique<TBrowserForm>(nullptr);
    Form->Show();
    Form->SetFolder(RYVO_SAMPLE_PLUGIN_DIR);
    Form->SetExtension("abcd");

    QString Text;
    bool Seen = false;
    QTimer Poll;
    QObject::connect(&Poll, &QTimer::timeout, [&] {
        auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!Box)
            return;
        Seen = true;
        Text = Box->text();
        Box->button(QMessageBox::Ok) ? Box->button(QMessageBox::Ok)->click() : Box->accept();
    });
    Poll.start(10);
    Form->LoadButtonClick(Form->LoadButton);
    Poll.stop();

    ASSERT_TRUE(Seen);
    EXPECT_EQ(Text, QStringLiteral("Error! FileExtension needs to be 1 to 3 characters"));
    EXPECT_EQ(Form->Table().Count(), 2);
}

// Vetting first: every file goes through scanner processes before it may enter this one.
// The plugins that crash, end or freeze the process that loads them run only there, with a
// short timeout.
class BrowserVetTest : public BrowserTest {
protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        Form->SetVetFirst(true);
        TVetOptions Options;
        Options.Timeout = std::chrono::milliseconds(2000);
        Form->SetVetOptions(Options);
    }
    QCheckBox* VetCheck() const { return Form->Table().Widget()->parentWidget()->findChild<QCheckBox*>(); }
    static void ExpectNoChildren()
    {
        errno = 0;
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a scanner is left";
        EXPECT_EQ(errno, ECHILD);
    }
};

TEST(BrowserVetDefault, TheBoxIsCheckedByDefault)
{
    TBrowserForm Form(nullptr);
    EXPECT_TRUE(Form.VetFirst());
    QCheckBox* Check = Form.Table().Widget()->parentWidget()->findChild<QCheckBox*>();
    ASSERT_NE(Check, nullptr);
    EXPECT_EQ(Check->text(), QStringLiteral("&Vet plugins in a separate process first"));
    EXPECT_TRUE(Check->isChecked());
    EXPECT_EQ(Form.VetOptions().Timeout, TVetOptions().Timeout);
}

struct TVetRowCase {
    const char* File;
    const char* Source; // empty: the greeter sample
    TSeenRow Row;
};

const std::vector<TVetRowCase>& VetRowCases()
{
    static const std::vector<TVetRowCase> Cases{
        {"a-ordinary.so", RYVO_VET_ORDINARY, {"a-ordinary.so", "loaded", "Vetted a-ordinary", ""}},
        {"b-segfault.so", RYVO_VET_SEGFAULT, {"b-segfault.so", "crashed", "", "crashed in RegisterPlugin (SIGSEGV)"}},
        {"c-greeter.so", "", {"c-greeter.so", "loaded", "Greeter", ""}},
        {"d-hang.so", RYVO_VET_HANG, {"d-hang.so", "no answer", "", "no answer in RegisterPlugin after 2 s"}},
        {"e-exit.so", RYVO_VET_EXIT,
            {"e-exit.so", "ended the process", "", "ended the process in RegisterPlugin (exit status 3)"}},
        {"f-throw.so", RYVO_VET_THROW,
            {"f-throw.so", "failed", "",
                "failed: RegisterPlugin of f-throw gave up (in RegisterPlugin, in the vetting process)"}},
        {"g-static-crash.so", RYVO_VET_STATIC_CRASH,
            {"g-static-crash.so", "crashed", "", "crashed while loading (SIGSEGV)"}},
        {"h-refuses.so", RYVO_VET_REFUSES,
            {"h-refuses.so", "refused", "",
                "Couldn't register the plugin! Error! (in RegisterPlugin, in the vetting process)"}},
        {"i-ordinary.so", RYVO_VET_ORDINARY, {"i-ordinary.so", "loaded", "Vetted i-ordinary", ""}},
    };
    return Cases;
}

TEST_F(BrowserVetTest, FilesThatDidNotVetCleanAreFailedRowsAndTheRestLoadHere)
{
    TTempFolder Folder;
    std::vector<TSeenRow> Expected;
    std::vector<std::string> Clean;
    for (const TVetRowCase& Case : VetRowCases()) {
        Folder.Add(*Case.Source ? fs::path(Case.Source) : fs::path(RYVO_SAMPLE_PLUGIN_DIR) / "greeter.so", Case.File);
        Expected.push_back(Case.Row);
        if (Case.Row.Outcome == "loaded")
            Clean.push_back(Case.Row.Name);
    }
    Form->SetFolder(Folder.Str());

    // What the user sees while the scanners work: the window goes on handling events, the
    // status line names the file being vetted, and the check box waits for the walk.
    std::vector<std::string> Statuses;
    bool CheckLockedMeanwhile = true;
    int Ticks = 0;
    QTimer Watch;
    QObject::connect(&Watch, &QTimer::timeout, [&] {
        ++Ticks;
        if (Statuses.empty() || Statuses.back() != Form->Status())
            Statuses.push_back(Form->Status());
        CheckLockedMeanwhile = CheckLockedMeanwhile && !VetCheck()->isEnabled();
    });
    Watch.start(50);
    Load();
    Watch.stop();

    EXPECT_EQ(Seen(), Expected);
    EXPECT_EQ(Listed(), Clean);
    EXPECT_TRUE(HasIcon(2));
    EXPECT_EQ(Form->Status(), "3 loaded, 1 refused, 1 failed, 2 crashed, 1 ended the process, 1 no answer of 9 files, vetted first");
    EXPECT_TRUE(Boxes.Boxes.empty());
    ExpectNoChildren();
    EXPECT_GT(Ticks, 0) << "the window was live while d-hang.so kept its scanner waiting";
    EXPECT_NE(std::find(Statuses.begin(), Statuses.end(), "Vetting d-hang.so in a separate process..."), Statuses.end());
    EXPECT_TRUE(CheckLockedMeanwhile);
    EXPECT_TRUE(VetCheck()->isEnabled());

    // The same clean files, loaded without vetting, give the same plugins.
    for (const TVetRowCase& Case : VetRowCases())
        if (Case.Row.Outcome != "loaded")
            fs::remove(Folder.Path() / Case.File);
    Form->SetVetFirst(false);
    Load();
    EXPECT_EQ(Names(), Clean);
    EXPECT_EQ(Listed(), Clean);
    EXPECT_EQ(Form->Status(), "Reloaded: 3 loaded of 3 files");
}

// Closing the window while a scanner waits on a frozen plugin ends the walk at that file, with
// every scanner reaped. The timeout is far beyond the guard below, so the walk ends in time
// only if the wait on the frozen plugin is cut short.
TEST_F(BrowserVetTest, ClosingTheWindowMeanwhileEndsTheWalk)
{
    TVetOptions Options = Form->VetOptions();
    Options.Timeout = std::chrono::seconds(600);
    Form->SetVetOptions(Options);
    TTempFolder Folder;
    Folder.Add(RYVO_VET_ORDINARY, "a.so");
    Folder.Add(RYVO_VET_HANG, "b.so");
    Folder.Add(RYVO_VET_ORDINARY, "c.so");
    Folder.Add(RYVO_VET_HANG, "d.so");
    Form->SetFolder(Folder.Str());
    // A guard, not a measure: the window stays live while the walk waits, so the watch sees a
    // walk that goes on waiting after the close; a minute is the most the scanners' poll sleeps.
    using TClock = std::chrono::steady_clock;
    std::optional<TClock::time_point> ClosedAt;
    bool StillWaiting = false;
    QTimer Watch;
    QObject::connect(&Watch, &QTimer::timeout, [&] {
        if (ClosedAt) {
            StillWaiting = StillWaiting || TClock::now() - *ClosedAt > std::chrono::seconds(30);
        } else if (Form->Status() == "Vetting b.so in a separate process...") {
            // What closing the program's main window does.
            Application->Terminate();
            ClosedAt = TClock::now();
        }
    });
    Watch.start(20);
    Load();
    Watch.stop();
    ASSERT_TRUE(ClosedAt);
    EXPECT_FALSE(StillWaiting) << "the walk went on waiting for the frozen plugin after the window closed";
    EXPECT_EQ(Seen(), (std::vector<TSeenRow>{{"a.so", "loaded", "Vetted a", ""},
                          {"b.so", "not vetted", "", "not loaded, since it was not vetted"}}));
    EXPECT_EQ(Listed(), (std::vector<std::string>{"Vetted a"}));
    // Nothing to tell a user who is leaving: no box about the file whose vetting was cut short.
    EXPECT_TRUE(Boxes.Boxes.empty());
    ExpectNoChildren();
}

TEST_F(BrowserVetTest, TheSkipListStillSkipsWhileVetting)
{
    TTempFolder Folder;
    Folder.Add(RYVO_VET_ORDINARY, "a.so");
    Folder.Add(RYVO_VET_SEGFAULT, "b.so");
    Form->SetFolder(Folder.Str());
    Form->SetSkipList({"b.so"});
    Load();
    EXPECT_EQ(Seen(), (std::vector<TSeenRow>{{"a.so", "loaded", "Vetted a", ""}, {"b.so", "skipped", "", "on the skip list"}}));
    EXPECT_EQ(Form->Status(), "1 loaded, 1 skipped of 2 files, vetted first");
}

// What the manager's check read right before the load is held against the verdict: a file
// renamed over the vetted one as late as the end of the manager's own event, once the browser
// had its clean verdict, is not loaded, and its row says why.
TEST_F(BrowserVetTest, AFileReplacedAfterItsVerdictIsNotLoaded)
{
    TTempFolder Folder;
    const fs::path A = Folder.Add(RYVO_VET_ORDINARY, "a.so");
    Folder.Add(RYVO_VET_ORDINARY, "b.so");
    const fs::path Incoming = Folder.Add((fs::path(RYVO_SAMPLE_PLUGIN_DIR) / "greeter.so").string(), "incoming/a.so");
    Form->SetFolder(Folder.Str());
    const TStartLoadingEvent Browser = Form->PluginManager->GetOnStartLoading();
    Form->PluginManager->SetOnStartLoading([&](TObject* Sender, AnsiString FileName, bool& AllowLoad) {
        Browser(Sender, FileName, AllowLoad);
        if (FileName == "a.so")
            fs::rename(Incoming, A);
    });

    Load();

    EXPECT_EQ(Seen(), (std::vector<TSeenRow>{{"a.so", "not vetted", "", "not loaded, since it was not vetted (replaced after it was vetted)"},
                          {"b.so", "loaded", "Vetted b", ""}}));
    EXPECT_EQ(Listed(), (std::vector<std::string>{"Vetted b"}));
}

// Without a scanner nothing is loaded and nothing passes for vetted: the status line and one
// box say so, and clearing the box is the way to load without vetting.
struct TNoScannerCase {
    const char* Name;
    bool Exists;      // a scanner file without execute permission
    const char* Error;
};

class BrowserNoScannerTest : public BrowserVetTest, public testing::WithParamInterface<TNoScannerCase> { };

TEST_P(BrowserNoScannerTest, NothingLoadsAndTheBrowserSaysSoOnce)
{
    TTempFolder Folder;
    Folder.Add(RYVO_VET_ORDINARY, "a.so");
    Folder.Add((fs::path(RYVO_SAMPLE_PLUGIN_DIR) / "greeter.so").string(), "b.so");
    TTempFolder Tools;
    const std::string Scanner = Tools / "ryvo-plugin-scanner";
    if (GetParam().Exists)
        Tools.AddText("ryvo-plugin-scanner", "#!/bin/sh\n");
    TVetOptions Options = Form->VetOptions();
    Options.ScannerPath = Scanner;
    Form->SetVetOptions(Options);
    Form->SetFolder(Folder.Str());
    Load();

    const std::string Problem = "cannot start the plugin scanner " + Scanner + ": " + GetParam().Error;
    EXPECT_EQ(Seen(), (std::vector<TSeenRow>{{"a.so", "not vetted", "", "not loaded, since it was not vetted"},
                          {"b.so", "not vetted", "", "not loaded, since it was not vetted"}}));
    EXPECT_EQ(Form->PluginManager->GetPluginCount(), 0);
    EXPECT_EQ(Form->Status(), "Vetting was not done, so nothing was loaded: " + Problem);
    ASSERT_EQ(Boxes.Boxes.size(), 1u);
    EXPECT_EQ(Boxes.Boxes[0].Text, "The plugins were not vetted, so none of them was loaded:\n" + Problem
            + "\n\nTo load them without vetting, clear \"Vet plugins in a separate process first\" and press Load again.");
    ExpectNoChildren();

    Form->SetVetFirst(false);
    Load();
    EXPECT_EQ(Listed(), (std::vector<std::string>{"Vetted a", "Greeter"}));
    EXPECT_EQ(Form->Status(), "2 loaded of 2 files");
    EXPECT_EQ(Boxes.Boxes.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, BrowserNoScannerTest,
    testing::Values(TNoScannerCase{"Missing", false, "No such file or directory"},
        TNoScannerCase{"NotExecutable", true, "Permission denied"}),
    [](const testing::TestParamInfo<TNoScannerCase>& Info) { return std::string(Info.param.Name); });

// Stop while a scanner sits on a file that never answers: the vetting is cancelled, the file
// is not loaded, and the files after it are never offered.
TEST_F(BrowserVetTest, StopEndsTheWalkAtTheFileAtHand)
{
    TTempFolder Folder;
    Folder.Add(RYVO_VET_ORDINARY, "a.so");
    Folder.Add(RYVO_VET_HANG, "b-hang.so");
    Folder.Add(RYVO_VET_ORDINARY, "c.so");
    TVetOptions Options = Form->VetOptions();
    Options.Timeout = std::chrono::minutes(2); // far beyond the test's patience: only Stop ends it
    Form->SetVetOptions(Options);
    Form->SetFolder(Folder.Str());

    std::string CaptionMeanwhile;
    QTimer Watch;
    QObject::connect(&Watch, &QTimer::timeout, [&] {
        if (Form->Status() != "Vetting b-hang.so in a separate process...")
            return;
        Watch.stop();
        CaptionMeanwhile = LoadCaption();
        // The user presses the button, which reads Stop now.
        qobject_cast<QAbstractButton*>(WidgetOf(Form->LoadButton))->click();
    });
    Watch.start(20);
    Load();
    Watch.stop();

    EXPECT_EQ(CaptionMeanwhile, "&Stop");
    EXPECT_FALSE(Form->Walking());
    EXPECT_EQ(Seen(), (std::vector<TSeenRow>{{"a.so", "loaded", "Vetted a", ""},
                          {"b-hang.so", "not vetted", "", "not loaded, since it was not vetted"}}));
    EXPECT_EQ(Listed(), (std::vector<std::string>{"Vetted a"}));
    EXPECT_EQ(Form->Status(), "Stopped: 1 loaded, 1 not vetted of 2 files, vetted first");
    EXPECT_TRUE(Boxes.Boxes.empty()) << "a stop the user asked for needs no box";
    EXPECT_EQ(LoadCaption(), "&Reload");
    ExpectNoChildren();
}

// Every cell's whole text is one hover away, and the whole row one click away in the detail pane.
TEST_F(BrowserTest, EveryCellHasItsTextInATooltipAndTheRowItsDetail)
{
    Form->SetFolder(RYVO_SAMPLE_PLUGIN_DIR);
    Form->SetSkipList({"clock.so"});
    Load();
    QTableWidget* Table = Widget();
    ASSERT_GT(Table->rowCount(), 1);
    for (int Row = 0; Row < Table->rowCount(); ++Row)
        for (int Column : {0, 1, NameColumn, 4})
            EXPECT_EQ(Table->item(Row, Column)->toolTip(), Table->item(Row, Column)->text()) << Row << "," << Column;

    auto* Detail = Form->DetailText->Widget()->findChild<QWidget*>() ? qobject_cast<QPlainTextEdit*>(Form->DetailText->Widget())
                                                                     : nullptr;
    ASSERT_NE(Detail, nullptr);
    EXPECT_TRUE(Detail->isReadOnly());
    EXPECT_EQ(Detail->toPlainText(), "");
    int Skipped = -1;
    for (int Row = 0; Row < Form->Table().Count(); ++Row)
        if (Form->Table().Row(Row).File == "clock.so")
            Skipped = Row;
    ASSERT_GE(Skipped, 0);
    Table->selectRow(Skipped);
    EXPECT_EQ(Detail->toPlainText().toStdString(), "File: clock.so\nOutcome: skipped\nReason: on the skip list\n");
    const int Loaded = Skipped == 0 ? 1 : 0;
    Table->selectRow(Loaded);
    const TBrowserRow& Row = Form->Table().Row(Loaded);
    EXPECT_EQ(Detail->toPlainText().toStdString(), "File: " + Row.File + "\nOutcome: loaded\nPlugin: " + Row.Name
            + ", with an icon\n");
}

// The table grows with the window; the buttons and the status line keep to the bottom.
TEST_F(BrowserTest, TheTableFillsTheWindowAndTheButtonsKeepToTheBottom)
{
    QWidget* Window = WidgetOf(Form.get());
    QWidget* Table = Widget();
    QWidget* Load = WidgetOf(Form->LoadButton);
    QWidget* Folder = Form->FolderEdit->Widget();
    QWidget* Browse = WidgetOf(Form->BrowseButton);
    auto Gap = [&](QWidget* W) { return Window->height() - W->geometry().bottom(); };
    const int LoadGap = Gap(Load);
    const int BrowseGap = Window->width() - Browse->geometry().right();
    const QSize Cell = Table->size() - Window->size();

    for (const QSize Size : {QSize(1240, 760), QSize(600, 380)}) {
        Window->resize(Size);
        QApplication::processEvents();
        EXPECT_EQ(Table->size() - Window->size(), Cell) << "the table takes up what the window gained or lost";
        EXPECT_EQ(Gap(Load), LoadGap);
        EXPECT_EQ(Window->width() - Browse->geometry().right(), BrowseGap);
        EXPECT_EQ(Browse->x() - (Folder->x() + Folder->width()), 8) << "the folder field stretches up to Browse";
    }
    // Never smaller than the form allows.
    Window->resize(100, 100);
    QApplication::processEvents();
    EXPECT_GE(Window->frameGeometry().width(), 560);
    EXPECT_GE(Window->frameGeometry().height(), 360);
}

// Tab goes through the controls as a reader meets them; each label's accelerator reaches its field.
TEST_F(BrowserTest, KeyboardOrderAndAcceleratorsFollowTheReadingOrder)
{
    const std::vector<QWidget*> Expected = {Form->FolderEdit->Widget(), WidgetOf(Form->BrowseButton),
        Form->ExtensionEdit->Widget(), Form->SkipEdit->Widget(), Form->PluginTable->Widget(), Form->DetailText->Widget(),
        WidgetOf(Form->LoadButton), WidgetOf(Form->UnloadButton), Form->VetCheck->Widget()};
    std::vector<QWidget*> Chain;
    QWidget* Next = Expected.front();
    do {
        if (Next->focusPolicy() & Qt::TabFocus && Next->isVisible())
            Chain.push_back(Next);
        Next = Next->nextInFocusChain();
    } while (Next != Expected.front() && Chain.size() < Expected.size());
    EXPECT_EQ(Chain, Expected);

    for (const auto& [Label, Field] : std::vector<std::pair<TLabel*, TWidgetControl*>>{{Form->FolderLabel, Form->FolderEdit},
             {Form->ExtensionLabel, Form->ExtensionEdit}, {Form->SkipLabel, Form->SkipEdit},
             {Form->PluginsLabel, Form->PluginTable}, {Form->DetailLabel, Form->DetailText}}) {
        auto* Native = qobject_cast<QLabel*>(WidgetOf(Label));
        ASSERT_NE(Native, nullptr);
        EXPECT_EQ(Native->buddy(), Field->Widget()) << Label->Name();
        EXPECT_NE(Label->Caption().find('&'), std::string::npos) << Label->Name();
    }
    for (TButton* Button : {Form->BrowseButton, Form->LoadButton, Form->UnloadButton})
        EXPECT_NE(Button->Caption().find('&'), std::string::npos) << Button->Name();
}

// Assistive technology finds a name for every control, through Qt's accessibility interface.
TEST_F(BrowserTest, EveryControlHasAnAccessibleName)
{
    QWidget* Window = WidgetOf(Form.get());
    int Checked = 0;
    for (QWidget* Child : Window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!Child->isVisible())
            continue;
        QAccessibleInterface* Access = QAccessible::queryAccessibleInterface(Child);
        ASSERT_NE(Access, nullptr) << Child->metaObject()->className();
        EXPECT_FALSE(Access->text(QAccessible::Name).isEmpty())
            << Child->metaObject()->className() << " at " << Child->x() << "," << Child->y();
        ++Checked;
    }
    EXPECT_GE(Checked, 16);
}

} // namespace

// The application object starts when tests run, not when they are only listed.
class TApplicationEnvironment : public testing::Environment {
public:
    void SetUp() override { Application->Initialize(); }
};

int main(int Argc, char** Argv)
{
    testing::InitGoogleTest(&Argc, Argv);
    // The verdicts the browser keeps stay in a folder of the test's own.
    const TTempFolder Cache;
    setenv("XDG_CACHE_HOME", Cache.Str().c_str(), 1);
    testing::AddGlobalTestEnvironment(new TApplicationEnvironment);
    return RUN_ALL_TESTS();
}
