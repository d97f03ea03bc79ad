// Pemmick's form, built from its own description, as the user sees it. It links the program's
// Ostrabe; the PemmickAdderTest cases run a second time with a test adder put in its place,
// and RYVO_EXPECTED_LABEL then says what that adder's answer to 10 + 10 looks like.
#include "Main.h"

#include <platform/QtForms.h>

#include <gtest/gtest.h>
#include <ryvo/test/Gui.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <cstdlib>
#include <memory>

namespace {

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
        EXPECT_EQ(Form->Label1->Caption(), Text);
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

// Where the description puts things and how it dresses them, as they are on the screen.
TEST_F(PemmickFormTest, ShowsTheWindowAndItsControlsWhereTheDescriptionPutsThem)
{
    QWidget* Window = WidgetOf(Form.get());
    ASSERT_NE(Window, nullptr);
    EXPECT_TRUE(Window->isVisible());
    EXPECT_EQ(Window->windowTitle(), "Form1");
    EXPECT_EQ(Window->frameGeometry(), QRect(208, 103, 696, 480));
    // clBtnFace and an 11-pixel font in a face matched by name.
    EXPECT_EQ(Window->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));
    EXPECT_EQ(Window->font().pixelSize(), 11);
    EXPECT_TRUE(Window->font().families().contains("MS Sans Serif"));

    QLabel* Label = FindWidget<QLabel>("Label1");
    ASSERT_NE(Label, nullptr);
    EXPECT_EQ(Label->window(), Window);
    EXPECT_EQ(Label->pos(), QPoint(248, 72));
    EXPECT_TRUE(Label->isVisible());

    QAbstractButton* Button = FindWidget<QAbstractButton>("Button1");
    ASSERT_NE(Button, nullptr);
    EXPECT_EQ(Button->window(), Window);
    EXPECT_EQ(Button->geometry(), QRect(248, 152, 75, 25));
    // The only control that takes the focus, first in the chain.
    EXPECT_EQ(Button->focusPolicy(), Qt::StrongFocus);
    EXPECT_TRUE(Button->isVisible());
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

// The cases that ask the adder; they run against each adder.
class PemmickAdderTest : public PemmickFormTest {
protected:
    // What the adder linked in answers to 10 + 10: Ostrabe's sum unless the run says otherwise.
    static const char* Answer()
    {
        const char* Expected = std::getenv("RYVO_EXPECTED_LABEL");
        return Expected ? Expected : "20";
    }
};

TEST_F(PemmickAdderTest, FirstClickShowsTheAddersAnswer)
{
    Click();
    ExpectLabel(Answer());
    EXPECT_EQ(FindWidget<QLabel>("Label1"), nullptr);
}

TEST_F(PemmickAdderTest, FurtherClicksShowTheSameAnswer)
{
    for (int I = 0; I < 3; ++I) {
        Click();
        SCOPED_TRACE(I);
        ExpectLabel(Answer());
    }
}

TEST_F(PemmickAdderTest, HandlerCalledDirectlyAsksTheAdder)
{
    Form->Button1Click(Form->Button1);
    ExpectLabel(Answer());
}

} // namespace
