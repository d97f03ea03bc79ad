// Pemmick: one form whose button shows what the outside adder makes of 10 and 10.
#include "Main.h"

#include <platform/Forms.h>

int main()
{
    // Only the platform's own exceptions are shown here; anything else ends the program
    // as an uncaught exception would.
    try {
        Application->Initialize();
        Application->CreateForm(&Form1);
        Application->Run();
    } catch (const Exception& E) {
        Application->ShowException(E);
    }
    return 0;
}
