// The plugin browser in process, under the offscreen platform: real widgets, real plugins.
#include "BrowserForm.h"
#include "BrowserTable.h"

#include <CallLog.h>

#include <platform/Dialogs.h>

#include <ryvo/test/TempFolder.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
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
    EXPECT_EQ(Form->Status(), "2 loaded, 0 failed, 0 skipped of 2 files");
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
    EXPECT_EQ(Form->Status(), "1 loaded, 0 failed, 1 skipped of 2 files");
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
    EXPECT_EQ(Form->Status(), "2 loaded, 4 failed, 0 skipped of 6 files");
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
    EXPECT_EQ(LoadCaption(), "Load");
    Load();
    EXPECT_EQ(LoadCaption(), "Reload");
    Load();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Clock", "Greeter"}));
    EXPECT_EQ(Listed(), (std::vector<std::string>{"Clock", "Greeter"})) << "each plugin registered once";
    EXPECT_EQ(Form->Status(), "Reloaded: 2 loaded, 0 failed, 0 skipped of 2 files");

    for (int Row = 1; Row >= 0; --Row) {
        Form->SelectRow(Row);
        Form->UnloadButtonClick(Form->UnloadButton);
    }
    EXPECT_EQ(Form->PluginManager->GetPluginCount(), 0);
    EXPECT_EQ(LoadCaption(), "Load");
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
    EXPECT_EQ(Form->Status(), "0 loaded, 0 failed, 0 skipped of 0 files");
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

} // namespace

// The application object starts when tests run, not when they are only listed.
class TApplicationEnvironment : public testing::Environment {
public:
    void SetUp() override { Application->Initialize(); }
};

int main(int Argc, char** Argv)
{
    testing::InitGoogleTest(&Argc, Argv);
    testing::AddGlobalTestEnvironment(new TApplicationEnvironment);
    return RUN_ALL_TESTS();
}
