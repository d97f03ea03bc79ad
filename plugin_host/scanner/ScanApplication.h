#pragma once

// Not part of the kit's API: the plugin scanner's application module.
//
// The scanner itself maps neither Qt nor the platform's windowed layer: a plugin that links
// neither is vetted by the copy of the manager built into it. A plugin that links the platform
// or Qt is vetted by this module instead, which the scanner loads the first time one comes and
// keeps for the rest of its life: it links the manager's own library, starts the application
// object, and so hands RegisterPlugin the handle of a real application window.

#include "FileScan.h"

// Starts the application object and records every box from now on. False with the reason
// when it cannot.
using TStartApplication = bool (*)(AnsiString& Problem);
inline constexpr const char* StartApplicationName = "RyvoScannerStartApplication";

// ScanFile with the manager's own library, once the application runs.
using TScanWithApplication = void (*)(const ScanProtocol::TRequest& Request, std::atomic<std::uint64_t>& Board,
    TFileScan& Scan);
inline constexpr const char* ScanWithApplicationName = "RyvoScannerScanWithApplication";
