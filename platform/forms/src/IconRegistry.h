#pragma once

// Internal to the windowed layer, not part of the platform's API.

#include <platform/Handles.h>

#include <QImage>

#include <mutex>
#include <unordered_set>

struct HICON__ {
    QImage Image;
};

// Handles are checked against the live set before use: a host is given whatever pointer a
// plugin returned, and must be able to ask about it without reading foreign memory.
struct TIconRegistry {
    std::mutex Lock;
    std::unordered_set<HICON> Live;

    // The process's one registry; never destroyed: plugins may give their icons back while
    // the process shuts down, after this library's static objects are gone.
    static TIconRegistry& Instance();
    // The live icon's image, a null image for any other handle. A copy shares the pixels; the
    // caller may keep it after the icon is destroyed.
    QImage ImageOf(HICON Icon);
};
