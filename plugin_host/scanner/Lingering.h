#pragma once

// Not part of the kit's API: what a file may have left running in the process it was scanned
// in, which could still run the module's code once the module is unloaded.

// True when a process this one started still runs; reaps those that have ended.
bool ProcessRuns();

// True when a process this one started still runs, a thread beside the calling one does, or an
// interval timer is armed.
bool SomethingLingers();
