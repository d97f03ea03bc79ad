#include "HalvornEntry.h"

#include <platform/Forms.h>

int HalvornMain(void (*CreateForms)())
{
    try {
        try {
            Application->Initialize();
            CreateForms();
            Application->Run();
        } catch (const Exception&) {
            throw;
        } catch (...) {
            // A foreign exception carries nothing a user could read; the box still shows
            // that start-up failed.
            throw Exception("");
        }
    } catch (const Exception& E) {
        Application->ShowException(E);
    }
    return 0;
}
