#pragma once

// Internal to the windowed layer, not part of the platform's API.

#include <platform/Dialogs.h>

// The presenter that shows boxes as Qt message boxes; never destroyed.
TDialogPresenter& QtDialogPresenter();
