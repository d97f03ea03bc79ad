// Halvorn: a main form holding one plugin manager with default settings.
#include "HalvornEntry.h"
#include "Unit1.h"

int main()
{
    return HalvornMain([] { Application->CreateForm(&Form1); });
}
