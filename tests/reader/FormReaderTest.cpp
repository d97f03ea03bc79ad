/*
 * Feeds form descriptions to the reader and checks the resulting objects, error texts and order of
 * calls. Text goes through ParseForm, and ReadComponent applies the result to a root that the test
 * has built; ReadComponentRes instead finds an embedded description by the root's class. The
 * sample classes publish properties, fields, events and methods through ClassInfo tables, which
 * the descriptions address by name. Some setters, Loaded and the TSampleItem destructor append to
 * the shared Log, so fixtures whose tests compare it must clear it first.
 */
#include <platform/FormReader.h>
#include <platform/Resources.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Compared as a whole, so an extra, missing or reordered entry fails a test. It outlives each
// test: objects destroyed at the end of one leave their "destroy" entries behind.
std::vector<std::string> Log;

// The ordinals matter: the number cases write Kind = 1 and expect skLarge, and 2 must lie outside
// the enum.
enum TSampleKind { skSmall, skLarge };

class TSampleItem : public TComponent {
public:
    using TComponent::TComponent;
    ~TSampleItem() override { Log.push_back("destroy " + Name()); }

    static const TClassInfo& ClassInfo()
    {
        // Built once, on the first call. Shade joins a range with identifiers outside it: -5
        // passes because shSystem has that number, while -6 is refused. Fails and ReadOnly borrow
        // GetCount as their getter, since only their writing side is tested; the null setter makes
        // ReadOnly read-only.
        static const TClassInfo Info = TClassInfo::Of<TSampleItem, TComponent>("TSampleItem")
            .Property("Caption", &TSampleItem::GetCaption, &TSampleItem::SetCaption)
            .Property("Count", &TSampleItem::GetCount, &TSampleItem::SetCount)
            .SetProperty("Style", &TSampleItem::GetStyle, &TSampleItem::SetStyle, { "ssBold", "ssItalic" })
            .Property("Kind", &TSampleItem::GetKind, &TSampleItem::SetKind, { { "skSmall", skSmall }, { "skLarge", skLarge } })
            .Property("Flag", &TSampleItem::GetFlag, &TSampleItem::SetFlag)
            .Property("Level", &TSampleItem::GetLevel, &TSampleItem::SetLevel)
            .Property("Shade", &TSampleItem::GetShade, &TSampleItem::SetShade, { { "shDark", 0x10 }, { "shSystem", -5 } },
                TOrdinalRange { 0, 255 })
            .Property("Fails", &TSampleItem::GetCount, &TSampleItem::SetFails)
            .Property("ReadOnly", &TSampleItem::GetCount, nullptr)
            .Event("OnPing", &TSampleItem::OnPing);
        return Info;
    }
    // Virtual, so a root handled as a plain TComponent still yields the table of its real class.
    const TClassInfo& ClassType() const override { return ClassInfo(); }

    AnsiString GetCaption() const { return FCaption; }
    // The entry carries the object's name, so the expected "Sample1.Caption" also proves that the
    // name was set before the properties were written.
    void SetCaption(AnsiString V) { Log.push_back(Name() + ".Caption"); FCaption = std::move(V); }
    int GetCount() const { return FCount; }
    void SetCount(int V) { Log.push_back(Name() + ".Count"); FCount = V; }
    // Throws something other than EReadError, so a test can tell a setter's own failure from an
    // error of the reader.
    void SetFails(int) { throw EInvalidOperation("refused by the writer"); }
    std::vector<AnsiString> GetStyle() const { return FStyle; }
    // Style, Kind and Flag are stored without a log entry; setting them leaves no trace in the
    // expected sequences.
    void SetStyle(std::vector<AnsiString> V) { FStyle = std::move(V); }
    TSampleKind GetKind() const { return FKind; }
    void SetKind(TSampleKind V) { FKind = V; }
    bool GetFlag() const { return FFlag; }
    void SetFlag(bool V) { FFlag = V; }
    std::uint8_t GetLevel() const { return FLevel; }
    // The narrow parameter is why the range check must come before this call: 256 would arrive as
    // 0 and -1 as 255, both looking valid.
    void SetLevel(std::uint8_t V) { Log.push_back(Name() + ".Level"); FLevel = V; }
    int GetShade() const { return FShade; }
    // Takes a full int, so the limit of 0 to 255 comes from the table alone and not from the type.
    void SetShade(int V) { Log.push_back(Name() + ".Shade"); FShade = V; }

