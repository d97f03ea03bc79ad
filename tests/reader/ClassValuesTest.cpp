// The platform's own classes read through the class tables: every value is checked against
// the type of its property, with real widgets under the offscreen platform.
#include <platform/FormReader.h>
#include <platform/Forms.h>
#include <platform/StdCtrls.h>

#include <ryvo/test/Gui.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace {

// The form the descriptions are read into. Its class table ties the names "Label1" and "Button1"
// to the members, so reading a child of that name also sets the pointer.
class TValuesForm : public TForm {
public:
    explicit TValuesForm(TComponent* Owner) : TForm(Owner) { }
    static const TClassInfo& ClassInfo()
    {
        // The table is built on the first call and shared by later ones, so the returned reference
        // stays valid.
        static const TClassInfo Info = TClassInfo::Of<TValuesForm, TForm>("TValuesForm")
            .Field("Label1", &TValuesForm::Label1)
            .Field("Button1", &TValuesForm::Button1);
        return Info;
    }
    const TClassInfo& ClassType() const override { return ClassInfo(); }

    // Both stay null unless the description contains that child. A case may look through one of
    // them only if its own Member starts with that name.
    TLabel* Label1 = nullptr;
    TButton* Button1 = nullptr;
};

class TOutOfRangeForm : public TValuesForm {
public:
    // The form is read in the constructor's body, when the base is complete and ClassType()
    // already resolves to this class. A read error therefore leaves the constructor, and the
    // language destroys the base part and frees the memory.
    explicit TOutOfRangeForm(TComponent* Owner) : TValuesForm(Owner) { ReadComponentRes(this); }
    static const TClassInfo& ClassInfo()
    {
        static const TClassInfo Info = TClassInfo::Of<TOutOfRangeForm, TValuesForm>("TOutOfRangeForm");
        return Info;
    }
    const TClassInfo& ClassType() const override { return ClassInfo(); }
};

class ClassValuesTest : public testing::Test {
protected:
    void SetUp() override { RyvoTest::InitializeApplication(); }
    // Removes what a test left behind, such as a form whose delete was skipped by an unexpected
    // exception. The loop relies on a deleted component leaving Application's list, and takes the
    // last one each time so that the index stays valid.
    void TearDown() override
    {
        while (Application->ComponentCount() > 0)
            delete Application->Components(Application->ComponentCount() - 1);
        RyvoTest::ProcessEvents();
    }
};

// The description's object F holds Label1 and Button1; Member is written into the object named first.
std::string Description(const std::string& Member)
{
    if (Member.starts_with("Label1.") || Member.starts_with("Button1."))
        return "F: TValuesForm {\n  " + Member.substr(0, Member.find('.')) + ": T"
            + (Member[0] == 'L' ? "Label" : "Button") + " {\n    " + Member.substr(Member.find('.') + 1) + "\n  }\n}";
    return "F: TValuesForm {\n  " + Member + "\n}";
}

// Comparing only the start lets a case stop partway through a long list of allowed names, as the
// Color cases do.
struct TRefusedCase {
    const char* Member;
    const char* Message; // the message starts with this
};

// The fixture already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class RefusedValueTest : public ClassValuesTest, public testing::WithParamInterface<TRefusedCase> { };

TEST_P(RefusedValueTest, NamesTheValueTheAllowedValuesAndThePlace)
{
    auto* Form = new TValuesForm(Application);
    // Only EReadError is caught. Any other exception fails the test through gtest and leaves the
    // form to TearDown.
    try {
        ReadComponent(Form, ParseForm(Description(GetParam().Member), "Values.form"), "Values.form");
        ADD_FAILURE() << "accepted: " << GetParam().Member;
    } catch (const EReadError& E) {
        EXPECT_THAT(E.Message(), testing::StartsWith(GetParam().Message));
    }
    delete Form;
}

