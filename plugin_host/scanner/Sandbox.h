#pragma once

#include <PluginVetter.h>

// Puts the scanner into the sandbox its parent asked for (see ScannerSandbox.h), first thing
// in main, before any library the plugins need is started. Each protection the kernel does not
// offer is left out; what was in force goes on the stage board for the parent.
//
// In a PID namespace of its own the scanner is not the namespace's first process: that one
// would outlive a crash signal it raises itself, and plugins' orphans come to it. So the
// process the parent started stays outside the namespace and relays between the parent and
// the scanner (ScanRelay.h); a small first process, which shares its memory, reaps what
// plugins leave; and the scanner, a copy of it inside the namespace, goes on. Once the scanner
// has ended, the one outside ends the namespace and ends the way the scanner did, which is what
// the parent sees. Only the scanner returns from here, with the protections in force.
TVetProtections ApplySandbox(int Argc, char** Argv);
