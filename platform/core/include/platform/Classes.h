#pragma once

// The component classes: the ownership tree, the lists, designer registration and the
// process's application object.

#include <platform/Component.h>
#include <platform/Lists.h>

#include <initializer_list>
#include <vector>

// Designer registration. A design environment installs the hook; without one,
// RegisterComponents raises EComponentError "Invalid component registration".
using TRegisterComponentsProc = void (*)(const AnsiString& Page, const std::vector<const TClassInfo*>& Classes);
RYVO_API TRegisterComponentsProc SetRegisterComponentsProc(TRegisterComponentsProc Proc); // returns the previous hook
RYVO_API void RegisterComponents(const AnsiString& Page, std::initializer_list<const TClassInfo*> Classes);

// The global application object of the process. One variable for every module that uses
// the platform library; its class comes with the windowed layer (platform/Forms.h).
class TApplication;
extern RYVO_API TApplication* Application;
