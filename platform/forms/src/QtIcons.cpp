/*
 * Turns live icon handles into Qt images and icons, and other handles into null ones.
 */
#include "IconRegistry.h"

#include <platform/QtIcons.h>

#include <QPixmap>

QImage IconImage(HICON Icon)
{
    return TIconRegistry::Instance().ImageOf(Icon);
}

QIcon IconToQIcon(HICON Icon)
{
    const QImage Image = IconImage(Icon);
    return Image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(Image));
}
