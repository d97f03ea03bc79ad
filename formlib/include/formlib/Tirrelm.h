#pragma once

// What a host needs to use libTirrelm.so loaded at run time: the names of its exports and
// the types to call or read them through. No declaration of the library's form classes is
// needed: the forms are reached as the platform's TForm.

class TApplication;
class TForm;

namespace Tirrelm {

inline constexpr const char* LibraryFileName = "libTirrelm.so";

// void ShowMDIChildForm(TApplication* HostApplication): the first call with an application
// object installs it as the process's Application until the library is unloaded; every call
// opens another child in the MDI frame that is that object's main form.
inline constexpr const char* ShowMDIChildFormName = "_ShowMDIChildForm";
using TShowMDIChildForm = void (*)(TApplication* HostApplication);

// void ShowMyForm(): shows the library's dialog modally and returns once it is closed.
inline constexpr const char* ShowMyFormName = "_ShowMyForm";
using TShowMyForm = void (*)();

// Data: the latest child form and the dialog while it is shown; null once the form is gone.
inline constexpr const char* ChildName = "_Child";
inline constexpr const char* MyFormName = "_MyForm";
using TFormVariable = TForm*;

} // namespace Tirrelm
