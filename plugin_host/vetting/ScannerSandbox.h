#pragma once

// Not part of the kit's API: what a parent asks of a scanner's sandbox, and what the scanner
// says was in force.
//
// The parent passes the request as the scanner's arguments, with the protocol version it
// speaks, and makes the private folder; before its Ready report, while no plugin has run in
// it, the scanner stores the protections in force on the stage board's file, which the parent
// reads once Ready arrives.

#include <PluginVetter.h>
#include <ScanProtocol.h>

#include <cstdint>
#include <string>
#include <vector>

struct TScannerSandbox {
    TVetProtections Protections = VetProtection::All;
    std::uint64_t AddressSpace = 0; // bytes; 0: no limit
    std::uint64_t CpuSeconds = 0;   // 0: no limit
    std::uint64_t CoreBytes = 0;
    std::string Folder;             // the private folder; empty: none
    // The parent's protocol version. A scanner of another one takes no request: it says Ready,
    // with its own version, and ends.
    std::uint32_t Protocol = ScanProtocol::Version;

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
// The board's file goes on past the page the scanner maps (BoardSize bytes, rounded up to a
// whole page of any size up to WordsPage). The words below lie beyond it: the scanner writes
// them through its descriptor to the file before it says Ready, and closes that descriptor
// before it takes a request, so nothing a plugin runs can change them. The parent may read
// them once Ready has come, whatever the scanner has begun since.
inline constexpr std::size_t WordsPage = 64 * 1024;
inline constexpr std::size_t BoardFileSize = WordsPage + 4096;
// Byte offset of the protections word.
inline constexpr std::size_t ProtectionsOffset = WordsPage + 8;
// Byte offset of a word that the process outside a scanner's PID namespace sets to RelayMark
// before the scanner starts, when it hands the scanner its requests one at a time
// (scanner/ScanRelay.h).
inline constexpr std::size_t RelayOffset = WordsPage + 16;
inline constexpr std::uint64_t RelayMark = 1;
} // namespace ScanProtocol
