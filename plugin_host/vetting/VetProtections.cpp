/*
 * Turns a set of protection bits into readable text, and narrows the protections in the options to
 * those their limits leave meaningful.
 */
#include "PluginVetter.h"

#include <array>
#include <utility>

namespace {

// Row order is the order of names in the text; a bit without a row is silently left out of it.
constexpr std::array<std::pair<TVetProtections, const char*>, 13> Names{{
    {VetProtection::Session, "session"},
    {VetProtection::PrivateFolder, "private folder"},
    {VetProtection::UserNamespace, "user namespace"},
    {VetProtection::PidNamespace, "PID namespace"},
    {VetProtection::ProcessList, "own /proc"},
    {VetProtection::FileWrites, "Landlock file writes"},
    {VetProtection::TcpPorts, "Landlock TCP"},
    {VetProtection::Signals, "Landlock signals"},
    {VetProtection::AbstractSockets, "Landlock abstract sockets"},
    {VetProtection::NoNewPrivileges, "no_new_privs"},
    {VetProtection::AddressSpaceLimit, "address-space limit"},
    {VetProtection::CpuTimeLimit, "CPU-time limit"},
    {VetProtection::CoreFileLimit, "core-file limit"},
}};

} // namespace

AnsiString DescribeProtections(TVetProtections Set)
{
    AnsiString Text;
    for (const auto& [Bit, Name] : Names) {
        if (!(Set & Bit))
            continue;
        if (!Text.empty())
            Text += ", ";
        Text += Name;
    }
    // Also reached when Set holds only bits that have no row.
    return Text.empty() ? AnsiString("none") : Text;
}

TVetProtections WantedProtections(const TVetOptions& Options)
{
    // Masking drops bits outside All.
    TVetProtections Wanted = Options.Protections & VetProtection::All;
    if (Options.AddressSpaceLimit == 0)
        Wanted &= ~VetProtection::AddressSpaceLimit;
    // Zero or negative clears the bit, even when Protections asks for it.
    if (Options.CpuTimeLimit.count() <= 0)
        Wanted &= ~VetProtection::CpuTimeLimit;
    return Wanted;
}
