#pragma once

//
//  W A R N I N G
//  -------------
//
// Internal to the windowed layer, not part of the platform's API: how the platform's
// objects map onto Qt's. It may change from one build to the next. Hosts and tests that meet
// Qt directly use platform/QtForms.h.
//

#include "ApplicationPrivate.h"
#include "ControlPrivate.h"
#include "FormPrivate.h"
#include "ModalResults.h"
#include "Presenter.h"
#include "TabOrder.h"

#include <platform/QtDispatch.h>
#include <platform/QtForms.h>