    // Keeps the parent apart from the owner. Item2, for example, is owned by the root but has
    // Item1 as its parent.
    void SetParentComponent(TComponent* Parent) override { ParentComponent = Parent; }
    void Loaded() override
    {
        TComponent::Loaded();
        Log.push_back("loaded " + Name());
    }

    TNotifyEvent OnPing;
    TComponent* ParentComponent = nullptr;
    AnsiString FCaption;
    // The zero defaults double as the expected result of refused numbers, so changing one breaks
    // those cases.
    int FCount = 0;
    std::vector<AnsiString> FStyle;
    TSampleKind FKind = skSmall;
    bool FFlag = false;
    std::uint8_t FLevel = 0;
    int FShade = 0;
};

// Registers no property of its own; the Left and Top written in descriptions are read back through
// DesignInfo(). It also serves as the wrong class for the Item1 field.
class TSampleTimer : public TComponent {
public:
    using TComponent::TComponent;
    static const TClassInfo& ClassInfo()
    {
        static const TClassInfo Info = TClassInfo::Of<TSampleTimer, TComponent>("TSampleTimer");
        return Info;
    }
    const TClassInfo& ClassType() const override { return ClassInfo(); }
};

// Inherits the item's properties, so the root can take Caption or Count itself, and adds the
// fields and methods that nested objects and events are matched against.
class TSampleRoot : public TSampleItem {
public:
    explicit TSampleRoot(TComponent* Owner)
        : TSampleItem(Owner)
    {
    }
    static const TClassInfo& ClassInfo()
    {
        // A field's declared type limits what may be put in it: a TSampleTimer is refused for
        // Item1. Mismatch is published although its int parameter does not suit OnPing, so that
        // binding it fails on the signature and not on the name.
        static const TClassInfo Info = TClassInfo::Of<TSampleRoot, TSampleItem>("TSampleRoot")
            .Field("Item1", &TSampleRoot::Item1)
            .Field("Item2", &TSampleRoot::Item2)
            .Field("Timer1", &TSampleRoot::Timer1)
            .Field("Other", &TSampleRoot::Other)
            .Method("Item1Ping", &TSampleRoot::Item1Ping)
            .Method("Mismatch", &TSampleRoot::Mismatch);
        return Info;
    }
    const TClassInfo& ClassType() const override { return ClassInfo(); }

    void Item1Ping(TObject* Sender) { Pinged = Sender; }
    void Mismatch(int) { }

    // These pointers do not own their objects. The reader fills them in, and the children are
    // destroyed through their owner, the root.
    TSampleItem* Item1 = nullptr;
    TSampleItem* Item2 = nullptr;
    TSampleTimer* Timer1 = nullptr;
    TSampleTimer* Other = nullptr;
    TObject* Pinged = nullptr;
};

class FormReaderTest : public testing::Test {
protected:
    void SetUp() override { Log.clear(); }
};

TEST_F(FormReaderTest, BuildsTheTreeFromAnEmbeddedDescription)
{
    TSampleRoot Root(nullptr);
    ReadComponentRes(&Root);

    EXPECT_EQ(Root.Name(), "Sample1");
    EXPECT_EQ(Root.FCaption, "Sample \"one\"");
    EXPECT_EQ(Root.FCount, -11);
    // Fatal assertions, because the checks below dereference these pointers.
    ASSERT_NE(Root.Item1, nullptr);
    ASSERT_NE(Root.Item2, nullptr);
    ASSERT_NE(Root.Timer1, nullptr);
    // Other is published, but the description holds no object of that name, so the field stays
    // null.
    EXPECT_EQ(Root.Other, nullptr);

    // Every created object is owned by the root and nested in the object it stands in.
    EXPECT_EQ(Root.ComponentCount(), 3);
    EXPECT_EQ(Root.Item1->Owner(), &Root);
    EXPECT_EQ(Root.Item2->Owner(), &Root);
    EXPECT_EQ(Root.Item1->ParentComponent, &Root);
    EXPECT_EQ(Root.Item2->ParentComponent, Root.Item1);

    EXPECT_EQ(Root.Item1->FCount, 7);
    EXPECT_EQ(Root.Item1->FStyle, (std::vector<AnsiString> { "ssBold", "ssItalic" }));
    EXPECT_EQ(Root.Item1->FKind, skLarge);
    EXPECT_TRUE(Root.Item1->FFlag);
    EXPECT_EQ(Root.Item2->FCaption, "inner");

    // The event is bound to the root's published method.
    ASSERT_TRUE(Root.Item1->OnPing.Assigned());
    // The event belongs to Item1, but the method is called on the root, which declares it.
    EXPECT_EQ(Root.Item1->OnPing.Data(), &Root);
    Root.Item1->OnPing(Root.Item1);
    EXPECT_EQ(Root.Pinged, Root.Item1);

    // A non-visual component keeps its designer position.
    EXPECT_EQ(Root.Timer1->DesignInfo().Left, 120);
    EXPECT_EQ(Root.Timer1->DesignInfo().Top, 48);

    // Writers run in stream order; children are told they are loaded before the root.
    EXPECT_EQ(Log, (std::vector<std::string> { "Sample1.Caption", "Sample1.Count", "Item1.Count", "Item2.Caption",
                       "loaded Item1", "loaded Item2", "loaded Sample1" }));
    EXPECT_FALSE(Root.Loading());
}

