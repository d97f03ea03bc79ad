/*
 * Creates, destroys and measures icons whose handles count as live only while they are in the
 * shared registry. Creation adds the handle, destruction takes it out, and the size query works on
 * an image copied out under the lock.
 */
#include "IconRegistry.h"

#include <platform/Icons.h>

#include <climits>

HICON CreateIconFromImageData(const void* Data, size_t Size)
{
    // The loader takes its length as an int, so a larger size would change in the cast below.
    if (!Data || Size == 0 || Size > static_cast<size_t>(INT_MAX))
        return nullptr;
    QImage Image;
    if (!Image.loadFromData(static_cast<const uchar*>(Data), static_cast<int>(Size)) || Image.isNull())
        return nullptr;
    auto* Icon = new HICON__{Image.convertToFormat(QImage::Format_ARGB32_Premultiplied)};
    TIconRegistry& R = TIconRegistry::Instance();
    std::lock_guard Guard(R.Lock);
    R.Live.insert(Icon);
    return Icon;
}

void DestroyIcon(HICON Icon)
{
    if (!Icon)
        return;
    TIconRegistry& R = TIconRegistry::Instance();
    {
        std::lock_guard Guard(R.Lock);
        // Only the call that erases the handle goes on to delete it; an unregistered pointer is
        // left alone.
        if (R.Live.erase(Icon) == 0)
            return;
    }
    delete Icon;
}

int GetIconSize(HICON Icon, int* Width, int* Height)
{
    const QImage Image = TIconRegistry::Instance().ImageOf(Icon);
    if (Image.isNull())
        return 0;
    if (Width)
        *Width = Image.width();
    if (Height)
        *Height = Image.height();
    return 1;
}
