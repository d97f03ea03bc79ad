#include "QtBridge.h"

#include <platform/StdCtrls.h>
#include <platform/TypInfo.h>

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QStyle>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace {

const char* const NoMDIFrame = "Cannot create form. No MDI forms are currently active";

QMargins FrameMargins(QWidget* Window)
{
    // Known once the native window exists; a window manager may only tell after mapping it.
    const QWindow* Handle = Window->windowHandle();
    return Handle && Handle->handle() ? Handle->frameMargins() : QMargins();
}

QRect ScreenArea(QWidget* Window)
{
    QScreen* Screen = Window->screen() ? Window->screen() : QGuiApplication::primaryScreen();
    return Screen ? Screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

TForm* VisibleForm(TForm* Form)
{
    return Form && WidgetOf(Form) && WidgetOf(Form)->isVisible() ? Form : nullptr;
}

// Keeps a loop known to the application while it runs, so that Terminate can end it.
class TLoopScope {
public:
    TLoopScope(TApplication* App, TRunningLoop& Loop)
        : FApp(App)
        , FLoop(&Loop)
    {
        if (FApp)
            FApp->Private().Loops.push_back(FLoop);
    }
    ~TLoopScope()
    {
        if (FApp) {
            auto& Loops = FApp->Private().Loops;
            Loops.erase(std::remove(Loops.begin(), Loops.end(), FLoop), Loops.end());
        }
    }
    TLoopScope(const TLoopScope&) = delete;
    TLoopScope& operator=(const TLoopScope&) = delete;

private:
    TApplication* FApp;
    TRunningLoop* FLoop;
};

} // namespace

TFormWindow::TFormWindow(TForm* Form)
    : QWidget(nullptr, Qt::Window)
    , FForm(Form)
{
}

void TFormWindow::closeEvent(QCloseEvent* Event)
{
    // The form decides; the window only does what the form's close action says.
    Event->ignore();
    if (TForm* Form = FForm)
        Dispatch(Form, [Form] { Form->Close(); });
}

void TFormWindow::moveEvent(QMoveEvent* Event)
{
    QWidget::moveEvent(Event);
    if (FForm)
        TFormPrivate::NativeGeometryChanged(FForm);
}

void TFormWindow::resizeEvent(QResizeEvent* Event)
{
    QWidget::resizeEvent(Event);
    if (!FForm)
        return;
    if (QMdiArea* Area = FForm->FormPrivate().MDIArea)
        Area->setGeometry(rect());
    TFormPrivate::NativeGeometryChanged(FForm);
}

void TFormWindow::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    if (FForm && !Event->spontaneous())
        TFormPrivate::NativeShown(FForm, true);
}

void TFormWindow::hideEvent(QHideEvent* Event)
{
    QWidget::hideEvent(Event);
    if (FForm && !Event->spontaneous())
        TFormPrivate::NativeShown(FForm, false);
}

TMDIChildWindow::TMDIChildWindow(TForm* Form)
    : FForm(Form)
{
    // The form frees this window; the frame must never do it behind the form's back.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // A child shows the program's icon; a program without one gets a plain document icon
    // rather than the toolkit's own logo.
    if (QApplication::windowIcon().isNull())
        setWindowIcon(style()->standardIcon(QStyle::SP_FileIcon));
}

void TMDIChildWindow::closeEvent(QCloseEvent* Event)
{
    Event->ignore();
    if (TForm* Form = FForm)
        Dispatch(Form, [Form] { Form->Close(); });
}

void TMDIChildWindow::moveEvent(QMoveEvent* Event)
{
    QMdiSubWindow::moveEvent(Event);
    if (FForm)
        TFormPrivate::NativeGeometryChanged(FForm);
}

void TMDIChildWindow::resizeEvent(QResizeEvent* Event)
{
    QMdiSubWindow::resizeEvent(Event);
    if (FForm)
        TFormPrivate::NativeGeometryChanged(FForm);
}