TEST_F(FormReaderTest, MissingDescriptionNamesTheClass)
{
    // No description is embedded for this class, although TSampleRoot, which derives from it, has
    // one.
    TSampleItem Item(nullptr);
    try {
        ReadComponentRes(&Item);
        FAIL() << "no exception";
    } catch (const EReadError& E) {
        EXPECT_EQ(E.Message(), "no form description for class TSampleItem");
    }
}

struct TMalformedCase {
    const char* Text;
    const char* Message;
};

class MalformedTest : public testing::TestWithParam<TMalformedCase> { };

TEST_P(MalformedTest, RaisesWithResourceLineAndColumn)
{
    TSampleRoot Root(nullptr);
    try {
        // ParseForm runs first, as an argument, so a syntax error is raised before the root is
        // touched. Both calls get the resource name because either can raise an error that begins
        // with it.
        ReadComponent(&Root, ParseForm(GetParam().Text, "Test.form"), "Test.form");
        FAIL() << "no exception for: " << GetParam().Text;
    } catch (const EReadError& E) {
        EXPECT_EQ(E.Message(), GetParam().Message);
    }
}

// Lines and columns count from 1, and end of input lies just past the last character: "S:
// TSampleRoot" has 14, hence 1:15. A stray character is reported where it stands, so the "a" of
// 12ab is at 2:13, but a number too large to parse is reported at its start, 2:11.
INSTANTIATE_TEST_SUITE_P(Syntax, MalformedTest,
    testing::Values(TMalformedCase { "", "Test.form:1:1: expected an object name, found end of input" },
        TMalformedCase { "S: TSampleRoot", "Test.form:1:15: expected \"{\", found end of input" },
        TMalformedCase { "S TSampleRoot {}", "Test.form:1:3: expected \":\" after the object name, found \"T\"" },
        TMalformedCase { "S: TSampleRoot {\n  Count = 1\n", "Test.form:3:1: missing \"}\" for object S opened at line 1" },
        TMalformedCase { "S: TSampleRoot {\n  Caption = \"abc\n}", "Test.form:2:13: unterminated text" },
        TMalformedCase { "S: TSampleRoot {\n  Caption = \"a\\q\"\n}", "Test.form:2:16: unknown escape \"q\"" },
        TMalformedCase { "S: TSampleRoot {\n  Count = 99999999999999999999\n}", "Test.form:2:11: number out of range" },
        TMalformedCase { "S: TSampleRoot {\n  Count = 12ab\n}", "Test.form:2:13: unexpected \"a\" in a number" },
        TMalformedCase { "S: TSampleRoot {\n  Count = -\n}", "Test.form:2:12: expected digits after \"-\"" },
        TMalformedCase { "S: TSampleRoot {\n  Count = }", "Test.form:2:11: expected a value, found \"}\"" },
        TMalformedCase { "S: TSampleRoot {\n  Style = [a b]\n}", "Test.form:2:14: expected \",\" or \"]\" in a set, found \"b\"" },
        TMalformedCase { "S: TSampleRoot {\n  Count 1\n}", "Test.form:2:9: expected \"=\" or \":\" after Count, found \"1\"" },
        TMalformedCase { "S: TSampleRoot {}\nx", "Test.form:2:1: unexpected text after the root object" },
        TMalformedCase { "S: TSampleRoot {\n  \x01 }", "Test.form:2:3: expected a property or object name, found byte 0x01" }));

