/*
 * Component registration goes through whichever procedure is currently installed; with none
 * installed, registering throws EComponentError.
 */
#include <platform/Classes.h>

TApplication* Application = nullptr;

namespace {

TRegisterComponentsProc RegisterComponentsProc = nullptr;

} // namespace

// Gives back the procedure it replaces, so a caller can reinstate it later.
TRegisterComponentsProc SetRegisterComponentsProc(TRegisterComponentsProc Proc)
{
    const TRegisterComponentsProc Previous = RegisterComponentsProc;
    RegisterComponentsProc = Proc;
    return Previous;
}

void RegisterComponents(const AnsiString& Page, std::initializer_list<const TClassInfo*> Classes)
{
    if (!RegisterComponentsProc)
        throw EComponentError("Invalid component registration");
    RegisterComponentsProc(Page, std::vector<const TClassInfo*>(Classes));
}
