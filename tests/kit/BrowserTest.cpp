// The plugin browser in process, under the offscreen platform: real widgets, real plugins.
#include "BrowserForm.h"

#include <CallLog.h>

#include <platform/Dialogs.h>

#include <ryvo/test/TempFolder.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using RyvoTest::TTempFolder;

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

    std::vector<std::string> Rows() const
    {
        std::vector<std::string> Names;
        for (int Row = 0; Row < Form->PluginRowCount(); ++Row)
            Names.push_back(Form->PluginRowName(Row));
        return Names;
    }
    std::vector<std::string> Listed() const
    {
        TStringList Names;
        Form->PluginManager->GetLoadedPlugins(&Names);
        std::vector<std::string> Result;
        for (int Index = 0; Index < Names.Count(); ++Index)
            Result.push_back(Names.Get(Index));
        return Result;
    }
    void Load() { Form->LoadButtonClick(Form->LoadButton); }

    TRecordingPresenter Boxes;
    TDialogPresenterScope Presenting{&Boxes};
    std::unique_ptr<TBrowserForm> Form;
};

TEST_F(BrowserTest, ListsTheSamplePluginsWithTheirIconsAsTheyLoad)
{
    Form->SetFolder(RYVO_SAMPLE_PLUGIN_DIR);
    EXPECT_EQ(Form->ProgressText(), "") << "no count before a walk";
    Load();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Clock", "Greeter"}));
    EXPECT_EQ(Listed(), Rows());
    EXPECT_TRUE(Form->PluginRowHasIcon(0));
    EXPECT_TRUE(Form->PluginRowHasIcon(1));
    EXPECT_EQ(Form->PluginRowFile(0), "clock.so");
    EXPECT_EQ(Form->PluginRowFile(1), "greeter.so");
    EXPECT_EQ(Form->ProgressValue(), 2);
    EXPECT_EQ(Form->ProgressMaximum(), 2);
    EXPECT_EQ(Form->ProgressText(), "2 of 2 files");
    EXPECT_EQ(Form->Status(), "2 loaded, 0 failed, 0 skipped of 2 files");
    EXPECT_TRUE(Boxes.Boxes.empty());
}

TEST_F(BrowserTest, SkipsTheFilesOfTheSkipList)
{
    Form->SetFolder(RYVO_SAMPLE_PLUGIN_DIR);
    Form->SetSkipList({"clock.so", "  ", "absent.so"});
    Load();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Greeter"}));
    EXPECT_EQ(Form->PluginManager->GetPluginCount(), 1);
    EXPECT_EQ(Form->Status(), "1 loaded, 0 failed, 1 skipped of 2 files");
}

TEST_F(BrowserTest, UnloadDropsTheSelectedPluginAndItsRow)
{
    Form->SetFolder(RYVO_SAMPLE_PLUGIN_DIR);
    Load();
    Load(); // loading again adds further entries, as the manager does
    ASSERT_EQ(Rows(), (std::vector<std::string>{"Clock", "Greeter", "Clock", "Greeter"}));
    Form->SelectRow(1);
    Form->UnloadButtonClick(Form->UnloadButton);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Clock", "Clock", "Greeter"}));
    EXPECT_EQ(Listed(), Rows());
    EXPECT_EQ(Form->Status(), "Unloaded Greeter");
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

TEST_F(BrowserTest, FailuresShowTheManagersMessagesWithTheLoadersReason)
{
    TTempFolder Folder;
    fs::copy_file(RYVO_FIXTURE_NO_ENTRY, Folder.Path() / "a-no-entry.so");
    std::ofstream(Folder.Path() / "b-notes.so") << "not a library\n";
    fs::copy_file(RYVO_FIXTURE_REFUSES, Folder.Path() / "c-refuses.so");
    fs::copy_file(fs::path(RYVO_SAMPLE_PLUGIN_DIR) / "greeter.so", Folder.Path() / "d-greeter.so");
    Form->SetFolder(Folder.Str());
    Load();

    ASSERT_EQ(Boxes.Boxes.size(), 3u);
    EXPECT_EQ(Boxes.Boxes[0].Text, "Couldn't find RegisterPlugin function in plugin");
    EXPECT_EQ(Boxes.Boxes[0].Details, Folder.Str() + "/a-no-entry.so: undefined symbol: RegisterPlugin");
    EXPECT_EQ(Boxes.Boxes[1].Text, "Couldn't find the Plugin!");
    EXPECT_NE(Boxes.Boxes[1].Details.find("b-notes.so"), std::string::npos) << Boxes.Boxes[1].Details;
    EXPECT_EQ(Boxes.Boxes[2].Text, "Couldn't register the plugin! Error!");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Greeter"}));
    EXPECT_EQ(Form->PluginRowFile(0), "d-greeter.so");
    EXPECT_EQ(Form->Status(), "1 loaded, 3 failed, 0 skipped of 4 files");
}

TEST_F(BrowserTest, ARefusedExtensionKeepsThePreviousOne)
{
    Form->SetFolder(RYVO_SAMPLE_PLUGIN_DIR);
    Form->SetExtension("abcd");
    Load();
    ASSERT_EQ(Boxes.Boxes.size(), 1u);
    EXPECT_EQ(Boxes.Boxes[0].Text, "Error! FileExtension needs to be 1 to 3 characters");
    EXPECT_EQ(Form->Extension(), "so");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Clock", "Greeter"}));
}

TEST_F(BrowserTest, AnEmptyFolderLoadsNothingAndSaysNothing)
{
    TTempFolder Folder;
    Form->SetFolder(Folder.Str());
    Load();
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(Boxes.Boxes.empty());
    EXPECT_EQ(Form->Status(), "0 loaded, 0 failed, 0 skipped of 0 files");
    EXPECT_EQ(Form->ProgressText(), "No files");
}

// The real box, as a user meets it: the message, and the loader's reason in the details.
TEST(BrowserMessageBox, ShowsTheReasonInTheDetails)
{
    TTempFolder Folder;
    std::ofstream(Folder.Path() / "notes.so") << "not a library\n";
    auto Form = std::make_unique<TBrowserForm>(nullptr);
    Form->Show();
    Form->SetFolder(Folder.Str());

    QString Text;
    QString Details;
    bool Seen = false;
    QTimer Poll;
    QObject::connect(&Poll, &QTimer::timeout, [&] {
        auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!Box)
            return;
        Seen = true;
        Text = Box->text();
        Details = Box->detailedText();
        Box->button(QMessageBox::Ok) ? Box->button(QMessageBox::Ok)->click() : Box->accept();
    });
    Poll.start(10);
    Form->LoadButtonClick(Form->LoadButton);
    Poll.stop();

    ASSERT_TRUE(Seen);
    EXPECT_EQ(Text, QStringLiteral("Couldn't find the Plugin!"));
    EXPECT_TRUE(Details.contains(QStringLiteral("notes.so"))) << Details.toStdString();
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