// These texts are well formed and fail only against the class tables. The position is that of the
// member's name, not its value, and the text after it names the object concerned. For a duplicate,
// the second object is reported.
INSTANTIATE_TEST_SUITE_P(Meaning, MalformedTest,
    testing::Values(TMalformedCase { "S: TOther {}", "Test.form:1:1: the description is of class TOther, not TSampleRoot" },
        TMalformedCase { "S: TSampleRoot {\n    Captoin = \"x\"\n}", "Test.form:2:5: S: unknown property \"Captoin\"" },
        TMalformedCase { "S: TSampleRoot {\n  Count = \"x\"\n}", "Test.form:2:3: S: property \"Count\" expects a number, not a text" },
        TMalformedCase { "S: TSampleRoot {\n  Kind = skHuge\n}", "Test.form:2:3: S: property \"Kind\" has no value \"skHuge\" (skSmall, skLarge)" },
        TMalformedCase { "S: TSampleRoot {\n  Flag = 1\n}", "Test.form:2:3: S: property \"Flag\" expects true or false, not a number" },
        TMalformedCase { "S: TSampleRoot {\n  Style = [ssHuge]\n}", "Test.form:2:3: S: property \"Style\" has no member \"ssHuge\" (ssBold, ssItalic)" },
        TMalformedCase { "S: TSampleRoot {\n  ReadOnly = 1\n}", "Test.form:2:3: S: property \"ReadOnly\" is read-only" },
        TMalformedCase { "S: TSampleRoot {\n  OnPing = Nothing\n}", "Test.form:2:3: S: no published method \"Nothing\" in TSampleRoot for event \"OnPing\"" },
        TMalformedCase { "S: TSampleRoot {\n  OnPing = Mismatch\n}", "Test.form:2:3: S: method \"Mismatch\" does not fit event \"OnPing\"" },
        TMalformedCase { "S: TSampleRoot {\n  OnPing = \"Item1Ping\"\n}", "Test.form:2:3: S: event \"OnPing\" expects the name of a method" },
        TMalformedCase { "S: TSampleRoot {\n  Stray: TSampleItem {}\n}", "Test.form:2:3: Stray: no published field \"Stray\" in TSampleRoot" },
        TMalformedCase { "S: TSampleRoot {\n  Item1: TNowhere {}\n}", "Test.form:2:3: Item1: unknown class TNowhere" },
        TMalformedCase { "S: TSampleRoot {\n  Item1: TSampleTimer {}\n}", "Test.form:2:3: Item1: class TSampleTimer does not fit field \"Item1\" of class TSampleItem" },
        TMalformedCase { "S: TSampleRoot {\n  Item1: TSampleItem {}\n  Item1: TSampleItem {}\n}", "Test.form:3:3: Item1: a second object of the same name" },
        TMalformedCase { "S: TSampleRoot {\n  Item1: TSampleItem {\n    Captoin = \"x\" }\n}", "Test.form:3:5: Item1: unknown property \"Captoin\"" }));

// Every number is checked against what its property takes before the writer runs: the
// range of its type, narrowed where the table says so, and the numbers of its identifiers.
struct TNumberCase {
    const char* Member;  // one line inside the root; a child's position when it opens with "Timer1"
    const char* Message; // null: accepted
    // Selects the member that the test reads back.
    const char* Property;
    // For a refused value this is what the member held before, 0 or skSmall.
    std::int64_t Stored;
};

class NumberTest : public testing::TestWithParam<TNumberCase> {
protected:
    void SetUp() override { Log.clear(); }
};

TEST_P(NumberTest, TakesWhatTheTypeHoldsAndRefusesTheRestAtTheValue)
{
    const TNumberCase& Case = GetParam();
    const std::string Text = std::string("S: TSampleRoot {\n  ") + Case.Member + "\n}";
    TSampleRoot Root(nullptr);
    try {
        ReadComponent(&Root, ParseForm(Text, "Test.form"), "Test.form");
        EXPECT_EQ(Case.Message, nullptr) << "accepted: " << Case.Member;
    } catch (const EReadError& E) {
        // Must be fatal: the next line needs a message to compare with.
        ASSERT_NE(Case.Message, nullptr) << E.Message();
        EXPECT_EQ(E.Message(), Case.Message);
        // Refused before the writer: nothing of the value is stored.
        EXPECT_EQ(Log, std::vector<std::string> {});
    }
    const std::string Property = Case.Property;
    // Top's case ends in an exception, which may leave Timer1 null; that counts as 0.
    const std::int64_t Stored = Property == "Left" ? Root.Timer1->DesignInfo().Left
        : Property == "Top"                        ? (Root.Timer1 ? Root.Timer1->DesignInfo().Top : 0)
        : Property == "Count"                      ? Root.FCount
        : Property == "Level"                      ? Root.FLevel
        : Property == "Kind"                       ? Root.FKind
                                                   : Root.FShade;
    EXPECT_EQ(Stored, Case.Stored);
}

