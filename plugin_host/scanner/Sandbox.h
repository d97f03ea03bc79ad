#pragma once

// Puts the scanner into the sandbox its parent asked for (see ScannerSandbox.h), first thing
// in main, before any library the plugins need is started. Each protection the kernel does not
// offer is left out; what was in force goes on the stage board for the parent.
//
// In a PID namespace of its own the scanner is not the namespace's first process: that one
// would outlive a crash signal it raises itself, and plugins' orphans come to it. So two small
// processes stand between the parent and the scanner: one outside the namespace, which the
// parent started, ends the way the scanner ended; the namespace's first process reaps what
// plugins leave and, once the scanner has ended, takes every process of the namespace along.
// Only the scanner returns from this call.
void ApplySandbox(int Argc, char** Argv);
