#include "IconRegistry.h"

TIconRegistry& TIconRegistry::Instance()
{
    static auto* Registry = new TIconRegistry;
    return *Registry;
}