// The cases sit on both sides of each limit. 4294967396 is 2^32 + 100, which would turn into a
// harmless-looking 100 if it were cut to 32 bits before the check.
INSTANTIATE_TEST_SUITE_P(Ranges, NumberTest,
    testing::Values(TNumberCase { "Count = 2147483647", nullptr, "Count", 2147483647 },
        TNumberCase { "Count = -2147483648", nullptr, "Count", -2147483648LL },
        TNumberCase { "Count = 2147483648", "Test.form:2:11: S: 2147483648 is out of range for Count (-2147483648 .. 2147483647)", "Count", 0 },
        TNumberCase { "Count = 4294967396", "Test.form:2:11: S: 4294967396 is out of range for Count (-2147483648 .. 2147483647)", "Count", 0 },
        TNumberCase { "Count =   -2147483649", "Test.form:2:13: S: -2147483649 is out of range for Count (-2147483648 .. 2147483647)", "Count", 0 },
        TNumberCase { "Level = 255", nullptr, "Level", 255 },
        TNumberCase { "Level = 256", "Test.form:2:11: S: 256 is out of range for Level (0 .. 255)", "Level", 0 },
        TNumberCase { "Level = -1", "Test.form:2:11: S: -1 is out of range for Level (0 .. 255)", "Level", 0 },
        TNumberCase { "Kind = 1", nullptr, "Kind", skLarge },
        TNumberCase { "Kind = 2", "Test.form:2:10: S: 2 is out of range for Kind (skSmall, skLarge)", "Kind", skSmall },
        TNumberCase { "Kind = -1", "Test.form:2:10: S: -1 is out of range for Kind (skSmall, skLarge)", "Kind", skSmall },
        TNumberCase { "Shade = 255", nullptr, "Shade", 255 },
        TNumberCase { "Shade = shSystem", nullptr, "Shade", -5 },
        TNumberCase { "Shade = -5", nullptr, "Shade", -5 },
        TNumberCase { "Shade = 256", "Test.form:2:11: S: 256 is out of range for Shade (0 .. 255 or shDark, shSystem)", "Shade", 0 },
        TNumberCase { "Shade = -6", "Test.form:2:11: S: -6 is out of range for Shade (0 .. 255 or shDark, shSystem)", "Shade", 0 },
        TNumberCase { "Timer1: TSampleTimer { Left = -2147483648 }", nullptr, "Left", -2147483648LL },
        TNumberCase { "Timer1: TSampleTimer {\n    Top = 2147483648 }", "Test.form:3:11: Timer1: 2147483648 is out of range for Top (-2147483648 .. 2147483647)", "Top", 0 }));

TEST_F(FormReaderTest, WriterErrorsPassThroughUnchangedAndLeaveNothingBehind)
{
    // On the heap, so that the test chooses when the root dies and can read the log afterwards.
    auto* Root = new TSampleRoot(nullptr);
    const char* Text = "S: TSampleRoot {\n Item1: TSampleItem { Fails = 1 }\n}";
    EXPECT_THROW(
        {
            try {
                ReadComponent(Root, ParseForm(Text, "T.form"), "T.form");
            } catch (const EInvalidOperation& E) {
                EXPECT_EQ(E.Message(), "refused by the writer");
                // Rethrown so that EXPECT_THROW still sees the exception after its message has
                // been checked.
                throw;
            }
        },
        EInvalidOperation);
    EXPECT_EQ(Root->ComponentCount(), 1); // the half-read child is owned and goes with the root
    Log.clear();
    delete Root;
    // The root comes first because its destructor body logs before the base class destroys the
    // owned children.
    EXPECT_EQ(Log, (std::vector<std::string> { "destroy S", "destroy Item1" }));
}

TEST_F(FormReaderTest, DeepNestingIsRefusedNotOverflowed)
{
    std::string Text;
    // Each round opens one more object inside the last and none is closed. Unbounded recursion
    // would end the whole test process instead of raising an error.
    for (int I = 0; I < 10000; ++I)
        Text += "A: T {";
    EXPECT_THROW(ParseForm(Text, "Deep.form"), EReadError);
}

} // namespace
