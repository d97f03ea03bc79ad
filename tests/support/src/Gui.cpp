/*
 * Drives and inspects Qt windows for tests. ExpectModal must be called before the call that
 * blocks: it starts a timer, which the modal loop of that call then serves, and hands the visible
 * window to the test's inspector. The inspector typically reads it with ViewBox and closes it with
 * ClickOk. Failures are reported through GoogleTest, not thrown by the helpers.
 */
#include <ryvo/test/Gui.h>

#include <platform/Forms.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QTimer>

namespace RyvoTest {

namespace {

// Removes the mnemonic marks, so "&OK" compares equal to "OK".
std::string Plain(const QString& Text)
{
    QString Copy = Text;
    Copy.remove(QLatin1Char('&'));
    return Copy.toStdString();
}

// Polled rather than timed: the modal widget appears once the call under test runs its loop.
constexpr int PollMilliseconds = 10;
// 6000 polls of 10 ms give about 60 seconds.
constexpr int PollLimit = 6000;

} // namespace

void InitializeApplication()
{
    ASSERT_NE(Application, nullptr);
    Application->Initialize();
}

void ProcessEvents()
{
    Application->ProcessMessages();
}

void ExpectModal(std::function<void(QWidget* Modal)> Inspector)
{
    // Owned by the application object, which must therefore exist already.
    auto* Timer = new QTimer(QCoreApplication::instance());
    // Shared through a pointer because the lambda's own captures are const.
    auto Polls = std::make_shared<int>(0);
    QObject::connect(Timer, &QTimer::timeout, Timer, [Timer, Polls, Inspector = std::move(Inspector)] {
        QWidget* Modal = QApplication::activeModalWidget();
        if (Modal && Modal->isVisible()) {
            // Stopped before the inspector runs, since that may process events and a further tick
            // would inspect the window twice. Deletion is deferred because the timer is still
            // emitting its signal.
            Timer->stop();
            Timer->deleteLater();
            Inspector(Modal);
            return;
        }
        if (++*Polls >= PollLimit) {
            Timer->stop();
            Timer->deleteLater();
            ADD_FAILURE() << "no modal window appeared";
        }
    });
    Timer->start(PollMilliseconds);
}

void ClickOk(QWidget* Box)
{
    ASSERT_NE(Box, nullptr);
    // Goes from the specific to the general: a message box's standard button, a dialog's button
    // box, then any button whose text is OK.
    if (auto* Message = qobject_cast<QMessageBox*>(Box)) {
        if (QAbstractButton* Ok = Message->button(QMessageBox::Ok)) {
            Ok->click();
            return;
        }
    }
    for (auto* Buttons : Box->findChildren<QDialogButtonBox*>()) {
        if (QAbstractButton* Ok = Buttons->button(QDialogButtonBox::Ok)) {
            Ok->click();
            return;
        }
    }
    for (auto* Button : Box->findChildren<QAbstractButton*>()) {
        if (Plain(Button->text()) == "OK") {
            Button->click();
            return;
        }
    }
    ADD_FAILURE() << "the window has no OK button";
}

TBoxView ViewBox(QWidget* Box)
{
    TBoxView View;
    // A null widget yields the default view.
    if (!Box)
        return View;
    View.Caption = Box->windowTitle().toStdString();
    View.ApplicationModal = Box->windowModality() == Qt::ApplicationModal;
    for (auto* Button : Box->findChildren<QAbstractButton*>())
        if (!Button->icon().isNull())
            ++View.ButtonsWithIcon;
    auto* Message = qobject_cast<QMessageBox*>(Box);
    // Other windows keep the fields set so far, with Text and Buttons left empty.
    if (!Message)
        return View;
    View.IsMessageBox = true;
    View.Text = Message->text().toStdString();
    View.DetailedText = Message->detailedText().toStdString();
    switch (Message->icon()) {
    case QMessageBox::NoIcon:
        View.Icon = TBoxView::TIcon::None;
        break;
    case QMessageBox::Information:
        View.Icon = TBoxView::TIcon::Information;
        break;
    case QMessageBox::Warning:
        View.Icon = TBoxView::TIcon::Warning;
        break;
    case QMessageBox::Critical:
        View.Icon = TBoxView::TIcon::Critical;
        break;
    case QMessageBox::Question:
        View.Icon = TBoxView::TIcon::Question;
        break;
    }
    for (QAbstractButton* Button : Message->buttons()) {
        // The details toggle sits among the buttons with the action role; it answers nothing.
        if (!Message->detailedText().isEmpty() && Message->buttonRole(Button) == QMessageBox::ActionRole
            && !Message->standardButton(Button)) {
            View.HasDetailsToggle = true;
            continue;
        }
        View.Buttons.push_back(Plain(Button->text()));
    }
    return View;
}

} // namespace RyvoTest