void TFormPrivate::NativeGeometryChanged(TForm* Form)
{
    TFormPrivate& P = *Form->FForm;
    if (Form->Loading() || !Form->FPlaced || P.Applying)
        return;
    if (P.SubWindow) {
        if (P.SubWindow->isVisible()) {
            const QRect G = P.SubWindow->geometry();
            Form->UpdateBounds(G.x(), G.y(), G.width(), G.height());
        }
        return;
    }
    TFormWindow* Window = P.Window;
    if (!Window || !Window->isVisible())
        return;
    const QMargins Frame = FrameMargins(Window);
    if (Frame != P.AppliedFrame) {
        // The frame became known only now: keep the outer size the form asked for.
        P.AppliedFrame = Frame;
        Window->resize(std::max(1, Form->Width() - Frame.left() - Frame.right()),
            std::max(1, Form->Height() - Frame.top() - Frame.bottom()));
        return;
    }
    const QRect Outer = Window->frameGeometry();
    Form->UpdateBounds(Outer.x(), Outer.y(), Outer.width(), Outer.height());
}

void TFormPrivate::NativeShown(TForm* Form, bool Shown)
{
    const TNotifyEvent& Event = Shown ? Form->OnShow : Form->OnHide;
    if (Event)
        Dispatch(Form, [&] { Event(Form); });
}

TForm::TForm(TComponent* Owner)
    : TControl(Owner)
    , FForm(std::make_unique<TFormPrivate>())
    , FAlive(std::make_shared<int>(0))
{
    RequireQApplication();
    auto* Window = new TFormWindow(this);
    FForm->Window = Window;
    Private().Widget = Window;
    UpdateVisible(false);
    UpdateBounds(0, 0, 320, 240);
}

TForm::~TForm()
{
    FAlive.reset();
    if (FForm->ModalLoop)
        FForm->ModalLoop->quit();
    // Components first, while the window they are placed on is still whole.
    while (ComponentCount() > 0)
        delete Components(ComponentCount() - 1);
    if (Application)
        Application->FormDestroyed(this);
    if (auto* App = dynamic_cast<TApplication*>(Owner()); App && App != Application)
        App->FormDestroyed(this);
    if (FForm->Window)
        FForm->Window->Detach();
    if (FForm->SubWindow)
        FForm->SubWindow->Detach();
    if (!QtTeardownAllowed())
        return;
    delete FForm->SubWindow.data(); // takes our window along
    delete FForm->Window.data();
}

const TClassInfo& TForm::ClassInfo()
{
    static const TIdentMap FormStyles = {
        {"fsNormal", fsNormal}, {"fsMDIChild", fsMDIChild}, {"fsMDIForm", fsMDIForm}, {"fsStayOnTop", fsStayOnTop}};
    static const TIdentMap Positions = {{"poDesigned", poDesigned}, {"poDefault", poDefault},
        {"poDefaultPosOnly", poDefaultPosOnly}, {"poDefaultSizeOnly", poDefaultSizeOnly},
        {"poScreenCenter", poScreenCenter}, {"poDesktopCenter", poDesktopCenter},
        {"poMainFormCenter", poMainFormCenter}, {"poOwnerFormCenter", poOwnerFormCenter}};
    static const TClassInfo Info = TClassInfo::Of<TForm, TControl>("TForm")
        .Property("Caption", &TForm::Caption, &TForm::SetCaption)
        .Property("FormStyle", &TForm::FormStyle, &TForm::SetFormStyle, FormStyles)
        .Property("Position", &TForm::Position, &TForm::SetPosition, Positions)
        .Property("ModalResult", &TForm::ModalResult, &TForm::SetModalResult, ModalResultIdents())
        .Property("OldCreateOrder", &TForm::OldCreateOrder, &TForm::SetOldCreateOrder)
        .Property("PixelsPerInch", &TForm::PixelsPerInch, &TForm::SetPixelsPerInch)
        .Property("TextHeight", &TForm::TextHeight, &TForm::SetTextHeight)
        .Event("OnClose", &TForm::OnClose)
        .Event("OnCreate", &TForm::OnCreate)
        .Event("OnShow", &TForm::OnShow)
        .Event("OnHide", &TForm::OnHide);
    return Info;
}