// A number out of range is reported at the value, a wrong kind or unknown name at the start of the
// property: "Align = 6" gives column 13, "Align = alMiddle" column 5. Several numbers lie just
// past an edge. Others would look valid if cut to 32 bits: 4294967396 would become 100 and
// 4294967298 would become 2.
INSTANTIATE_TEST_SUITE_P(Platform, RefusedValueTest,
    testing::Values(
        TRefusedCase { "Width = 4294967396",
            "Values.form:2:11: F: 4294967396 is out of range for Width (-2147483648 .. 2147483647)" },
        TRefusedCase { "Left = 2147483648",
            "Values.form:2:10: F: 2147483648 is out of range for Left (-2147483648 .. 2147483647)" },
        TRefusedCase { "FormStyle = 9",
            "Values.form:2:15: F: 9 is out of range for FormStyle (fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop)" },
        TRefusedCase { "Position = -1",
            "Values.form:2:14: F: -1 is out of range for Position (poDesigned, poDefault, poDefaultPosOnly, "
            "poDefaultSizeOnly, poScreenCenter, poDesktopCenter, poMainFormCenter, poOwnerFormCenter)" },
        TRefusedCase { "Font.Height = -2147483649",
            "Values.form:2:17: F: -2147483649 is out of range for Font.Height (-2147483648 .. 2147483647)" },
        TRefusedCase { "Color = 16777216",
            "Values.form:2:11: F: 16777216 is out of range for Color (0 .. 16777215 or clScrollBar, clBackground, " },
        TRefusedCase { "Color = -1", "Values.form:2:11: F: -1 is out of range for Color (0 .. 16777215 or " },
        TRefusedCase { "Font.Charset = 256",
            "Values.form:2:18: F: 256 is out of range for Font.Charset (0 .. 255 or ANSI_CHARSET, DEFAULT_CHARSET, "
            "SYMBOL_CHARSET, OEM_CHARSET)" },
        TRefusedCase { "PixelsPerInch = 2147483648",
            "Values.form:2:19: F: 2147483648 is out of range for PixelsPerInch (-2147483648 .. 2147483647)" },
        TRefusedCase { "Label1.Font.Color = 2147483647",
            "Values.form:3:18: Label1: 2147483647 is out of range for Font.Color (0 .. 16777215 or " },
        TRefusedCase { "Label1.Top = -2147483649",
            "Values.form:3:11: Label1: -2147483649 is out of range for Top (-2147483648 .. 2147483647)" },
        TRefusedCase { "Button1.ModalResult = 4294967298",
            "Values.form:3:19: Button1: 4294967298 is out of range for ModalResult (-2147483648 .. 2147483647 or mrNone, " },
        TRefusedCase { "Button1.TabOrder = -2147483649",
            "Values.form:3:16: Button1: -2147483649 is out of range for TabOrder (-2147483648 .. 2147483647)" },
        TRefusedCase { "Button1.Align = alMiddle",
            "Values.form:3:5: Button1: property \"Align\" has no value \"alMiddle\" (alNone, alTop, alBottom, alLeft, "
            "alRight, alClient)" },
        TRefusedCase { "Button1.Align = 6",
            "Values.form:3:13: Button1: 6 is out of range for Align (alNone, alTop, alBottom, alLeft, alRight, alClient)" },
        TRefusedCase { "Label1.Anchors = [akLeft, akCentre]",
            "Values.form:3:5: Label1: property \"Anchors\" has no member \"akCentre\" (akLeft, akTop, akRight, akBottom)" },
        TRefusedCase { "Label1.Anchors = akLeft",
            "Values.form:3:5: Label1: property \"Anchors\" expects a set, not an identifier" },
        TRefusedCase { "Constraints.MinWidth = 32768",
            "Values.form:2:26: F: 32768 is out of range for Constraints.MinWidth (0 .. 32767)" },
        TRefusedCase { "Constraints.MaxHeight = -1",
            "Values.form:2:27: F: -1 is out of range for Constraints.MaxHeight (0 .. 32767)" },
        TRefusedCase { "Button1.Constraints.MaxWidth = \"wide\"",
            "Values.form:3:5: Button1: property \"Constraints.MaxWidth\" expects a number, not a text" },
        TRefusedCase { "Constraints.Min = 1", "Values.form:2:3: F: unknown property \"Constraints.Min\"" }));

// The edges of each range are taken as they stand and shown without overflow.
struct TAcceptedCase {
    // Stored fetches the value to check, which need not be the property Member sets: the MinWidth
    // case reads Width. The 64-bit result lets numbers, enum values and sets be compared in one
    // type.
    const char* Member;
    std::function<std::int64_t(TValuesForm&)> Stored;
    std::int64_t Expected;
};

class AcceptedValueTest : public ClassValuesTest, public testing::WithParamInterface<TAcceptedCase> { };

TEST_P(AcceptedValueTest, StoresTheNumberAsWrittenAndShowsTheForm)
{
    auto* Form = new TValuesForm(Application);
    ReadComponent(Form, ParseForm(Description(GetParam().Member), "Values.form"), "Values.form");
    // Checked before Show, so the result is what reading stored, whatever showing does to the form
    // afterwards. Nothing is asserted after that; getting through Show and the events with such
    // extreme sizes is the rest of the test.
    EXPECT_EQ(GetParam().Stored(*Form), GetParam().Expected);
    Form->Show();
    RyvoTest::ProcessEvents();
    delete Form;
}

