/*
 * Pins down the behaviour of the pointer list, the string list and the component registration
 * hook. The list tests make a change, then copy the whole list into a vector and compare it, so a
 * stray or misplaced item shows up as well. Index and duplicate rules are run from tables, where a
 * refused call must raise the right exception with the right text and leave the list as it was.
 * The registration tests swap a hook shared by the whole program and must put the previous one
 * back.
 */
#include <platform/Classes.h>
#include <platform/TypInfo.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Only their addresses matter, as four distinct items for TList.
int A = 1, B = 2, C = 3, D = 4;

std::vector<void*> Items(const TList& L)
{
    std::vector<void*> Result;
    for (int I = 0; I < L.Count(); ++I)
        Result.push_back(L[I]);
    return Result;
}

std::vector<std::string> Lines(const TStrings& L)
{
    std::vector<std::string> Result;
    for (int I = 0; I < L.Count(); ++I)
        Result.push_back(L[I]);
    return Result;
}

// Folds the way the string list compares: A to Z only, all other bytes untouched.
std::string AsciiLower(std::string S)
{
    for (char& Ch : S)
        if (Ch >= 'A' && Ch <= 'Z')
            Ch = static_cast<char>(Ch - 'A' + 'a');
    return S;
}

// Runs Op, which must raise exactly E; returns its message.
template <class E, class F>
std::string MessageOf(F&& Op)
{
    // Failures come back as text too, so one EXPECT_EQ on the result checks the exception's type
    // and its message, and a mismatch says what happened instead.
    try {
        Op();
    } catch (const E& Error) {
        return Error.Message();
    } catch (const std::exception& Other) {
        return std::string("wrong exception: ") + Other.what();
    }
    return "nothing raised";
}

} // namespace

// TList

TEST(ListTest, AddInsertRemoveKeepOrder)
{
    TList L;
    EXPECT_EQ(L.Add(&A), 0);
    EXPECT_EQ(L.Add(&C), 1);
    L.Insert(1, &B);
    L.Insert(3, &D); // at the count: appends
    // The same pointer now stands at both ends, at 0 and 4, which the removals below rely on.
    L.Insert(0, &D);
    EXPECT_EQ(Items(L), (std::vector<void*>{&D, &A, &B, &C, &D}));
    EXPECT_EQ(L.IndexOf(&D), 0);
    EXPECT_EQ(L.IndexOf(nullptr), -1);
    EXPECT_EQ(L.Remove(&D), 0); // first occurrence only
    // Taking out the first one moved the other from 4 to 3.
    EXPECT_EQ(L.Remove(&D), 3);
    EXPECT_EQ(L.Remove(&D), -1);
    EXPECT_EQ(Items(L), (std::vector<void*>{&A, &B, &C}));
    // The swap gives C, B, A; Put then overwrites the B in the middle without moving its
    // neighbours.
    L.Exchange(0, 2);
    L.Put(1, &D);
    EXPECT_EQ(Items(L), (std::vector<void*>{&C, &D, &A}));
    L.Delete(1);
    EXPECT_EQ(Items(L), (std::vector<void*>{&C, &A}));
    L.Clear();
    EXPECT_EQ(L.Count(), 0);
}

// Op makes one bad call on a list of three items; Index is the number the error message must
// quote.
struct ListIndexCase {
    const char* Name;
    void (*Op)(TList&);
    int Index;
};

class ListIndexTest : public testing::TestWithParam<ListIndexCase> { };

TEST_P(ListIndexTest, RaisesAndLeavesListUnchanged)
{
    TList L;
    L.Add(&A);
    L.Add(&B);
    L.Add(&C);
    EXPECT_EQ(MessageOf<EListError>([&] { GetParam().Op(L); }),
        "List index out of bounds (" + std::to_string(GetParam().Index) + ")");
    EXPECT_EQ(Items(L), (std::vector<void*>{&A, &B, &C}));
}