const TClassInfo& TForm::ClassType() const
{
    return ClassInfo();
}

void TForm::SetCaption(const AnsiString& Value)
{
    if (Value == FCaption)
        return;
    FCaption = Value;
    if (FForm->Window)
        FForm->Window->setWindowTitle(ToQString(FCaption));
}

void TForm::SetFormStyle(TFormStyle Value)
{
    if (Value == FFormStyle)
        return;
    TFormWindow* Window = FForm->Window;
    if (!Window)
        return;
    // Checked before anything changes: a refused form stays as it was.
    if (Value == fsMDIChild)
        JoinMDIFrame();
    if (FFormStyle == fsMDIChild && FForm->SubWindow) {
        TMDIChildWindow* Sub = FForm->SubWindow;
        Sub->Detach();
        Window->setParent(nullptr, Qt::Window);
        delete Sub;
        FPlaced = false;
        if (Visible() && !Loading())
            ApplyVisible();
    }
    if (FFormStyle == fsMDIForm)
        delete FForm->MDIArea.data();
    if (Value == fsMDIForm) {
        auto* Area = new QMdiArea(Window);
        Area->setGeometry(Window->rect());
        Area->lower(); // the form's own controls stay above the client area
        Area->show();
        FForm->MDIArea = Area;
    }
    const bool OnTop = Value == fsStayOnTop;
    if (Window->isWindow() && OnTop != Window->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
        const bool Shown = Window->isVisible();
        Window->setWindowFlag(Qt::WindowStaysOnTopHint, OnTop);
        if (Shown)
            Window->show();
    }
    FFormStyle = Value;
}

void TForm::JoinMDIFrame()
{
    TForm* Frame = Application ? Application->MainForm() : nullptr;
    if (!Frame || Frame == this || Frame->FFormStyle != fsMDIForm || !Frame->FForm->MDIArea)
        throw EInvalidOperation(NoMDIFrame);
    const bool Shown = Visible();
    auto* Sub = new TMDIChildWindow(this);
    Sub->setWidget(FForm->Window);
    Frame->FForm->MDIArea->addSubWindow(Sub);
    Sub->hide();
    FForm->SubWindow = Sub;
    FPlaced = false;
    if (Shown && !Loading())
        ApplyVisible();
}

void TForm::SetPosition(TPosition Value)
{
    if (Value == FPosition)
        return;
    FPosition = Value;
}

void TForm::SetVisible(bool Value)
{
    if (Value && Visible() && !Loading()) {
        BringToFront();
        return;
    }
    TControl::SetVisible(Value);
}

void TForm::Loaded()
{
    TComponent::Loaded();
    ApplyAppearance();
    ApplyBounds();
    ArrangeTabOrder(this);
    if (OnCreate)
        OnCreate(this);
    // Shown last, with its controls in place.
    if (Visible())
        ApplyVisible();
}

void TForm::ApplyAppearance()
{
    TControl::ApplyAppearance();
    if (TFormWindow* Window = FForm->Window) {
        QPalette Palette = Window->palette();
        Palette.setColor(QPalette::Window, ToQColor(Color()));
        Window->setPalette(Palette);
        Window->setAutoFillBackground(true);
    }
}

void TForm::ApplyBounds()
{
    TFormWindow* Window = FForm->Window;
    if (Loading() || !Window)
        return;
    const bool StoredPlace = FPlaced || FPosition == poDesigned || FPosition == poDefaultSizeOnly;
    // The events our own changes cause must not write half-applied bounds back.
    const QRect Bounds = ToQRect(Left(), Top(), Width(), Height());
    const bool WasApplying = std::exchange(FForm->Applying, true);
    if (TMDIChildWindow* Sub = FForm->SubWindow) {
        if (StoredPlace)
            Sub->setGeometry(Bounds);
    } else {
        const QMargins Frame = FrameMargins(Window);
        FForm->AppliedFrame = Frame;
        Window->resize(std::max(1, Bounds.width() - Frame.left() - Frame.right()),
            std::max(1, Bounds.height() - Frame.top() - Frame.bottom()));
        // A window's position is that of its frame.
        if (StoredPlace)
            Window->move(Bounds.topLeft());
        if (QMdiArea* Area = FForm->MDIArea)
            Area->setGeometry(Window->rect());
    }
    FForm->Applying = WasApplying;
}

