// Each kind of box through the real Qt presenter: found as the active modal widget, read as a
// user would read it, and answered with its OK button.
#include "GuiTest.h"

#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace {

using RyvoTest::TBoxView;

// One box to open and what it should show. Call blocks until the box is answered. Details is
// dereferenced by the test, so a box without details has an empty string there, not null.
struct TBoxCase {
    const char* Name;
    void (*Call)();
    const char* Text;
    TBoxView::TIcon Icon;
    const char* Details;
};

class QtBoxTest : public GuiTest, public testing::WithParamInterface<TBoxCase> {
protected:
    void SetUp() override
    {
        // The base set-up comes first because it initialises Application, which the title below
        // needs. The base TearDown clears that title again.
        GuiTest::SetUp();
        SetDialogPresenter(nullptr); // the platform's own presenter, not the recorder
        Application->SetTitle("Box test");
    }
};

TEST_P(QtBoxTest, ShowsCaptionTextIconAndOneOkButton)
{
    const TBoxCase& Case = GetParam();
    bool Inspected = false;
    // The inspection has to be registered before Case.Call(), which does not return while the box
    // is open.
    RyvoTest::ExpectModal([&](QWidget* Modal) {
        Inspected = true;
        const TBoxView View = RyvoTest::ViewBox(Modal);
        EXPECT_TRUE(View.IsMessageBox);
        EXPECT_EQ(View.Caption, "Box test");
        EXPECT_EQ(View.Text, Case.Text);
        EXPECT_EQ(View.Icon, Case.Icon);
        EXPECT_EQ(View.Buttons, std::vector<std::string>{"OK"});
        EXPECT_EQ(View.ButtonsWithIcon, 0);
        EXPECT_EQ(View.DetailedText, Case.Details);
        EXPECT_EQ(View.HasDetailsToggle, *Case.Details != '\0');
        EXPECT_TRUE(View.ApplicationModal);
        // Plain text format is what keeps the tags of the MarkupStaysText case visible as typed.
        EXPECT_EQ(static_cast<QMessageBox*>(Modal)->textFormat(), Qt::PlainText);
        const QPoint Centre = Modal->screen()->availableGeometry().center();
        // Centres are whole pixels, so a box of odd or even size may be off by rounding; a total
        // of 2 across both axes is accepted.
        EXPECT_LE((Modal->frameGeometry().center() - Centre).manhattanLength(), 2);
        // Answering the box ends its modal loop and lets Case.Call() return.
        RyvoTest::ClickOk(Modal);
    });
    Case.Call();
    // Without this flag the test would pass with no expectation checked if the callback had not
    // run.
    EXPECT_TRUE(Inspected);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Kinds, QtBoxTest,
    testing::Values(
        TBoxCase{"Message", [] { ShowMessage("Hello from the platform"); }, "Hello from the platform",
            TBoxView::TIcon::None, ""},
        TBoxCase{"MessageWithDetails",
            [] { ShowMessage("Couldn't find the Plugin!", "libgreeter.so: cannot open shared object file"); },
            "Couldn't find the Plugin!", TBoxView::TIcon::None, "libgreeter.so: cannot open shared object file"},
        TBoxCase{"MarkupStaysText", [] { ShowMessage("<b>20</b> & more"); }, "<b>20</b> & more",
            TBoxView::TIcon::None, ""},
        TBoxCase{"Exception", [] { Application->ShowException(Exception("Cannot add 10 and 10")); },
            "Cannot add 10 and 10", TBoxView::TIcon::Critical, ""},
        // The whole way: a click whose handler throws, the dispatch, the application's handling.
        TBoxCase{"ExceptionFromAClick",
            [] {
                auto* Form = new TPlainForm(Application);
                Form->OnButton1 = [] { throw EInvalidOperation("Adder failed"); };
                static_cast<QPushButton*>(WidgetOf(Form->Button1))->click();
                // Reached because the exception does not leave click(), which returns after the
                // box has been answered.
                delete Form;
            },
            "Adder failed", TBoxView::TIcon::Critical, ""}),
    [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
