// The library entry and its exports.
#include "MDIChild.h"
#include "SDIForm.h"

#include <cstdlib>
#include <memory>

extern "C" {
RYVO_API void ShowMDIChildForm(TApplication* HostApplication) __asm__("_ShowMDIChildForm");
RYVO_API void ShowMyForm() __asm__("_ShowMyForm");
}

namespace {

// What Application held just before the first hand-over, written back at unloading.
TApplication* DllApplication = nullptr;
bool HandedOver = false;
bool ProcessExiting = false;

void NoteProcessExit()
{
    ProcessExiting = true;
}

} // namespace

void ShowMDIChildForm(TApplication* HostApplication)
{
    // Without an application object there is nothing to hand over; a later call with one still can.
    if (!HandedOver && HostApplication) {
        DllApplication = Application;
        Application = HostApplication;
        HandedOver = true;
    }
    // Published only once built: a construction that fails leaves the previous child named.
    TChild* Created = new TChild(Application);
    Child = Created;
    Created->Show();
}

void ShowMyForm()
{
    // The platform refuses to make a visible form modal; the description leaves it hidden.
    std::unique_ptr<TMyForm> Dialog(new TMyForm(nullptr));
    MyForm = Dialog.get();
    Dialog->ShowModal();
}

// Process detach: runs at dlclose, and at the process's exit, before the library's static
// objects (its class tables and form resources) are destroyed and, since the library depends
// on the platform, before the platform is finalised.
__attribute__((destructor)) static void DllDetach()
{
    // Freed while their code is still mapped and their owner still in force: a child left
    // open would crash the host as soon as the frame touched it. A process that is ending
    // unmaps nothing before it is gone, and its window system is already torn down, so
    // children still open then stay with their owner.
    if (!ProcessExiting)
        TChild::FreeOpenChildren();
    // Restore before the platform's own finalisation frees whatever object Application then holds.
    if (HandedOver)
        Application = DllApplication;
}

// Exit handlers registered while the host runs come before the unload destructors at the
// process's exit; at dlclose this one runs only after DllDetach, when it no longer matters.
__attribute__((constructor)) static void DllAttach()
{
    std::atexit(NoteProcessExit);
}
