#include <platform/Classes.h>
#include <platform/FormReader.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

// Any input either parses or raises EReadError; reading it into a bare component either
// works or raises EReadError. Anything else escaping (or any sanitizer report) is a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
    TFormObject Description;
    try {
        Description = ParseForm(Text, "fuzz.form");
    } catch (const EReadError&) {
        return 0;
    }
    auto Root = std::make_unique<TComponent>(nullptr);
    try {
        ReadComponent(Root.get(), Description, "fuzz.form");
    } catch (const EReadError&) {
    }
    return 0;
}