// With three items, 0 to 2 can be read, replaced, deleted or exchanged. Insert also takes 3, which
// appends, so its first refused index is 4. Exchange must name whichever of its two indexes is out
// of range: (0, 3) and (3, 1) both report 3.
INSTANTIATE_TEST_SUITE_P(Bounds, ListIndexTest,
    testing::Values(
        ListIndexCase{"GetMinusOne", [](TList& L) { L.Get(-1); }, -1},
        ListIndexCase{"GetCount", [](TList& L) { L.Get(3); }, 3},
        ListIndexCase{"SubscriptCount", [](TList& L) { (void)L[3]; }, 3},
        ListIndexCase{"PutMinusOne", [](TList& L) { L.Put(-1, &D); }, -1},
        ListIndexCase{"PutCount", [](TList& L) { L.Put(3, &D); }, 3},
        ListIndexCase{"DeleteMinusOne", [](TList& L) { L.Delete(-1); }, -1},
        ListIndexCase{"DeleteCount", [](TList& L) { L.Delete(3); }, 3},
        ListIndexCase{"InsertMinusOne", [](TList& L) { L.Insert(-1, &D); }, -1},
        ListIndexCase{"InsertPastCount", [](TList& L) { L.Insert(4, &D); }, 4},
        ListIndexCase{"ExchangeFirstMinusOne", [](TList& L) { L.Exchange(-1, 0); }, -1},
        ListIndexCase{"ExchangeSecondCount", [](TList& L) { L.Exchange(0, 3); }, 3},
        ListIndexCase{"ExchangeFirstCount", [](TList& L) { L.Exchange(3, 1); }, 3}),
    [](const testing::TestParamInfo<ListIndexCase>& Info) { return std::string(Info.param.Name); });

// TStringList

struct StringIndexCase {
    const char* Name;
    void (*Op)(TStringList&);
    int Index;
};

class StringListIndexTest : public testing::TestWithParam<StringIndexCase> { };

TEST_P(StringListIndexTest, RaisesAndLeavesListUnchanged)
{
    TStringList L;
    L.Add("a");
    L.Add("b");
    // String lists raise EStringListError here, where TList raises EListError with the same text.
    EXPECT_EQ(MessageOf<EStringListError>([&] { GetParam().Op(L); }),
        "List index out of bounds (" + std::to_string(GetParam().Index) + ")");
    EXPECT_EQ(Lines(L), (std::vector<std::string>{"a", "b"}));
}

INSTANTIATE_TEST_SUITE_P(Bounds, StringListIndexTest,
    testing::Values(
        StringIndexCase{"GetMinusOne", [](TStringList& L) { L.Get(-1); }, -1},
        StringIndexCase{"GetCount", [](TStringList& L) { L.Get(2); }, 2},
        StringIndexCase{"SubscriptCount", [](TStringList& L) { (void)L[2]; }, 2},
        StringIndexCase{"GetObjectMinusOne", [](TStringList& L) { L.GetObject(-1); }, -1},
        StringIndexCase{"GetObjectCount", [](TStringList& L) { L.GetObject(2); }, 2},
        StringIndexCase{"DeleteMinusOne", [](TStringList& L) { L.Delete(-1); }, -1},
        StringIndexCase{"DeleteCount", [](TStringList& L) { L.Delete(2); }, 2},
        StringIndexCase{"InsertMinusOne", [](TStringList& L) { L.Insert(-1, "x"); }, -1},
        StringIndexCase{"InsertPastCount", [](TStringList& L) { L.Insert(3, "x"); }, 3}),
    [](const testing::TestParamInfo<StringIndexCase>& Info) { return std::string(Info.param.Name); });

// One run of Adds under a given set of rules. Expected is the list after the last Add, with
// refused and ignored lines left out.
struct DuplicatesCase {
    const char* Name;
    bool Sorted;
    TDuplicates Duplicates;
    bool CaseSensitive;
    std::vector<std::string> Adds;
    std::vector<std::string> Expected;
    int RaisesAt; // index into Adds of the Add that raises, or -1
};