void TForm::Place()
{
    TFormWindow* Window = FForm->Window;
    if (!Window)
        return;
    if (TMDIChildWindow* Sub = FForm->SubWindow) {
        QMdiArea* Area = Sub->mdiArea();
        const QSize Client = Area ? Area->viewport()->size() : QSize(640, 480);
        QRect R = ToQRect(Left(), Top(), Width(), Height());
        if (FPosition == poDefault || FPosition == poDefaultPosOnly || FPosition == poDefaultSizeOnly) {
            // The frame's choice: cascaded from the top left, three quarters of its client area.
            if (FPosition != poDefaultPosOnly)
                R.setSize(QSize(std::max(Client.width() * 3 / 4, 120), std::max(Client.height() * 3 / 4, 80)));
            if (FPosition != poDefaultSizeOnly) {
                const int Step = std::max(Sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, Sub), 16);
                int Others = 0;
                for (QMdiSubWindow* S : Area ? Area->subWindowList() : QList<QMdiSubWindow*>())
                    if (S != Sub && S->isVisible())
                        ++Others;
                QPoint At(Others * Step, Others * Step);
                if (At.x() + R.width() > Client.width() || At.y() + R.height() > Client.height())
                    At = QPoint(0, 0);
                R.moveTopLeft(At);
            }
        } else if (FPosition != poDesigned) {
            R.moveCenter(QRect(QPoint(0, 0), Client).center());
        }
        const bool WasApplying = std::exchange(FForm->Applying, true);
        Sub->setGeometry(R);
        FForm->Applying = WasApplying;
        UpdateBounds(R.x(), R.y(), R.width(), R.height());
        return;
    }
    // The native window first, so that a frame the platform knows already counts.
    Window->winId();
    ApplyBounds();
    QRect Target;
    switch (FPosition) {
    case poScreenCenter:
    case poDesktopCenter:
        Target = ScreenArea(Window);
        break;
    case poMainFormCenter:
    case poOwnerFormCenter: {
        TForm* Over = nullptr;
        if (FPosition == poOwnerFormCenter)
            Over = VisibleForm(dynamic_cast<TForm*>(Owner()));
        if (!Over && Application && Application->MainForm() != this)
            Over = VisibleForm(Application->MainForm());
        Target = Over ? WidgetOf(Over)->frameGeometry() : ScreenArea(Window);
        break;
    }
    default:
        return;
    }
    QRect R = ToQRect(0, 0, Width(), Height());
    R.moveCenter(Target.center());
    const bool WasApplying = std::exchange(FForm->Applying, true);
    Window->move(R.topLeft());
    FForm->Applying = WasApplying;
    UpdateBounds(R.x(), R.y(), R.width(), R.height());
}

void TForm::ApplyVisible()
{
    TFormWindow* Window = FForm->Window;
    if (Loading() || !Window)
        return;
    TMDIChildWindow* Sub = FForm->SubWindow;
    if (Visible()) {
        if (!FPlaced) {
            Place();
            FPlaced = true;
        }
        if (Sub) {
            Window->show();
            Sub->show();
            if (QMdiArea* Area = Sub->mdiArea())
                Area->setActiveSubWindow(Sub);
        } else {
            Window->show();
            Window->activateWindow();
        }
    } else {
        if (Sub)
            Sub->hide();
        else
            Window->hide();
        if (FForm->ModalLoop)
            FForm->ModalLoop->quit();
    }
}

void TForm::BringToFront()
{
    if (TMDIChildWindow* Sub = FForm->SubWindow) {
        Sub->raise();
        if (QMdiArea* Area = Sub->mdiArea())
            Area->setActiveSubWindow(Sub);
    } else if (TFormWindow* Window = FForm->Window) {
        Window->raise();
        Window->activateWindow();
    }
}

