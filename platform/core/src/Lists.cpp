/*
 * Implements a list of untyped pointers and a list of strings, each string paired with an object
 * pointer. Both take int indexes and throw their own exception type when one is out of range. The
 * string list funnels its lookups through one search routine, whose result also gives the
 * insertion point when the list is sorted. The sorted flag, the case flag and the duplicate mode
 * together decide where a line goes and whether it is taken at all.
 */
#include <platform/Lists.h>

#include <algorithm>

namespace {

// Does no checking: a negative index would wrap to a huge one, so callers bring it into range
// first.
std::size_t At(int Index)
{
    return static_cast<std::size_t>(Index);
}

// Folds only the ASCII letters; bytes above 127 come back unchanged, whatever the locale.
int AsciiLower(unsigned char C)
{
    return (C >= 'A' && C <= 'Z') ? C + ('a' - 'A') : C;
}

} // namespace

// TList

TList::TList() = default;
TList::~TList() = default;

// Callers use the index right after this call, so it must not return.
void TList::IndexError(int Index)
{
    throw EListError(Format("List index out of bounds (%d)", Index));
}

int TList::Add(void* Item)
{
    FItems.push_back(Item);
    return Count() - 1;
}

void TList::Insert(int Index, void* Item)
{
    // Index may equal Count(), which appends.
    if (Index < 0 || Index > Count())
        IndexError(Index);
    FItems.insert(FItems.begin() + Index, Item);
}

void TList::Delete(int Index)
{
    if (Index < 0 || Index >= Count())
        IndexError(Index);
    FItems.erase(FItems.begin() + Index);
}

// Takes out the first match only and returns the index it had, or -1 when there was none.
int TList::Remove(void* Item)
{
    const int Index = IndexOf(Item);
    if (Index >= 0)
        FItems.erase(FItems.begin() + Index);
    return Index;
}

int TList::IndexOf(void* Item) const
{
    const auto It = std::find(FItems.begin(), FItems.end(), Item);
    return It == FItems.end() ? -1 : static_cast<int>(It - FItems.begin());
}

void TList::Clear()
{
    // Drops the pointers only; what they point to is not freed.
    FItems.clear();
}

void TList::Exchange(int Index1, int Index2)
{
    // Both indexes are checked before anything moves.
    if (Index1 < 0 || Index1 >= Count())
        IndexError(Index1);
    if (Index2 < 0 || Index2 >= Count())
        IndexError(Index2);
    std::swap(FItems[At(Index1)], FItems[At(Index2)]);
}

void* TList::Get(int Index) const
{
    if (Index < 0 || Index >= Count())
        IndexError(Index);
    return FItems[At(Index)];
}

void TList::Put(int Index, void* Item)
{
    if (Index < 0 || Index >= Count())
        IndexError(Index);
    FItems[At(Index)] = Item;
}

// TStrings

TStrings::~TStrings() = default;

int TStrings::Add(const AnsiString& S)
{
    return AddObject(S, nullptr);
}

int TStrings::IndexOf(const AnsiString& S) const
{
    const int N = Count();
    for (int I = 0; I < N; ++I)
        if (Get(I) == S)
            return I;
    return -1;
}

AnsiString TStrings::Text() const
{
    AnsiString Result;
    const int N = Count();
    for (int I = 0; I < N; ++I) {
        Result += Get(I);
        // The last line gets its newline too: "a" and "b" give "a\nb\n", and an empty list gives
        // an empty string.
        Result += '\n';
    }
    return Result;
}

// TStringList

namespace {

[[noreturn]] void StringIndexError(int Index)
{
    throw EStringListError(Format("List index out of bounds (%d)", Index));
}

[[noreturn]] void DuplicateError()
{
    throw EStringListError("String list does not allow duplicates");
}

} // namespace

TStringList::TStringList() = default;
TStringList::~TStringList() = default;