class StringListDuplicatesTest : public testing::TestWithParam<DuplicatesCase> { };

TEST_P(StringListDuplicatesTest, AddFollowsTheRules)
{
    const DuplicatesCase& Case = GetParam();
    TStringList L;
    // The rules are set while the list is empty, so they govern each Add from the first on.
    L.SetSorted(Case.Sorted);
    L.SetDuplicates(Case.Duplicates);
    L.SetCaseSensitive(Case.CaseSensitive);
    for (int I = 0; I < static_cast<int>(Case.Adds.size()); ++I) {
        const std::string& S = Case.Adds[static_cast<std::size_t>(I)];
        if (I == Case.RaisesAt) {
            // Taken just before the refused Add, to show that it changed nothing.
            const std::vector<std::string> Before = Lines(L);
            EXPECT_EQ(MessageOf<EStringListError>([&] { L.Add(S); }), "String list does not allow duplicates");
            EXPECT_EQ(Lines(L), Before);
            continue;
        }
        const int Index = L.Add(S);
        // The range is asserted first because the comparison below reads L[Index].
        ASSERT_GE(Index, 0);
        ASSERT_LT(Index, L.Count());
        // The index answered is where an equal line stands: the new one, or the one kept.
        EXPECT_EQ(Case.CaseSensitive ? L[Index] : AsciiLower(L[Index]), Case.CaseSensitive ? S : AsciiLower(S))
            << "Add(" << S << ")";
    }
    EXPECT_EQ(Lines(L), Case.Expected);
}

// An ignored duplicate leaves the first spelling in place: "b", "a", "B" ends as "b", "a". When
// case counts, "B" is a new line and only the second "b" is dropped. In a sorted list an accepted
// duplicate goes after its equal, so "B" lands behind "b". Sorting with case goes by byte value,
// which puts "B" (66) before "a" (97).
INSTANTIATE_TEST_SUITE_P(Rules, StringListDuplicatesTest,
    testing::Values(
        DuplicatesCase{"UnsortedAccept", false, dupAccept, false, {"b", "a", "b"}, {"b", "a", "b"}, -1},
        DuplicatesCase{"UnsortedIgnoreAnyCase", false, dupIgnore, false, {"b", "a", "B"}, {"b", "a"}, -1},
        DuplicatesCase{"UnsortedIgnoreCaseSensitive", false, dupIgnore, true, {"b", "a", "B", "b"}, {"b", "a", "B"}, -1},
        DuplicatesCase{"UnsortedError", false, dupError, false, {"b", "a", "A", "c"}, {"b", "a", "c"}, 2},
        DuplicatesCase{"SortedAccept", true, dupAccept, false, {"b", "a", "b", "c"}, {"a", "b", "b", "c"}, -1},
        DuplicatesCase{"SortedIgnoreAnyCase", true, dupIgnore, false, {"b", "a", "B", "c"}, {"a", "b", "c"}, -1},
        DuplicatesCase{"SortedError", true, dupError, false, {"b", "A", "a"}, {"A", "b"}, 2},
        DuplicatesCase{"SortedAnyCaseOrder", true, dupAccept, false, {"b", "C", "a", "B"}, {"a", "b", "B", "C"}, -1},
        DuplicatesCase{"SortedCaseSensitiveByteOrder", true, dupIgnore, true, {"b", "B", "a", "A", "b"},
            {"A", "B", "a", "b"}, -1}),
    [](const testing::TestParamInfo<DuplicatesCase>& Info) { return std::string(Info.param.Name); });