// Enum values count from 0, so FormStyle 3 is the fourth name, fsStayOnTop, and Align 5 equals
// alClient, one below the refused 6. Color takes -2147483633 although it is outside 0 .. 16777215,
// because it is the value of the named clBtnFace. A set is stored as its members' bits, so []
// gives 0.
INSTANTIATE_TEST_SUITE_P(Platform, AcceptedValueTest,
    testing::Values(
        TAcceptedCase { "Width = 2147483647", [](TValuesForm& F) { return F.Width(); }, 2147483647 },
        TAcceptedCase { "Left = -2147483648", [](TValuesForm& F) { return F.Left(); }, -2147483648LL },
        TAcceptedCase { "FormStyle = 3", [](TValuesForm& F) { return F.FormStyle(); }, fsStayOnTop },
        TAcceptedCase { "Position = poScreenCenter", [](TValuesForm& F) { return F.Position(); }, poScreenCenter },
        TAcceptedCase { "Color = 16777215", [](TValuesForm& F) { return F.Color(); }, clWhite },
        TAcceptedCase { "Color = -2147483633", [](TValuesForm& F) { return F.Color(); }, clBtnFace },
        TAcceptedCase { "Font.Charset = 255", [](TValuesForm& F) { return F.Font().Charset; }, OEM_CHARSET },
        TAcceptedCase { "Label1.Font.Height = -2147483648", [](TValuesForm& F) { return F.Label1->Font().Height; },
            -2147483648LL },
        TAcceptedCase { "Label1.Font.Height = 2147483647", [](TValuesForm& F) { return F.Label1->Font().Height; },
            2147483647 },
        TAcceptedCase { "Label1.Left = 2147483647", [](TValuesForm& F) { return F.Label1->Left(); }, 2147483647 },
        TAcceptedCase { "Button1.Width = 2147483647", [](TValuesForm& F) { return F.Button1->Width(); }, 2147483647 },
        TAcceptedCase { "Button1.Align = alClient", [](TValuesForm& F) { return F.Button1->Align(); }, alClient },
        TAcceptedCase { "Button1.Align = 5", [](TValuesForm& F) { return F.Button1->Align(); }, alClient },
        TAcceptedCase { "Label1.Anchors = [akRight, akBottom]", [](TValuesForm& F) { return F.Label1->Anchors(); },
            akRight | akBottom },
        TAcceptedCase { "Label1.Anchors = []", [](TValuesForm& F) { return F.Label1->Anchors(); }, 0 },
        TAcceptedCase { "Constraints.MaxWidth = 32767", [](TValuesForm& F) { return F.Constraints().MaxWidth; }, 32767 },
        TAcceptedCase { "Constraints.MinHeight = 0", [](TValuesForm& F) { return F.Constraints().MinHeight; }, 0 },
        // The limit holds the stored size as soon as it is read.
        TAcceptedCase { "Constraints.MinWidth = 500", [](TValuesForm& F) { return F.Width(); }, 500 },
        TAcceptedCase { "Button1.Constraints.MinHeight = 10", [](TValuesForm& F) { return F.Button1->Height(); }, 10 }));

// Without the layout properties a control is where and as large as stored, and stays so.
TEST_F(ClassValuesTest, LayoutDefaultsLeaveTheStoredBounds)
{
    auto* Form = new TValuesForm(Application);
    // Only Left is given, so the values checked below are defaults. Label1 is not in this
    // description and stays null.
    ReadComponent(Form, ParseForm(Description("Button1.Left = 7"), "Values.form"), "Values.form");
    EXPECT_EQ(Form->Button1->Align(), alNone);
    EXPECT_EQ(Form->Button1->Anchors(), akLeft | akTop);
    EXPECT_EQ(Form->Constraints(), TSizeConstraints());
    delete Form;
}

// A value out of range is a read error like any other: the form is not created.
TEST_F(ClassValuesTest, AFormWithAValueOutOfRangeIsNotCreated)
{
    TOutOfRangeForm* Form = nullptr;
    try {
        // CreateForm runs the constructor that reads the form, so the error passes through it to
        // this test.
        Application->CreateForm(&Form);
        ADD_FAILURE() << "created";
    } catch (const EReadError& E) {
        EXPECT_EQ(E.Message(),
            "OutOfRange.form:4:13: OutOfRange: 4294967396 is out of range for Width (-2147483648 .. 2147483647)");
    }
    // The failed form must leave no trace: the caller's pointer is untouched, Application owns
    // nothing, and the form has not become the main form.
    EXPECT_EQ(Form, nullptr);
    EXPECT_EQ(Application->ComponentCount(), 0);
    EXPECT_EQ(Application->MainForm(), nullptr);
}

} // namespace
