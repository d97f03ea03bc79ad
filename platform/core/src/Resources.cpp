/*
 * Keeps a process-wide list of form texts and finds one by the class that its root object line
 * names. A registration enters its resource when it is constructed and takes it out when it is
 * destroyed, under the same lock that a search holds. The class name is not stored: each search
 * reads it from the texts again.
 */
#include "FormLexer.h"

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

// The class named by the root object line ("Form1: TForm1 {"), skipping blanks and comments.
std::string_view RootClass(std::string_view Text)
{
    static const AnsiString NoResource;
    TFormLexer Lexer(Text, NoResource);
    Lexer.SkipBlank();
    if (Lexer.Word().empty())
        return {};
    Lexer.SkipBlank();
    if (Lexer.Peek() != ':')
        return {};
    Lexer.Advance();
    Lexer.SkipBlank();
    return Lexer.Word();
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
    // Newest first: of two resources for one class the later registration wins, and the earlier
    // one is found again once that is gone.
    for (auto It = T.Resources.rbegin(); It != T.Resources.rend(); ++It)
        if (RootClass((*It)->Data) == ClassName)
            return *It;
    return nullptr;
}
