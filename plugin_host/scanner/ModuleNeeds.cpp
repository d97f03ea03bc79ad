#include "ModuleNeeds.h"

#include <DynamicSection.h>
#include <platform/Descriptors.h>

#include <cstdint>
#include <string_view>

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view Needing[] = {RYVO_PLATFORM_SONAME, RYVO_MANAGER_SONAME};
constexpr std::string_view QtPrefix = "libQt";

bool Names(std::string_view Needed)
{
    for (std::string_view Name : Needing)
        if (Needed == Name)
            return true;
    return Needed.substr(0, QtPrefix.size()) == QtPrefix;
}

// What the loader mapped for a library named by its soname carries that name last in its path.
int FindApplication(dl_phdr_info* Info, std::size_t, void* Found)
{
    std::string_view Name = Info->dlpi_name ? Info->dlpi_name : "";
    if (const auto Slash = Name.rfind('/'); Slash != std::string_view::npos)
        Name.remove_prefix(Slash + 1);
    if (Name != RYVO_PLATFORM_SONAME && Name != RYVO_QT_CORE_SONAME)
        return 0;
    *static_cast<bool*>(Found) = true;
    return 1;
}

} // namespace

bool LinksApplication(const AnsiString& Path)
{
    const TFileDescriptor File(open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat Status {};
    if (File.Get() < 0 || fstat(File.Get(), &Status) != 0 || !S_ISREG(Status.st_mode))
        return false;
    ModuleFile::TDynamicSection Dynamic;
    if (Dynamic.ReadFile(File.Get(), static_cast<std::uint64_t>(Status.st_size))
        != ModuleFile::TDynamicSection::TRead::Read)
        return false;
    // Names past those kept are not looked at: the application takes any plugin, only slower.
    if (Dynamic.TooMany())
        return true;
    for (std::size_t I = 0; I < Dynamic.NeededCount(); ++I)
        if (const char* Name = Dynamic.Needed(I); Name && Names(Name))
            return true;
    return false;
}

bool MissesApplication(const AnsiString& LoaderReason)
{
    for (std::string_view Name : Needing)
        if (LoaderReason.find(Name) != AnsiString::npos)
            return true;
    return LoaderReason.find(QtPrefix) != AnsiString::npos || LoaderReason.find("undefined symbol") != AnsiString::npos;
}

bool ApplicationMapped()
{
    // Asked of the loader's list, not of dlopen: a name without a folder would have it search
    // the library path for the file first.
    bool Found = false;
    dl_iterate_phdr(&FindApplication, &Found);
    return Found;
}
