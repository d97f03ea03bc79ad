#pragma once

// Not part of the kit's API: one file through the manager's LoadPlugin path, in the plugin
// scanner. Built twice from this source: into the scanner itself, with a copy of the manager
// and of the platform's core and no Qt, and into its application module (ScanApplication.h),
// with the manager's own library, the whole platform and Qt.

#include <ScanProtocol.h>

#include <platform/Dialogs.h>

#include <atomic>
#include <cstdint>

struct TFileScan {
    // What the scanner tells its parent of the file (ScanProtocol::TReport::Verdict).
    TVetVerdict Verdict;
    // How often a manager had the system loader open the module: the references to give back
    // before its exit path can run.
    int Opens = 0;
    // The module turned out to need the application object once it was loaded: nothing was
    // registered, and the file is to be scanned again where the application runs.
    bool WantsApplication = false;
};

// Loads the file with a manager of its own, every box recorded in Boxes, then gives each
// plugin it registered back with UnLoadPlugin; each stage goes on the board first. When
// NeedsApplication is given, it is asked once the module and what it links are mapped, before
// its entry point is looked up; if it says so, the scan ends there with WantsApplication.
TFileScan ScanFile(const ScanProtocol::TRequest& Request, std::atomic<std::uint64_t>& Board,
    TRecordingPresenter& Boxes, bool (*NeedsApplication)() = nullptr);
