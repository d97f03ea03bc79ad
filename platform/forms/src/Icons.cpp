#include <platform/Icons.h>
#include <platform/QtIcons.h>

#include <QByteArray>
#include <QPixmap>

#include <climits>
#include <mutex>
#include <unordered_set>

struct HICON__ {
    QImage Image;
};

namespace {

// Handles are checked against the live set before use: a host is given whatever pointer a
// plugin returned, and must be able to ask about it without reading foreign memory.
struct TIconRegistry {
    std::mutex Lock;
    std::unordered_set<HICON> Live;
};

TIconRegistry& Registry()
{
    // Never destroyed: plugins may give their icons back while the process shuts down,
    // after this library's static objects are gone.
    static auto* Instance = new TIconRegistry;
    return *Instance;
}

} // namespace

HICON CreateIconFromImageData(const void* Data, size_t Size)
{
    if (!Data || Size == 0 || Size > static_cast<size_t>(INT_MAX))
        return nullptr;
    QImage Image;
    if (!Image.loadFromData(static_cast<const uchar*>(Data), static_cast<int>(Size)) || Image.isNull())
        return nullptr;
    auto* Icon = new HICON__{Image.convertToFormat(QImage::Format_ARGB32_Premultiplied)};
    TIconRegistry& R = Registry();
    std::lock_guard Guard(R.Lock);
    R.Live.insert(Icon);
    return Icon;
}

void DestroyIcon(HICON Icon)
{
    if (!Icon)
        return;
    TIconRegistry& R = Registry();
    {
        std::lock_guard Guard(R.Lock);
        if (R.Live.erase(Icon) == 0)
            return;
    }
    delete Icon;
}

int GetIconSize(HICON Icon, int* Width, int* Height)
{
    const QImage Image = IconImage(Icon);
    if (Image.isNull())
        return 0;
    if (Width)
        *Width = Image.width();
    if (Height)
        *Height = Image.height();
    return 1;
}

QImage IconImage(HICON Icon)
{
    if (!Icon)
        return {};
    TIconRegistry& R = Registry();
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
