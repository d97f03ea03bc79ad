/*
 * Passes on the shows and hides that the program itself causes; spontaneous ones, as when the user
 * minimizes the window, are not reported.
 */
#include "FormWindow.h"

#include <QShowEvent>

TFormWindow::TFormWindow(TForm* Form, TFormWindowEvents Events)
    : TNativeFormWindow(Form, std::move(Events), nullptr, Qt::Window)
{
}

void TFormWindow::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    if (Events.OnShownChanged && !Event->spontaneous())
        Events.OnShownChanged(true);
}

void TFormWindow::hideEvent(QHideEvent* Event)
{
    QWidget::hideEvent(Event);
    if (Events.OnShownChanged && !Event->spontaneous())
        Events.OnShownChanged(false);
}
