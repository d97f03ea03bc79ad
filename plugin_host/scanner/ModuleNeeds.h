#pragma once

// Not part of the kit's API: whether a plugin needs the scanner's application module.

#include <platform/System.h>

// True when the file is an ELF module whose own list of needed libraries names the platform,
// the manager's library or a Qt library. Reads the file and nothing else; false for any file
// it cannot read as such, which the system loader then judges.
bool LinksApplication(const AnsiString& Path);

// True when the system loader's reason for refusing a module names the platform, the manager's
// library or a Qt library, or a symbol it did not find: what a host has loaded already, and
// what the module may then bind to there.
bool MissesApplication(const AnsiString& LoaderReason);

// True when the platform or Qt is mapped in this process: what a module brought along through
// a library it links, once it is loaded.
bool ApplicationMapped();
