// plugin_browser [--load] [FOLDER]
// Opens on FOLDER (default: the plugins folder beside the program); --load loads it at once.
#include "BrowserForm.h"

#include <cstring>

int main(int Argc, char** Argv)
{
    try {
        Application->Initialize();
        Application->SetTitle("Plugin Browser");
        Application->CreateForm(&BrowserForm);
        bool LoadNow = false;
        for (int Index = 1; Index < Argc; ++Index) {
            if (std::strcmp(Argv[Index], "--load") == 0)
                LoadNow = true;
            else
                BrowserForm->SetFolder(Argv[Index]);
        }
        BrowserForm->Show();
        if (LoadNow)
            BrowserForm->LoadButtonClick(BrowserForm->LoadButton);
        Application->Run();
    } catch (const Exception& E) {
        Application->ShowException(E);
    }
    return 0;
}
