// The core's small pieces: text formatting, the exception family, closures, and the
// ownership rules of the component tree.
#include <platform/Classes.h>
#include <platform/System.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;

TEST(FormatTest, FillsTheUsualConversions)
{
    EXPECT_EQ(Format("%i", 20), "20");
    EXPECT_EQ(Format("%i", -7), "-7");
    EXPECT_EQ(Format("List index out of bounds (%d)", -1), "List index out of bounds (-1)");
    EXPECT_EQ(Format("%s and %s", "this", "that"), "this and that");
    EXPECT_EQ(Format("no conversions"), "no conversions");
    EXPECT_EQ(Format("%s", ""), "");
}

TEST(FormatTest, LongResultsAreWholeAndEmbeddedTextIsKept)
{
    const std::string Long(10000, 'x');
    EXPECT_EQ(Format("<%s>", Long.c_str()), "<" + Long + ">");
    EXPECT_EQ(Format("%s%d", Long.c_str(), 1).size(), Long.size() + 1);
}

TEST(ExceptionTest, MessagesStandAsGivenAndTheFamilyIsOne)
{
    try {
        throw EListError(Format("List index out of bounds (%d)", 3));
    } catch (const Exception& E) {
        EXPECT_EQ(E.Message(), "List index out of bounds (3)");
        EXPECT_STREQ(E.what(), "List index out of bounds (3)");
    }
    Exception E("first");
    E.SetMessage("second");
    EXPECT_STREQ(E.what(), "second");

    EXPECT_THROW(Abort(), EAbort);
    try {
        Abort();
    } catch (const Exception& Silent) {
        EXPECT_EQ(Silent.Message(), "Operation aborted");
    }
    EXPECT_EQ(EAbort("why").Message(), "why");
    static_assert(std::is_base_of_v<Exception, EComponentError> && std::is_base_of_v<Exception, EInvalidOperation>
                  && std::is_base_of_v<Exception, EStringListError> && std::is_base_of_v<std::exception, Exception>);
}

class TTarget : public TObject {
public:
    void Clicked(TObject* Sender) { Calls.push_back(Sender); }
    std::vector<TObject*> Calls;
};

TEST(ClosureTest, BoundToAnObjectAndAMethodItCallsThatObjectWithTheSenderFirst)
{
    TTarget Target;
    TObject Sender;
    TNotifyEvent Event(&Target, &TTarget::Clicked);
    ASSERT_TRUE(Event.Assigned());
    EXPECT_EQ(Event.Data(), &Target);
    Event(&Sender);
    const TNotifyEvent Copy = Event;
    Copy(nullptr);
    EXPECT_THAT(Target.Calls, ElementsAre(&Sender, nullptr));
}

TEST(ClosureTest, AnyCallableServesAndOnlySetCodeCountsAsAssigned)
{
    EXPECT_FALSE(TNotifyEvent().Assigned());
    EXPECT_FALSE(TNotifyEvent(nullptr).Assigned());
    EXPECT_FALSE(static_cast<bool>(TNotifyEvent()));

    int Count = 0;
    TClosure<int(TObject*, int)> Add = [&Count](TObject*, int N) { return Count += N; };
    ASSERT_TRUE(Add.Assigned());
    EXPECT_EQ(Add.Data(), nullptr);
    EXPECT_EQ(Add(nullptr, 2), 2);
    EXPECT_EQ(Add(nullptr, 3), 5);

    Add = nullptr;
    EXPECT_FALSE(Add.Assigned());
}

// --- Ownership ----------------------------------------------------------------------------

// Counts destructor runs by name, so a double free or a leak shows as a count other than one
// (and the asan build catches the use after free that a double free would be).
std::map<std::string, int> Destroyed;

class TCounted : public TComponent {
public:
    TCounted(TComponent* Owner, const char* Name) : TComponent(Owner) { SetName(Name); }
    ~TCounted() override { ++Destroyed[Name()]; }
};

// Owner O holds A and B in that order; B holds C.
struct TTree {
    TCounted* O = new TCounted(nullptr, "O");
    TCounted* A = new TCounted(O, "A");
    TCounted* B = new TCounted(O, "B");
    TCounted* C = new TCounted(B, "C");

    TCounted* ByName(char Name) const
    {
        switch (Name) {
        case 'O': return O;
        case 'A': return A;
        case 'B': return B;
        default: return C;
        }
    }
};

// Whether Name is still alive once the ones in Freed were freed (with their owned ones).
bool Alive(char Name, const std::string& Freed)
{
    const std::map<char, std::string> Owners{{'O', ""}, {'A', "O"}, {'B', "O"}, {'C', "BO"}};
    if (Freed.find(Name) != std::string::npos)
        return false;
    for (const char Owner : Owners.at(Name))
        if (Freed.find(Owner) != std::string::npos)
            return false;
    return true;
}

TEST(ComponentTreeTest, EveryOrderOfFreeingFreesEachComponentOnce)
{
    std::string Order = "ABCO";
    std::sort(Order.begin(), Order.end());
    do {
        Destroyed.clear();
        TTree Tree;
        std::string Freed;
        for (const char Name : Order) {
            if (Alive(Name, Freed))
                delete Tree.ByName(Name);
            Freed += Name;
            // What is left is still consistent: counts and owners agree.
            if (Alive('O', Freed)) {
                const int Expected = int(Alive('A', Freed)) + int(Alive('B', Freed));
                EXPECT_EQ(Tree.O->ComponentCount(), Expected) << Order << " after " << Freed;
            }
            if (Alive('B', Freed)) {
                EXPECT_EQ(Tree.B->ComponentCount(), int(Alive('C', Freed))) << Order << " after " << Freed;
            }
        }
        EXPECT_EQ(Destroyed, (std::map<std::string, int>{{"A", 1}, {"B", 1}, {"C", 1}, {"O", 1}})) << Order;
    } while (std::next_permutation(Order.begin(), Order.end()));
}

TEST(ComponentTreeTest, OwnedComponentsKeepInsertionOrderAndMoveBetweenOwners)
{
    Destroyed.clear();
    TTree Tree;
    ASSERT_EQ(Tree.O->ComponentCount(), 2);
    EXPECT_EQ(Tree.O->Components(0), Tree.A);
    EXPECT_EQ(Tree.O->Components(1), Tree.B);
    EXPECT_EQ(Tree.O->FindComponent("B"), Tree.B);
    EXPECT_EQ(Tree.O->FindComponent("C"), nullptr); // only its own components
    EXPECT_THROW(Tree.O->Components(2), EListError);

    // C moves from B to A: B no longer frees it, A does.
    Tree.A->InsertComponent(Tree.C);
    EXPECT_EQ(Tree.C->Owner(), Tree.A);
    EXPECT_EQ(Tree.B->ComponentCount(), 0);
    delete Tree.B;
    EXPECT_EQ(Destroyed.count("C"), 0u);
    delete Tree.A;
    EXPECT_EQ(Destroyed["C"], 1);

    // Removed from its owner, a component is its own to free.
    auto* Loose = new TCounted(Tree.O, "Loose");
    Tree.O->RemoveComponent(Loose);
    EXPECT_EQ(Loose->Owner(), nullptr);
    delete Tree.O;
    EXPECT_EQ(Destroyed.count("Loose"), 0u);
    delete Loose;
    EXPECT_EQ(Destroyed, (std::map<std::string, int>{{"A", 1}, {"B", 1}, {"C", 1}, {"Loose", 1}, {"O", 1}}));
}

} // namespace
