#pragma once

#include <platform/System.h>

// Why Qt could not open a window here, or empty when it can (or when the platform Qt is
// told to use is none this check knows). Qt itself aborts the process when its platform
// plugin finds no display; asking first lets a program say so and exit in its own way.
AnsiString DisplayProblem();
