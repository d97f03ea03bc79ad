#include "IconRegistry.h"

#include <platform/QtIcons.h>

#include <QPixmap>

QImage IconImage(HICON Icon)
{
    if (!Icon)
        return {};
    TIconRegistry& R = TIconRegistry::Instance();
    std::lock_guard Guard(R.Lock);
    auto Found = R.Live.find(Icon);
    // A copy shares the pixels; the caller may keep it after the icon is destroyed.
    return Found == R.Live.end() ? QImage() : (*Found)->Image;
}

QIcon IconToQIcon(HICON Icon)
{
    const QImage Image = IconImage(Icon);
    return Image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(Image));
}
