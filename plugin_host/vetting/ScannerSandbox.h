#pragma once

// Not part of the kit's API: what a parent asks of a scanner's sandbox, and what the scanner
// says was in force.
//
// The parent passes the request as the scanner's arguments and makes the private folder;
// before its Ready report, while no plugin has run in it, the scanner stores the protections
// in force in the stage board's second word, which the parent reads once Ready arrives.

#include <PluginVetter.h>

#include <cstdint>
#include <string>
#include <vector>

struct TScannerSandbox {
    TVetProtections Protections = VetProtection::All;
    std::uint64_t AddressSpace = 0; // bytes; 0: no limit
    std::uint64_t CpuSeconds = 0;   // 0: no limit
    std::uint64_t CoreBytes = 0;
    std::string Folder;             // the private folder; empty: none

    // The request for a scanner of a vetter with these options.
    static TScannerSandbox From(const TVetOptions& Options);
    // As the scanner's arguments after its name.
    std::vector<std::string> Arguments() const;
    // Names the request in a cache's maker: a verdict made under other protections or limits
    // may differ.
    std::string Key() const;
    // Reads what Arguments wrote; false, with Into untouched, on anything else.
    static bool Parse(int Argc, const char* const* Argv, TScannerSandbox& Into);
};

namespace ScanProtocol {
// Byte offset of the protections word in the stage board.
inline constexpr std::size_t ProtectionsOffset = 8;
// Byte offset of a word that the process outside a scanner's PID namespace sets to RelayMark
// before the scanner starts, when it hands the scanner its requests one at a time
// (scanner/ScanRelay.h); read, like the protections, once Ready has come.
inline constexpr std::size_t RelayOffset = 16;
inline constexpr std::uint64_t RelayMark = 1;
} // namespace ScanProtocol