// Only the sign of the result counts. Without case, a string that is a prefix of the other comes
// first: "ab" is less than "ABC".
int TStringList::Compare(const AnsiString& A, const AnsiString& B) const
{
    if (FCaseSensitive)
        return A.compare(B);
    const std::size_t N = std::min(A.size(), B.size());
    for (std::size_t I = 0; I < N; ++I) {
        const int CA = AsciiLower(static_cast<unsigned char>(A[I]));
        const int CB = AsciiLower(static_cast<unsigned char>(B[I]));
        if (CA != CB)
            return CA < CB ? -1 : 1;
    }
    return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

void TStringList::Clear()
{
    FItems.clear();
}

bool TStringList::Find(const AnsiString& S, int& Index) const
{
    if (!FSorted) {
        // A binary search of an unsorted list would answer at random; look at every line instead.
        for (int I = 0; I < Count(); ++I)
            if (Compare(FItems[At(I)].String, S) == 0) {
                Index = I;
                return true;
            }
        // Not found means the end, where an unsorted list appends.
        Index = Count();
        return false;
    }
    // Lower bound: the first match when there are several, else the insertion point.
    int Low = 0;
    // With a, c, c, e, looking for c narrows High to 2, then 1, then Low to 1, the first c.
    // Looking for d ends at 3, where it would be inserted.
    int High = Count();
    while (Low < High) {
        const int Mid = Low + (High - Low) / 2;
        if (Compare(FItems[At(Mid)].String, S) < 0)
            Low = Mid + 1;
        else
            High = Mid;
    }
    Index = Low;
    return Low < Count() && Compare(FItems[At(Low)].String, S) == 0;
}

int TStringList::AddObject(const AnsiString& S, TObject* Object)
{
    if (FSorted) {
        int Index = 0;
        if (Find(S, Index)) {
            // The line already there keeps its own object; the one passed in is not stored.
            if (FDuplicates == dupIgnore)
                return Index;
            if (FDuplicates == dupError)
                DuplicateError();
            // Equal lines keep the order they were added in.
            while (Index < Count() && Compare(FItems[At(Index)].String, S) == 0)
                ++Index;
        }
        FItems.insert(FItems.begin() + Index, TItem{S, Object});
        return Index;
    }
    if (FDuplicates != dupAccept) {
        const int Existing = IndexOf(S);
        if (Existing >= 0) {
            if (FDuplicates == dupIgnore)
                return Existing;
            DuplicateError();
        }
    }
    FItems.push_back(TItem{S, Object});
    return Count() - 1;
}

void TStringList::Insert(int Index, const AnsiString& S)
{
    // A position chosen by the caller could break the order that the binary search in Find needs.
    if (FSorted)
        throw EStringListError("Operation not allowed on sorted list");
    if (Index < 0 || Index > Count())
        StringIndexError(Index);
    if (FDuplicates != dupAccept && IndexOf(S) >= 0) {
        // Returns without inserting, and the caller is not told.
        if (FDuplicates == dupIgnore)
            return;
        DuplicateError();
    }
    FItems.insert(FItems.begin() + Index, TItem{S, nullptr});
}

void TStringList::Delete(int Index)
{
    if (Index < 0 || Index >= Count())
        StringIndexError(Index);
    FItems.erase(FItems.begin() + Index);
}

AnsiString TStringList::Get(int Index) const
{
    if (Index < 0 || Index >= Count())
        StringIndexError(Index);
    return FItems[At(Index)].String;
}

TObject* TStringList::GetObject(int Index) const
{
    if (Index < 0 || Index >= Count())
        StringIndexError(Index);
    return FItems[At(Index)].Object;
}

int TStringList::IndexOf(const AnsiString& S) const
{
    int Index = 0;
    return Find(S, Index) ? Index : -1;
}

void TStringList::SetSorted(bool Value)
{
    if (Value == FSorted)
        return;
    // The sort is stable, so equal lines keep their order, and duplicates already present stay
    // whatever the duplicate mode. Turning sorting off leaves the lines as they are.
    if (Value)
        std::stable_sort(FItems.begin(), FItems.end(),
            [this](const TItem& A, const TItem& B) { return Compare(A.String, B.String) < 0; });
    FSorted = Value;
}

void TStringList::SetCaseSensitive(bool Value)
{
    if (Value == FCaseSensitive)
        return;
    // Set before sorting, because Compare reads it.
    FCaseSensitive = Value;
    // The order of a sorted list depends on the comparison.
    if (FSorted)
        std::stable_sort(FItems.begin(), FItems.end(),
            [this](const TItem& A, const TItem& B) { return Compare(A.String, B.String) < 0; });
}
