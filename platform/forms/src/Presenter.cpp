/*
 * Shows message boxes as application-modal Qt boxes with a single OK button, centred on the
 * screen. Present returns only when the box has been closed, and falls back to the console when
 * the process has no QApplication.
 */
#include "Presenter.h"

#include <platform/QtForms.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>

namespace {

class TPlatformMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* Event) override
    {
        QMessageBox::showEvent(Event);
        // Styles that give dialog buttons icons (xcb's does) would give OK one too.
        for (QAbstractButton* Button : findChildren<QAbstractButton*>())
            Button->setIcon(QIcon());
        // Spontaneous show events come from the window system, for instance when a minimised
        // window is restored. Skipping them leaves the box where the user moved it.
        if (!Event->spontaneous()) {
            QScreen* Screen = screen() ? screen() : QGuiApplication::primaryScreen();
            if (Screen) {
                // The frame includes the title bar and borders, so the whole window is centred in
                // the area that panels and docks leave free.
                QRect Frame = frameGeometry();
                Frame.moveCenter(Screen->availableGeometry().center());
                move(Frame.topLeft());
            }
        }
    }
};

class TQtDialogPresenter : public TDialogPresenter {
public:
    void Present(const TMessageBox& Box) override
    {
        // Widgets cannot exist without a QApplication; a plain QCoreApplication fails this cast
        // too.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
            TConsolePresenter().Present(Box);
            return;
        }
        TPlatformMessageBox Message;
        Message.setWindowTitle(ToQString(Box.Caption));
        // Shown exactly as they stand: no markup.
        Message.setTextFormat(Qt::PlainText);
        Message.setText(ToQString(Box.Text));
        Message.setIcon(Box.Kind == TMessageKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon);
        Message.setStandardButtons(QMessageBox::Ok);
        Message.setDefaultButton(QMessageBox::Ok);
        Message.setEscapeButton(QMessageBox::Ok);
        // Setting details makes Qt add a button that unfolds them.
        if (!Box.Details.empty())
            Message.setDetailedText(ToQString(Box.Details));
        Message.setWindowModality(Qt::ApplicationModal);
        Message.exec();
    }
};

} // namespace

TDialogPresenter& QtDialogPresenter()
{
    // Never destroyed: a box may still be asked for while the process exits.
    static auto* Presenter = new TQtDialogPresenter;
    return *Presenter;
}
