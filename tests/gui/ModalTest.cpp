#include "GuiTest.h"

#include <QPushButton>

namespace {

using ModalTest = GuiTest;

TEST_F(ModalTest, RefusesAVisibleForm)
{
    auto* Form = new TPlainForm(Application);
    ASSERT_TRUE(Form->Visible());
    EXPECT_EQ(InvalidOperationOf([&] { Form->ShowModal(); }), "Cannot make a visible window modal");
    EXPECT_TRUE(WidgetOf(Form)->isVisible());
    EXPECT_EQ(WidgetOf(Form)->windowModality(), Qt::NonModal);
}

struct TModalCase {
    const char* Name;
    void (*End)(THiddenForm* Form);
    TModalResult Result;
};

class ModalResultTest : public GuiTest, public testing::WithParamInterface<TModalCase> { };

TEST_P(ModalResultTest, ReturnsOnceTheFormCloses)
{
    auto* Form = new THiddenForm(Application);
    bool WasModal = false;
    Later([&] {
        WasModal = QApplication::activeModalWidget() == WidgetOf(Form) && Form->Modal()
            && WidgetOf(Form)->isVisible() && WidgetOf(Form)->windowModality() == Qt::ApplicationModal;
        GetParam().End(Form);
    });
    EXPECT_EQ(Form->ShowModal(), GetParam().Result);
    EXPECT_TRUE(WasModal);
    EXPECT_FALSE(Form->Modal());
    EXPECT_FALSE(Form->Visible());
    EXPECT_FALSE(WidgetOf(Form)->isVisible());
    EXPECT_EQ(WidgetOf(Form)->windowModality(), Qt::NonModal);
    EXPECT_EQ(Form->ModalResult(), GetParam().Result);
}

INSTANTIATE_TEST_SUITE_P(Ends, ModalResultTest,
    testing::Values(TModalCase{"Close", [](THiddenForm* F) { F->Close(); }, mrCancel},
        TModalCase{"WindowClose", [](THiddenForm* F) { WidgetOf(F)->close(); }, mrCancel},
        TModalCase{"ButtonWithModalResult",
            [](THiddenForm* F) { static_cast<QPushButton*>(WidgetOf(F->OkButton))->click(); }, mrOk},
        TModalCase{"ModalResultSet", [](THiddenForm* F) { F->SetModalResult(mrYes); }, mrYes},
        TModalCase{"Hide", [](THiddenForm* F) { F->Hide(); }, mrCancel},
        TModalCase{"Terminate", [](THiddenForm*) { Application->Terminate(); }, mrCancel}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(ModalTest, OnCloseCanKeepAModalFormOpen)
{
    auto* Form = new THiddenForm(Application);
    int Asked = 0;
    Form->OnClose = [&](TObject*, TCloseAction& Action) {
        if (++Asked == 1)
            Action = caNone;
    };
    bool StillModal = false;
    Later([&] {
        Form->Close();
        Later([&] {
            StillModal = Form->Modal() && WidgetOf(Form)->isVisible() && Form->ModalResult() == mrNone;
            Form->Close();
        });
    });
    EXPECT_EQ(Form->ShowModal(), mrCancel);
    EXPECT_EQ(Asked, 2);
    EXPECT_TRUE(StillModal);
}

TEST_F(ModalTest, FreeOnCloseFreesOnceShowModalHasReturned)
{
    bool Destroyed = false;
    auto* Form = new THiddenForm(Application);
    Form->Destroyed = &Destroyed;
    Form->OnClose = [](TObject*, TCloseAction& Action) { Action = caFree; };
    Later([&] { Form->Close(); });
    EXPECT_EQ(Form->ShowModal(), mrCancel);
    EXPECT_FALSE(Destroyed);
    RyvoTest::ProcessEvents();
    EXPECT_TRUE(Destroyed);
}

TEST_F(ModalTest, AFormFreedWhileModalEndsShowModal)
{
    bool Destroyed = false;
    auto* Form = new THiddenForm(Application);
    Form->Destroyed = &Destroyed;
    Later([&] { delete Form; });
    EXPECT_EQ(Form->ShowModal(), mrCancel);
    EXPECT_TRUE(Destroyed);
}

TEST_F(ModalTest, CanShowModalAgain)
{
    auto* Form = new THiddenForm(nullptr); // as a library's dialog is: no owner
    for (TModalResult Expected : {mrOk, mrCancel}) {
        Later([&] { Form->SetModalResult(Expected); });
        EXPECT_EQ(Form->ShowModal(), Expected);
    }
    delete Form;
}

} // namespace