bool TForm::Active() const
{
    if (TMDIChildWindow* Sub = FForm->SubWindow)
        return Sub->mdiArea() && Sub->mdiArea()->currentSubWindow() == Sub;
    return FForm->Window && FForm->Window->isActiveWindow();
}

void TForm::DoClose(TCloseAction& Action)
{
    if (OnClose)
        OnClose(this, Action);
}

void TForm::Close()
{
    if (FModal) {
        // ShowModal asks OnClose once its loop has ended.
        SetModalResult(mrCancel);
        return;
    }
    TCloseAction Action = FFormStyle == fsMDIChild ? caMinimize : caHide;
    DoClose(Action);
    if (Action == caNone)
        return;
    if (Application && Application->MainForm() == this) {
        Hide();
        Application->Terminate();
        return;
    }
    switch (Action) {
    case caHide:
        Hide();
        break;
    case caMinimize:
        if (FForm->SubWindow)
            FForm->SubWindow->showMinimized();
        else if (FForm->Window)
            FForm->Window->showMinimized();
        break;
    case caFree:
        Release();
        break;
    case caNone:
        break;
    }
}

void TForm::Release()
{
    std::weak_ptr<int> Alive = FAlive;
    TForm* Self = this;
    QObject* Context = QCoreApplication::instance();
    if (!Context)
        return; // no loop will ever run it; the owner frees the form
    QMetaObject::invokeMethod(
        Context,
        [Alive, Self] {
            if (!Alive.expired())
                Dispatch(nullptr, [Self] { delete Self; });
        },
        Qt::QueuedConnection);
}

void TForm::SetModalResult(TModalResult Value)
{
    FModalResult = Value;
    if (FModal && Value != mrNone && FForm->ModalLoop)
        FForm->ModalLoop->quit();
}

TModalResult TForm::ShowModal()
{
    TFormWindow* Window = FForm->Window;
    if (Visible() || FModal || !Window)
        throw EInvalidOperation("Cannot make a visible window modal");
    if (FFormStyle == fsMDIChild)
        throw EInvalidOperation("Cannot make an MDI child window modal");

    // Owned by the active window, else the main form, else the application's hidden window.
    QWidget* Over = QApplication::activeWindow();
    if (!Over || Over == Window || !Over->isVisible())
        Over = Application && VisibleForm(Application->MainForm()) ? WidgetOf(Application->MainForm()) : nullptr;
    if (!Over && Application)
        Over = WidgetOfHandle(Application->Handle());
    Window->setWindowModality(Qt::ApplicationModal);
    Window->winId();
    if (Over && Window->windowHandle()) {
        Over->winId();
        Window->windowHandle()->setTransientParent(Over->window()->windowHandle());
    }

    std::weak_ptr<int> Alive = FAlive;
    TApplication* App = Application;
    TRunningLoop Running;
    TLoopScope Scope(App, Running);
    FForm->ModalLoop = &Running.Loop;
    FModalResult = mrNone;
    FModal = true;
    bool Free = false;
    try {
        Show();
        for (;;) {
            if (Visible() && FModalResult == mrNone && !Running.Terminated)
                Running.Loop.exec(QEventLoop::DialogExec);
            if (Alive.expired())
                return mrCancel; // freed while it was shown; nothing of it is left to touch
            if (Running.Terminated) {
                if (FModalResult == mrNone)
                    FModalResult = mrCancel;
                break;
            }
            if (!Visible()) {
                if (FModalResult == mrNone)
                    FModalResult = mrCancel;
                break;
            }
            if (FModalResult != mrNone) {
                TCloseAction Action = caHide;
                DoClose(Action);
                if (Action == caNone) {
                    FModalResult = mrNone;
                    continue;
                }
                Free = Action == caFree;
                break;
            }
        }
    } catch (...) {
        if (!Alive.expired()) {
            FModal = false;
            FForm->ModalLoop = nullptr;
            Hide();
            Window->setWindowModality(Qt::NonModal);
        }
        throw;
    }
    FModal = false;
    FForm->ModalLoop = nullptr;
    Hide();
    if (FForm->Window) {
        FForm->Window->setWindowModality(Qt::NonModal);
        if (QWindow* Handle = FForm->Window->windowHandle())
            Handle->setTransientParent(nullptr);
    }
    if (Free)
        Release();
    return FModalResult;
}

