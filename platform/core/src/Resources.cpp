#include <platform/Resources.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

struct TResourceTable {
    std::mutex Lock;
    std::vector<const TResource*> Resources; // latest last
};

// Never destroyed: registrations of other modules leave it during the process's exit.
TResourceTable& Table()
{
    static TResourceTable* Instance = new TResourceTable;
    return *Instance;
}

bool IsIdentChar(char C)
{
    return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '_';
}

// The class named by the root object line ("Form1: TForm1 {"), skipping blanks and comments.
std::string_view RootClass(std::string_view Text)
{
    std::size_t I = 0;
    auto SkipBlank = [&] {
        while (I < Text.size()) {
            const char C = Text[I];
            if (C == '#') {
                while (I < Text.size() && Text[I] != '\n')
                    ++I;
            } else if (C == ' ' || C == '\t' || C == '\r' || C == '\n') {
                ++I;
            } else {
                break;
            }
        }
    };
    auto Ident = [&] {
        const std::size_t Start = I;
        while (I < Text.size() && IsIdentChar(Text[I]))
            ++I;
        return Text.substr(Start, I - Start);
    };
    SkipBlank();
    if (Ident().empty())
        return {};
    SkipBlank();
    if (I >= Text.size() || Text[I] != ':')
        return {};
    ++I;
    SkipBlank();
    return Ident();
}

} // namespace

TResourceRegistration::TResourceRegistration(const char* Name, const char* Data, std::size_t Size)
    : FResource { Name, std::string_view(Data, Size) }
{
    auto& T = Table();
    std::lock_guard Guard(T.Lock);
    T.Resources.push_back(&FResource);
}

TResourceRegistration::~TResourceRegistration()
{
    auto& T = Table();
    std::lock_guard Guard(T.Lock);
    T.Resources.erase(std::remove(T.Resources.begin(), T.Resources.end(), &FResource), T.Resources.end());
}

const TResource* FindFormResource(const AnsiString& ClassName)
{
    auto& T = Table();
    std::lock_guard Guard(T.Lock);
    for (auto It = T.Resources.rbegin(); It != T.Resources.rend(); ++It)
        if (RootClass((*It)->Data) == ClassName)
            return *It;
    return nullptr;
}
