#include "MDIChildWindow.h"

#include <QApplication>
#include <QStyle>

#include <algorithm>

namespace {

QSize ClientSize(const QMdiArea* Area)
{
    return Area ? Area->viewport()->size() : QSize(640, 480);
}

} // namespace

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

QSize DefaultMDIChildSize(const QMdiArea* Area)
{
    const QSize Client = ClientSize(Area);
    return {std::max(Client.width() * 3 / 4, 120), std::max(Client.height() * 3 / 4, 80)};
}

QPoint MDICascadePosition(const QMdiSubWindow* Sub, int Index, QSize Size)
{
    const QSize Client = ClientSize(Sub->mdiArea());
    const int Step = std::max(Sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, Sub), 16);
    const int Room = std::min(Client.width() - Size.width(), Client.height() - Size.height());
    // One place at least: a child larger than the area stays at the top left.
    const int Places = Room < 0 ? 1 : Room / Step + 1;
    const int Place = Index % Places;
    return {Place * Step, Place * Step};
}
