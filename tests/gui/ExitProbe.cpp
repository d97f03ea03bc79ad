// A program that ends with its forms open, as Pemmick and Halvorn do: the platform's
// finalisation frees them among the exit handlers and the process ends cleanly.
#include "TestForms.h"

#include <QTimer>

#include <cstdio>

namespace {

class TFinalisationWitness : public TComponent {
public:
    using TComponent::TComponent;
    ~TFinalisationWitness() override { std::puts("owned component freed"); }
};

} // namespace

int main()
{
    Application->Initialize();
    TFrameForm* Frame = nullptr;
    Application->CreateForm(&Frame);
    (new TChildForm(Application))->Show();
    new TPlainForm(Application);
    new TFinalisationWitness(Application);
    QTimer::singleShot(0, [] { Application->Terminate(); });
    Application->Run();
    return 0;
}
