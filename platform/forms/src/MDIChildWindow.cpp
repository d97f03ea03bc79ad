#include "MDIChildWindow.h"

#include <QApplication>
#include <QStyle>

TMDIChildWindow::TMDIChildWindow(TForm* Form, TFormWindowEvents Events)
    : TNativeFormWindow(Form, std::move(Events))
{
    // The form frees this window; the frame must never do it behind the form's back.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // A child shows the program's icon; a program without one gets a plain document icon
    // rather than the toolkit's own logo.
    if (QApplication::windowIcon().isNull())
        setWindowIcon(style()->standardIcon(QStyle::SP_FileIcon));
}