int TForm::MDIChildCount() const
{
    int Count = 0;
    if (QMdiArea* Area = FForm->MDIArea)
        for (QMdiSubWindow* S : Area->subWindowList(QMdiArea::CreationOrder))
            if (auto* Child = dynamic_cast<TMDIChildWindow*>(S); Child && Child->Form())
                ++Count;
    return Count;
}

TForm* TForm::MDIChildren(int Index) const
{
    int I = 0;
    if (QMdiArea* Area = FForm->MDIArea)
        for (QMdiSubWindow* S : Area->subWindowList(QMdiArea::CreationOrder))
            if (auto* Child = dynamic_cast<TMDIChildWindow*>(S); Child && Child->Form())
                if (I++ == Index)
                    return Child->Form();
    throw EListError(Format("List index out of bounds (%d)", Index));
}

TForm* TForm::ActiveMDIChild() const
{
    QMdiArea* Area = FForm->MDIArea;
    if (!Area)
        return nullptr;
    auto* Child = dynamic_cast<TMDIChildWindow*>(Area->currentSubWindow());
    return Child ? Child->Form() : nullptr;
}

void TForm::Cascade()
{
    if (QMdiArea* Area = FForm->MDIArea)
        Area->cascadeSubWindows();
}

void TForm::Tile()
{
    if (QMdiArea* Area = FForm->MDIArea)
        Area->tileSubWindows();
}

void ArrangeTabOrder(TControl* Parent)
{
    std::vector<TButton*> Buttons;
    for (int I = 0; I < Parent->ControlCount(); ++I) {
        TControl* Child = Parent->Controls(I);
        if (auto* Button = dynamic_cast<TButton*>(Child); Button && Button->TabOrder() >= 0)
            Buttons.push_back(Button);
        if (Child->ControlCount() > 0)
            ArrangeTabOrder(Child);
    }
    std::stable_sort(Buttons.begin(), Buttons.end(),
        [](const TButton* A, const TButton* B) { return A->TabOrder() < B->TabOrder(); });
    if (Buttons.size() < 2 || !WidgetOf(Parent))
        return;
    // Qt 6.4 leaves the chain as it is when the first widget of a pair is the last one of the
    // chain; a focusable stand-in at the end keeps every pair away from the wrap-around.
    auto* EndOfChain = new QWidget(WidgetOf(Parent));
    EndOfChain->setFocusPolicy(Qt::StrongFocus);
    for (std::size_t I = 1; I < Buttons.size(); ++I)
        if (WidgetOf(Buttons[I - 1]) && WidgetOf(Buttons[I]))
            QWidget::setTabOrder(WidgetOf(Buttons[I - 1]), WidgetOf(Buttons[I]));
    delete EndOfChain;
}

const TIdentMap& ModalResultIdents()
{
    static const TIdentMap Idents = {{"mrNone", mrNone}, {"mrOk", mrOk}, {"mrCancel", mrCancel},
        {"mrAbort", mrAbort}, {"mrRetry", mrRetry}, {"mrIgnore", mrIgnore}, {"mrYes", mrYes}, {"mrNo", mrNo},
        {"mrAll", mrAll}, {"mrNoToAll", mrNoToAll}, {"mrYesToAll", mrYesToAll}};
    return Idents;
}

TForm* FormOfWidget(QWidget* Widget)
{
    for (QWidget* W = Widget; W; W = W->parentWidget()) {
        if (auto* Window = dynamic_cast<TFormWindow*>(W); Window && Window->Form())
            return Window->Form();
        if (auto* Sub = dynamic_cast<TMDIChildWindow*>(W); Sub && Sub->Form())
            return Sub->Form();
    }
    return nullptr;
}
