#pragma once

// Standard controls: label and push button.

#include <platform/Button.h>
#include <platform/Label.h>
