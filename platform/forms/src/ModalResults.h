#pragma once

// Internal to the windowed layer, not part of the platform's API.

#include <platform/TypInfo.h>

// mrOk, mrCancel, ... as a description writes them.
const TIdentMap& ModalResultIdents();
