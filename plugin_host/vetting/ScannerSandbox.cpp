/*
 * Turns a vetter's options into a scanner's sandbox request and carries that request from parent
 * to scanner as command-line text. In the parent, From fills the request and Arguments writes it
 * as flags with decimal values; in the scanner, Parse turns those flags back into the same fields.
 * Key renders four of the fields separately, for telling cached verdicts apart, and is not parsed
 * here.
 */
#include "ScannerSandbox.h"

#include <charconv>
#include <cstring>
#include <limits>

namespace {

// No flag is a prefix of another, so the order of the tests in Parse does not matter.
constexpr const char* ProtectionsFlag = "--protections=";
constexpr const char* AddressSpaceFlag = "--address-space=";
constexpr const char* CpuFlag = "--cpu-seconds=";
constexpr const char* CoreFlag = "--core-bytes=";
constexpr const char* FolderFlag = "--folder=";
constexpr const char* ProtocolFlag = "--protocol=";

// The whole text must be digits: "12x" stops at the x and gives false, though Value is by then 12.
bool ReadNumber(const char* Text, std::uint64_t& Value)
{
    const char* End = Text + std::strlen(Text);
    const auto [Stop, Error] = std::from_chars(Text, End, Value);
    return Error == std::errc() && Stop == End && Stop != Text;
}

// Points into Argument; an empty value yields a pointer to its end, not null.
const char* After(const char* Argument, const char* Flag)
{
    const std::size_t Size = std::strlen(Flag);
    return std::strncmp(Argument, Flag, Size) == 0 ? Argument + Size : nullptr;
}

} // namespace

TScannerSandbox TScannerSandbox::From(const TVetOptions& Options)
{
    TScannerSandbox Sandbox;
    Sandbox.Protections = WantedProtections(Options);
    Sandbox.AddressSpace = Options.AddressSpaceLimit;
    // A negative count cast directly would become a huge limit.
    Sandbox.CpuSeconds = Options.CpuTimeLimit.count() > 0 ? static_cast<std::uint64_t>(Options.CpuTimeLimit.count()) : 0;
    Sandbox.CoreBytes = Options.CoreFileLimit;
    return Sandbox;
}

std::vector<std::string> TScannerSandbox::Arguments() const
{
    std::vector<std::string> Out{ProtectionsFlag + std::to_string(Protections),
        AddressSpaceFlag + std::to_string(AddressSpace), CpuFlag + std::to_string(CpuSeconds),
        CoreFlag + std::to_string(CoreBytes), ProtocolFlag + std::to_string(Protocol)};
    if (!Folder.empty())
        Out.push_back(FolderFlag + Folder);
    return Out;
}

std::string TScannerSandbox::Key() const
{
    // The spaces keep 1, 23 apart from 12, 3.
    return "sandbox " + std::to_string(Protections) + " " + std::to_string(AddressSpace) + " "
        + std::to_string(CpuSeconds) + " " + std::to_string(CoreBytes) + ";";
}

bool TScannerSandbox::Parse(int Argc, const char* const* Argv, TScannerSandbox& Into)
{
    // Filled aside, so a late failure leaves Into alone; flags not given keep their defaults, and
    // a repeated one counts last.
    TScannerSandbox Read;
    for (int I = 1; I < Argc; ++I) {
        const char* Argument = Argv[I];
        std::uint64_t Number = 0;
        if (const char* Value = After(Argument, ProtectionsFlag)) {
            if (!ReadNumber(Value, Number) || Number > VetProtection::All)
                return false;
            Read.Protections = static_cast<TVetProtections>(Number);
        } else if (const char* Value = After(Argument, AddressSpaceFlag)) {
            if (!ReadNumber(Value, Read.AddressSpace))
                return false;
        } else if (const char* Value = After(Argument, CpuFlag)) {
            if (!ReadNumber(Value, Read.CpuSeconds))
                return false;
        } else if (const char* Value = After(Argument, CoreFlag)) {
            if (!ReadNumber(Value, Read.CoreBytes))
                return false;
        } else if (const char* Value = After(Argument, FolderFlag)) {
            Read.Folder = Value;
        } else if (const char* Value = After(Argument, ProtocolFlag)) {
            // Compared at 64 bits, since 4294967296 would be cut to 0 by the cast.
            if (!ReadNumber(Value, Number) || Number > std::numeric_limits<std::uint32_t>::max())
                return false;
            Read.Protocol = static_cast<std::uint32_t>(Number);
        } else {
            return false;
        }
    }
    Into = std::move(Read);
    return true;
}
