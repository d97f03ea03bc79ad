#pragma once

// Test helpers for the platform's windows, in process under QT_QPA_PLATFORM=offscreen.
//
//   RyvoTest::InitializeApplication();          // once per test; idempotent
//   RyvoTest::ExpectModal([](QWidget* Box) {     // runs inside the modal loop of the next call
//       EXPECT_EQ(RyvoTest::ViewBox(Box).Text, "Hello");
//       RyvoTest::ClickOk(Box);
//   });
//   ShowMessage("Hello");                        // returns once the inspector clicked OK
//
//   RyvoTest::TPresenterScope Boxes;             // boxes recorded instead of shown
//   ...; EXPECT_EQ(Boxes.Boxes().size(), 1u);
//
// Link Ryvo::test_main in place of GTest::gtest_main: it frees the application object and the
// QApplication once the tests are done, before main returns (Qt's windows cannot be destroyed
// among the exit handlers).

#include <platform/Dialogs.h>

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace RyvoTest {

// Creates the Qt application through Application->Initialize (once) and installs the
// platform's Qt presenter as the default.
void InitializeApplication();

// Handles the events waiting, posted form releases included.
void ProcessEvents();

// Calls Inspector with the application-modal widget that the test's next modal call shows,
// from within that call's loop. When none shows within a generous bound (tens of seconds)
// the test fails instead of hanging. The inspector must close the widget (e.g. ClickOk).
void ExpectModal(std::function<void(QWidget* Modal)> Inspector);

// Clicks the OK button of a message box or dialog; fails the test when it has none.
void ClickOk(QWidget* Box);

// What a message box shows a user.
struct TBoxView {
    std::string Caption;
    std::string Text;
    std::string DetailedText;
    enum class TIcon { None, Information, Warning, Critical, Question, Other } Icon = TIcon::None;
    std::vector<std::string> Buttons; // answer buttons, mnemonics removed; the details toggle is not one
    bool HasDetailsToggle = false;
    int ButtonsWithIcon = 0;          // over every button of the box, the details toggle included
    bool ApplicationModal = false;
    bool IsMessageBox = false;
};
TBoxView ViewBox(QWidget* Box);

// Records every box for its life instead of showing it; restores the previous presenter.
class TPresenterScope {
public:
    const std::vector<TMessageBox>& Boxes() const noexcept { return FRecorder.Boxes; }
    void Clear() { FRecorder.Boxes.clear(); }

private:
    TRecordingPresenter FRecorder;
    TDialogPresenterScope FScope{&FRecorder};
};

} // namespace RyvoTest