TEST(StringListTest, SortingSortsAtOnceAndKeepsObjects)
{
    TObject ObjectA, ObjectB, ObjectC;
    TStringList L;
    L.AddObject("c", &ObjectC);
    L.AddObject("a", &ObjectA);
    L.AddObject("B", &ObjectB);
    // Reorders the lines already there, and each object must move with its line.
    L.SetSorted(true);
    EXPECT_EQ(Lines(L), (std::vector<std::string>{"a", "B", "c"}));
    EXPECT_EQ(L.GetObject(0), &ObjectA);
    EXPECT_EQ(L.GetObject(1), &ObjectB);
    EXPECT_EQ(L.GetObject(2), &ObjectC);

    int Index = -1;
    EXPECT_TRUE(L.Find("b", Index));
    EXPECT_EQ(Index, 1);
    // On a miss in a sorted list, Index is where the line would belong: "bb" falls between "B" at
    // 1 and "c" at 2, so 2. An empty string gives 0, and "z" gives 3, the count.
    EXPECT_FALSE(L.Find("bb", Index));
    EXPECT_EQ(Index, 2);
    EXPECT_FALSE(L.Find("", Index));
    EXPECT_EQ(Index, 0);
    EXPECT_FALSE(L.Find("z", Index));
    EXPECT_EQ(Index, 3);

    L.SetCaseSensitive(true); // byte order puts capitals first
    EXPECT_EQ(Lines(L), (std::vector<std::string>{"B", "a", "c"}));
    EXPECT_EQ(L.GetObject(0), &ObjectB);
    // The same search succeeded as Find("b") before case counted.
    EXPECT_EQ(L.IndexOf("b"), -1);
    EXPECT_EQ(L.IndexOf("B"), 0);
}

TEST(StringListTest, InsertOnSortedListRaises)
{
    TStringList L;
    L.Add("b");
    L.SetSorted(true);
    // Refused even though 0 is where "a" would sort.
    EXPECT_EQ(MessageOf<EStringListError>([&] { L.Insert(0, "a"); }), "Operation not allowed on sorted list");
    EXPECT_EQ(Lines(L), (std::vector<std::string>{"b"}));
}

TEST(StringListTest, InsertOnUnsortedListHonoursDuplicates)
{
    TStringList L;
    L.Add("a");
    L.Insert(0, "b");
    // 2 is the count here, so this appends.
    L.Insert(2, "c");
    EXPECT_EQ(Lines(L), (std::vector<std::string>{"b", "a", "c"}));
    L.SetDuplicates(dupIgnore);
    // "A" equals the "a" already present, so the line is dropped silently, with no exception.
    L.Insert(0, "A");
    EXPECT_EQ(Lines(L), (std::vector<std::string>{"b", "a", "c"}));
    L.SetDuplicates(dupError);
    EXPECT_EQ(MessageOf<EStringListError>([&] { L.Insert(1, "C"); }), "String list does not allow duplicates");
    EXPECT_EQ(Lines(L), (std::vector<std::string>{"b", "a", "c"}));
}

TEST(StringListTest, IndexOfHonoursCaseSensitivity)
{
    TStringList L;
    L.Add("Alpha");
    L.Add("beta");
    EXPECT_EQ(L.IndexOf("ALPHA"), 0);
    EXPECT_EQ(L.IndexOf("Beta"), 1);
    EXPECT_EQ(L.IndexOf("gamma"), -1);
    // The abstract list compares exactly.
    EXPECT_EQ(L.TStrings::IndexOf("ALPHA"), -1);
    EXPECT_EQ(L.TStrings::IndexOf("Alpha"), 0);
    L.SetCaseSensitive(true);
    EXPECT_EQ(L.IndexOf("ALPHA"), -1);
    EXPECT_EQ(L.IndexOf("Alpha"), 0);
    int Index = -1;
    EXPECT_TRUE(L.Find("beta", Index)); // an unsorted list is searched line by line
    EXPECT_EQ(Index, 1);
}

