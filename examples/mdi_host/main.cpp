// A host program for libTirrelm.so: an MDI frame that loads the library at run time.
#include "MainFrame.h"

int main()
{
    try {
        Application->Initialize();
        Application->SetTitle("MDI Host");
        Application->CreateForm(&MainFrame);
        Application->Run();
        // The library frees the children it made while its code is still mapped.
        MainFrame->UnloadLibrary();
    } catch (const Exception& E) {
        Application->ShowException(E);
    }
    return 0;
}
