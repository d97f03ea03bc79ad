// The tests that let the real box come up, to see what a user sees.
#include "PluginTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace PluginTest {
namespace {

struct TSeenBox {
    bool Seen = false;
    QString Title;
    QString Text;
    QString Details;
    QMessageBox::Icon Icon = QMessageBox::Critical;
    QMessageBox::StandardButtons Buttons;
    int OtherButtons = 0; // besides OK and the details toggle
};

// Waits for the next modal box, records it and presses OK; gives up after a few seconds.
void InspectNextBox(TSeenBox& Seen, int TriesLeft = 300)
{
    QTimer::singleShot(10, [&Seen, TriesLeft] {
        auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!Box) {
            if (TriesLeft > 0)
                InspectNextBox(Seen, TriesLeft - 1);
            return;
        }
        Seen.Seen = true;
        Seen.Title = Box->windowTitle();
        Seen.Text = Box->text();
        Seen.Details = Box->detailedText();
        Seen.Icon = Box->icon();
        Seen.Buttons = Box->standardButtons();
        for (QAbstractButton* Button : Box->buttons())
            if (Button != Box->button(QMessageBox::Ok) && Box->buttonRole(Button) != QMessageBox::ActionRole)
                ++Seen.OtherButtons;
        if (QAbstractButton* Ok = Box->button(QMessageBox::Ok))
            Ok->click();
        else
            Box->close();
    });
}

TEST(RealMessageBox, CaptionTextNoIconOkAndTheLoadersReasonAsDetails)
{
    TDialogPresenterScope Real(nullptr); // the windowed layer's own boxes
    TTempFolder Folder;
    const fs::path File = Folder.AddText("broken.so", "not a library");
    TSeenBox Seen;
    InspectNextBox(Seen);
    {
        TRyvoPluginManager Manager(nullptr);
        Manager.LoadPlugin(File.string()); // returns once the box was closed
        EXPECT_EQ(Manager.GetPluginCount(), 0);
    }
    ASSERT_TRUE(Seen.Seen) << "no modal message box came up";
    EXPECT_EQ(Seen.Title.toStdString(), ApplicationTitle());
    EXPECT_EQ(Seen.Text.toStdString(), "Couldn't find the Plugin!");
    EXPECT_EQ(Seen.Icon, QMessageBox::NoIcon);
    EXPECT_EQ(Seen.Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(Seen.OtherButtons, 0);
    EXPECT_NE(Seen.Details.toStdString().find("broken.so"), std::string::npos) << Seen.Details.toStdString();
}

// Failures at teardown: one error box, a line for each, the foreign one named.
TEST(RealMessageBox, TeardownFailuresShareOneErrorBox)
{
    TDialogPresenter* Previous = SetDialogPresenter(nullptr);
    TTempFolder Folder;
    RyvoCallLogClear();
    TSeenBox Seen;
    {
        TRyvoPluginManager Manager(nullptr);
        Manager.LoadPlugin(Folder.Add(TFixtures::ThrowsUnregister(), "t1.so").string());
        Manager.LoadPlugin(Folder.Add(TFixtures::ThrowsForeign(), "alien.so").string());
        InspectNextBox(Seen);
    } // the box comes up here and is closed before the scope ends
    SetDialogPresenter(Previous);
    ASSERT_TRUE(Seen.Seen) << "no modal message box came up";
    EXPECT_EQ(Seen.Icon, QMessageBox::Critical);
    EXPECT_EQ(Seen.Text.toStdString(), "UnregisterPlugin failed in t1#1\n"
                                       "UnregisterPlugin of plugin \"Plugin alien\" failed with an exception of a type "
                                       "the host does not know");
    EXPECT_EQ(Seen.Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

} // namespace
} // namespace PluginTest