TEST(StringListTest, CaseInsensitiveComparisonIsAsciiOnly)
{
    TStringList L;
    L.Add("\xC3\xA9"); // é
    // The two letters differ in their second byte, 0xA9 against 0x89, and neither byte is an ASCII
    // letter.
    EXPECT_EQ(L.IndexOf("\xC3\x89"), -1); // É: other bytes, not folded
    EXPECT_EQ(L.IndexOf("\xC3\xA9"), 0);
}

TEST(StringListTest, TextEndsEveryLine)
{
    TStringList L;
    EXPECT_EQ(L.Text(), "");
    L.Add("first");
    L.Add("");
    L.Add("third");
    // The empty line adds just its own newline, hence two in a row, and the last line is ended
    // like the others.
    EXPECT_EQ(L.Text(), "first\n\nthird\n");
    L.Delete(1);
    EXPECT_EQ(L.Text(), "first\nthird\n");
    L.Clear();
    EXPECT_EQ(L.Count(), 0);
}

namespace {

// Counts the calls that arrive through the virtual methods, then lets the base class do the work.
class TCountingList : public TStringList {
public:
    void Clear() override
    {
        ++Clears;
        TStringList::Clear();
    }
    int AddObject(const AnsiString& S, TObject* Object) override
    {
        ++Adds;
        LastObject = Object;
        return TStringList::AddObject(S, Object);
    }
    int Clears = 0;
    int Adds = 0;
    // A marker that is never dereferenced: being non-null, it lets a test tell that AddObject was
    // really handed a null object.
    TObject* LastObject = reinterpret_cast<TObject*>(1);
};

} // namespace

TEST(StringListTest, VirtualClearAndAddReachTheDerivedList)
{
    TCountingList Counting;
    TStrings& Strings = Counting;
    // Add is not overridden in TCountingList, so Adds can only rise if the base class routes Add
    // through the virtual AddObject.
    EXPECT_EQ(Strings.Add("x"), 0);
    EXPECT_EQ(Counting.Adds, 1);
    EXPECT_EQ(Counting.LastObject, nullptr);
    Strings.Clear();
    EXPECT_EQ(Counting.Clears, 1);
    EXPECT_EQ(Strings.Count(), 0);
}

// Registration

namespace {

struct TRegistration {
    int Calls = 0;
    AnsiString Page;
    std::vector<const TClassInfo*> Classes;
};
// The hook is a free function with no object to write to, so it leaves what it received here.
TRegistration Registered;

void RecordRegistration(const AnsiString& Page, const std::vector<const TClassInfo*>& Classes)
{
    ++Registered.Calls;
    Registered.Page = Page;
    Registered.Classes = Classes;
}

} // namespace

TEST(RegistrationTest, WithoutHookRaises)
{
    // Saved because the hook outlives this test. The check below is an EXPECT, so a mismatch still
    // reaches the line that puts it back.
    const TRegisterComponentsProc Previous = SetRegisterComponentsProc(nullptr);
    EXPECT_EQ(MessageOf<EComponentError>([] { RegisterComponents("Ryvo", {&TComponent::ClassInfo()}); }),
        "Invalid component registration");
    SetRegisterComponentsProc(Previous);
}

TEST(RegistrationTest, HookReceivesPageAndClasses)
{
    // Clears what an earlier call may have left, so that Calls counts this test alone.
    Registered = {};
    const TRegisterComponentsProc Previous = SetRegisterComponentsProc(&RecordRegistration);
    RegisterComponents("Ryvo", {&TComponent::ClassInfo(), &TPersistent::ClassInfo()});
    EXPECT_EQ(Registered.Calls, 1);
    EXPECT_EQ(Registered.Page, "Ryvo");
    EXPECT_EQ(Registered.Classes,
        (std::vector<const TClassInfo*>{&TComponent::ClassInfo(), &TPersistent::ClassInfo()}));
    // Setting a hook returns the one it replaces, so this both restores the previous hook and
    // proves that ours was installed.
    EXPECT_EQ(SetRegisterComponentsProc(Previous), &RecordRegistration);
}
