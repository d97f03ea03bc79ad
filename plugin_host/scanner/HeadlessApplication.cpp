// What the scanner's own copy of the manager sees of the windowed layer, which the scanner
// does not map: an application object without windows, and no icons. Only the members that
// copy calls are here; a plugin that needs more is vetted by the application module.
#include <platform/Forms.h>
#include <platform/Icons.h>
#include <platform/SysUtils.h>

#include <sys/mman.h>

struct TApplicationPrivate { };

TApplication::TApplication(TComponent* Owner) : TComponent(Owner) { }

TApplication::~TApplication() = default;

const TClassInfo& TApplication::ClassInfo()
{
    static const TClassInfo Info = TClassInfo::Of<TApplication, TComponent>("TApplication");
    return Info;
}

const TClassInfo& TApplication::ClassType() const
{
    return ClassInfo();
}

HWND TApplication::Handle() const
{
    // Not null, as a host's is, but no window: a page that nothing may read or write, so that
    // a plugin that takes it for one faults at once instead of reading something else.
    static void* const NoWindow = [] {
        void* Page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return Page == MAP_FAILED ? nullptr : Page;
    }();
    return static_cast<HWND>(NoWindow);
}

AnsiString TApplication::ExeName() const
{
    return ProgramFileName();
}

int GetIconSize(HICON, int*, int*)
{
    return 0; // every icon of the platform's is made by its windowed layer
}
