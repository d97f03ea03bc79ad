// Pemmick's form, built from its own description and linked against one adder library:
// the program's Ostrabe, or a test adder. RYVO_EXPECTED_LABEL is what that adder's answer
// to 10 + 10 looks like in the label.
#include "Main.h"

#include <gtest/gtest.h>
#include <ryvo/test/Gui.h>
#include <ryvo/test/Values.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <memory>

namespace {

using RyvoTest::PublishedText;

template <class W>
W* FindWidget(const QString& Text)
{
    for (QWidget* Widget : QApplication::allWidgets())
        if (auto* W_ = qobject_cast<W*>(Widget); W_ && W_->text() == Text)
            return W_;
    return nullptr;
}

class PemmickFormTest : public testing::Test {
protected:
    void SetUp() override
    {
        RyvoTest::InitializeApplication();
        Form.reset(new TForm1(Application));
    }

    void Click()
    {
        QAbstractButton* Button = FindWidget<QAbstractButton>("Button1");
        ASSERT_NE(Button, nullptr) << "no button captioned Button1 on screen";
        QTest::mouseClick(Button, Qt::LeftButton);
    }

    // What the label says, both in the component and on its native widget.
    void ExpectLabel(const char* Text)
    {
        EXPECT_EQ(PublishedText(Form->Label1, "Caption"), Text);
        EXPECT_NE(FindWidget<QLabel>(Text), nullptr) << "no label showing " << Text;
    }

    std::unique_ptr<TForm1> Form;
};

TEST_F(PemmickFormTest, PublishesButtonThenLabelAndTheClickHandler)
{
    const TClassInfo& Info = TForm1::ClassInfo();
    ASSERT_EQ(Info.Fields().size(), 2u);
    EXPECT_EQ(Info.Fields()[0].Name, "Button1");
    EXPECT_EQ(Info.Fields()[1].Name, "Label1");
    ASSERT_EQ(Info.Methods().size(), 1u);
    EXPECT_EQ(Info.Methods()[0].Name, "Button1Click");
    EXPECT_TRUE(Info.InheritsFrom(TForm::ClassInfo()));
}

TEST_F(PemmickFormTest, DescriptionCreatesBothControlsOwnedByTheForm)
{
    ASSERT_NE(Form->Label1, nullptr);
    ASSERT_NE(Form->Button1, nullptr);
    EXPECT_EQ(Form->Label1->Owner(), Form.get());
    EXPECT_EQ(Form->Button1->Owner(), Form.get());
    EXPECT_EQ(Form->Label1->Name(), "Label1");
    EXPECT_EQ(Form->Button1->Name(), "Button1");
    EXPECT_EQ(Form->Name(), "Form1");
    // Stream order: the label was read first.
    ASSERT_EQ(Form->ComponentCount(), 2);
    EXPECT_EQ(Form->Components(0), Form->Label1);
    EXPECT_EQ(Form->Components(1), Form->Button1);
}

struct StoredValue {
    const char* Object; // "" for the form itself
    const char* Property;
    const char* Value;
};

void PrintTo(const StoredValue& Case, std::ostream* Out)
{
    *Out << (*Case.Object ? Case.Object : "Form1") << "." << Case.Property << " = " << Case.Value;
}

class PemmickStoredValueTest : public PemmickFormTest, public testing::WithParamInterface<StoredValue> { };

TEST_P(PemmickStoredValueTest, ReadsBackAsStored)
{
    const StoredValue& Case = GetParam();
    TObject* Object = Form.get();
    if (*Case.Object)
        Object = Form->FindComponent(Case.Object);
    ASSERT_NE(Object, nullptr);
    EXPECT_EQ(PublishedText(Object, Case.Property), Case.Value);
}

INSTANTIATE_TEST_SUITE_P(Form, PemmickStoredValueTest, testing::Values(
    StoredValue{"", "Left", "208"},
    StoredValue{"", "Top", "103"},
    StoredValue{"", "Width", "696"},
    StoredValue{"", "Height", "480"},
    StoredValue{"", "Caption", "Form1"},
    StoredValue{"", "Visible", "true"},
    StoredValue{"Label1", "Left", "248"},
    StoredValue{"Label1", "Top", "72"},
    StoredValue{"Label1", "Caption", "Label1"},
    StoredValue{"Button1", "Left", "248"},
    StoredValue{"Button1", "Top", "152"},
    StoredValue{"Button1", "Width", "75"},
    StoredValue{"Button1", "Height", "25"},
    StoredValue{"Button1", "Caption", "Button1"},
    StoredValue{"Button1", "TabOrder", "0"}),
    [](const testing::TestParamInfo<StoredValue>& Info) {
        return std::string(*Info.param.Object ? Info.param.Object : "Form1") + "_" + Info.param.Property;
    });

TEST_F(PemmickFormTest, StoresTheStandardAppearance)
{
    for (const auto& [Name, Value] : RyvoTest::StoredAppearance())
        EXPECT_EQ(PublishedText(Form.get(), Name), Value) << Name;
}

TEST_F(PemmickFormTest, ShowsItselfWhileBeingCreated)
{
    QLabel* Label = FindWidget<QLabel>("Label1");
    ASSERT_NE(Label, nullptr);
    EXPECT_TRUE(Label->window()->isVisible());
    EXPECT_EQ(Label->window()->windowTitle(), "Form1");
}

TEST_F(PemmickFormTest, ButtonIsWiredToTheHandler)
{
    const TEventInfo* OnClick = Form->Button1->ClassType().FindEvent("OnClick");
    ASSERT_NE(OnClick, nullptr);
    EXPECT_TRUE(OnClick->Assigned(Form->Button1));
}

TEST_F(PemmickFormTest, LabelReadsLabel1BeforeAnyClick)
{
    ExpectLabel("Label1");
}

TEST_F(PemmickFormTest, FirstClickShowsTheAddersAnswer)
{
    Click();
    ExpectLabel(RYVO_EXPECTED_LABEL);
    EXPECT_EQ(FindWidget<QLabel>("Label1"), nullptr);
}

TEST_F(PemmickFormTest, FurtherClicksShowTheSameAnswer)
{
    for (int I = 0; I < 3; ++I) {
        Click();
        SCOPED_TRACE(I);
        ExpectLabel(RYVO_EXPECTED_LABEL);
    }
}

TEST_F(PemmickFormTest, HandlerCalledDirectlyAsksTheAdder)
{
    Form->Button1Click(Form->Button1);
    ExpectLabel(RYVO_EXPECTED_LABEL);
}

} // namespace
