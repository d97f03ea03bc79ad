#pragma once

#include <platform/System.h>

#include <cstddef>
#include <string_view>

// A form description compiled into a module. Registered while the module is loaded.
struct TResource {
    AnsiString Name;       // the file name it came from, e.g. "Unit1.form"
    std::string_view Data;
};

class RYVO_API TResourceRegistration {
public:
    TResourceRegistration(const char* Name, const char* Data, std::size_t Size);
    ~TResourceRegistration();
    TResourceRegistration(const TResourceRegistration&) = delete;
    TResourceRegistration& operator=(const TResourceRegistration&) = delete;

private:
    TResource FResource;
};

// The latest registered description whose root object names this class; null if none.
RYVO_API const TResource* FindFormResource(const AnsiString& ClassName);
