#include "MainFrame.h"

#include <platform/Dialogs.h>
#include <platform/FormReader.h>
#include <platform/QtDispatch.h>
#include <platform/QtForms.h>
#include <platform/SysUtils.h>

#include <QAction>
#include <QEvent>
#include <QKeySequence>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <vector>

TMainFrame* MainFrame = nullptr;

namespace {
const char* const FrameCaption = "MDI Host";
}

// The frame's window gives all of itself to the MDI client area; the menu bar takes the top
// strip back each time the window or the area is resized.
class TMenuBarKeeper : public QObject {
public:
    QPointer<QMdiArea> Area;
    QPointer<QMenuBar> Bar;

    void Arrange()
    {
        if (!Area || !Bar || FArranging)
            return;
        QWidget* Window = Area->parentWidget();
        const int BarHeight = Bar->sizeHint().height();
        const QRect BarRect(0, 0, Window->width(), BarHeight);
        const QRect AreaRect(0, BarHeight, Window->width(), std::max(0, Window->height() - BarHeight));
        FArranging = true;
        if (Bar->geometry() != BarRect)
            Bar->setGeometry(BarRect);
        if (Area->geometry() != AreaRect)
            Area->setGeometry(AreaRect);
        Bar->raise();
        FArranging = false;
    }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        const auto Type = Event->type();
        if (Type == QEvent::Resize || Type == QEvent::Move || Type == QEvent::Show)
            if (Watched == Area.data())
                Arrange();
        return QObject::eventFilter(Watched, Event);
    }

private:
    bool FArranging = false;
};

// Tells when a child window joins or leaves the client area, whichever way it goes.
class TChildWatcher : public QObject {
public:
    std::function<void()> Changed;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        const auto Type = Event->type();
        if ((Type == QEvent::ChildAdded || Type == QEvent::ChildRemoved) && Changed)
            Changed();
        return QObject::eventFilter(Watched, Event);
    }
};

struct TMainFrameMenu {
    // Context of every connection: destroyed with the frame's own part, so no signal of
    // the widgets (which the window destroys later) reaches a frame that is going away.
    QObject Context;
    TMenuBarKeeper Keeper;
    TChildWatcher Watcher;
    QMenuBar* Bar = nullptr;
    QAction* Unload = nullptr;
    QMenu* WindowMenu = nullptr;
    std::vector<QAction*> ChildCommands; // Cascade, Tile, Close: nothing to do without a child
    std::vector<QAction*> ChildActions;

    void Build(TMainFrame* Frame, QWidget* Window, QMdiArea* Area);
    void ListChildren(TMainFrame* Frame);
    void EnableChildCommands(TMainFrame* Frame);
};

void TMainFrameMenu::Build(TMainFrame* Frame, QWidget* Window, QMdiArea* Area)
{
    Bar = new QMenuBar(Window);
    auto Add = [this, Frame](QMenu* Menu, const char* Text, QKeySequence Keys, auto Call) {
        QAction* Action = Menu->addAction(QString::fromUtf8(Text));
        Action->setShortcut(Keys);
        QObject::connect(Action, &QAction::triggered, &Context, [Frame, Call] { Dispatch(Frame, [&] { Call(); }); });
        return Action;
    };

    QMenu* File = Bar->addMenu(QStringLiteral("&File"));
    Add(File, "&New child", QKeySequence::New, [Frame] { Frame->NewChild(); });
    Add(File, "&Dialog...", QKeySequence(Qt::CTRL | Qt::Key_D), [Frame] { Frame->ShowDialog(); });
    File->addSeparator();
    Unload = Add(File, "&Unload library", QKeySequence(Qt::CTRL | Qt::Key_U), [Frame] { Frame->UnloadLibrary(); });
    File->addSeparator();
    Add(File, "E&xit", QKeySequence::Quit, [Frame] { Frame->Close(); });
    Unload->setEnabled(Frame->LibraryLoaded());

    WindowMenu = Bar->addMenu(QStringLiteral("&Window"));
    ChildCommands.push_back(Add(WindowMenu, "&Cascade", QKeySequence(), [Frame] { Frame->Cascade(); }));
    ChildCommands.push_back(Add(WindowMenu, "&Tile", QKeySequence(), [Frame] { Frame->Tile(); }));
    ChildCommands.push_back(Add(WindowMenu, "C&lose", QKeySequence(Qt::CTRL | Qt::Key_F4), [Frame] {
        if (TForm* Active = Frame->ActiveMDIChild())
            Active->Close();
    }));
    WindowMenu->addSeparator();
    QObject::connect(WindowMenu, &QMenu::aboutToShow, &Context, [this, Frame] {
        EnableChildCommands(Frame);
        ListChildren(Frame);
    });
    EnableChildCommands(Frame);

    Bar->adjustSize();
    Bar->setGeometry(0, 0, Window->width(), Bar->sizeHint().height());
    Bar->show();
    if (Area) {
        Keeper.Area = Area;
        Keeper.Bar = Bar;
        Area->installEventFilter(&Keeper);
        Keeper.Arrange();
    }

    if (Area) {
        QObject::connect(Area, &QMdiArea::subWindowActivated, &Context, [Frame](QMdiSubWindow*) {
            Dispatch(Frame, [Frame] { Frame->ActiveChildChanged(); });
        });
        // Looked at once the events already posted are done: a closed child's form is freed
        // by a release posted before, and counts as open until then.
        Watcher.Changed = [this, Frame] {
            QTimer::singleShot(0, &Context, [this, Frame] { EnableChildCommands(Frame); });
        };
        Area->viewport()->installEventFilter(&Watcher);
    }
}

void TMainFrameMenu::EnableChildCommands(TMainFrame* Frame)
{
    const bool Any = Frame->MDIChildCount() > 0;
    for (QAction* Action : ChildCommands)
        Action->setEnabled(Any);
}

// The Window menu ends with the open children, the active one checked, as MDI programs do.
void TMainFrameMenu::ListChildren(TMainFrame* Frame)
{
    for (QAction* Action : ChildActions)
        delete Action;
    ChildActions.clear();
    TForm* Active = Frame->ActiveMDIChild();
    for (int I = 0; I < Frame->MDIChildCount(); ++I) {
        TForm* Child = Frame->MDIChildren(I);
        const QString Text = (I < 9 ? QStringLiteral("&%1 ").arg(I + 1) : QStringLiteral("%1 ").arg(I + 1))
            + ToQString(Child->Caption());
        QAction* Action = WindowMenu->addAction(Text);
        Action->setCheckable(true);
        Action->setChecked(Child == Active);
        // The child is looked up again when chosen: it may have closed while the menu was open.
        QObject::connect(Action, &QAction::triggered, &Context, [Frame, Child] {
            Dispatch(Frame, [Frame, Child] {
                for (int J = 0; J < Frame->MDIChildCount(); ++J)
                    if (Frame->MDIChildren(J) == Child) {
                        Child->Show();
                        Child->BringToFront();
                    }
            });
        });
        ChildActions.push_back(Action);
    }
}

TMainFrame::TMainFrame(TComponent* Owner)
    : TForm(Owner)
{
    ReadComponentRes(this);
}

TMainFrame::~TMainFrame()
{
    FMenu.reset();
    // Children still open are freed by the library while its code is mapped.
    if (FLibrary)
        FreeLibrary(FLibrary);
}

const TClassInfo& TMainFrame::ClassInfo()
{
    static const TClassInfo Info = TClassInfo::Of<TMainFrame, TForm>("TMainFrame");
    return Info;
}

void TMainFrame::Loaded()
{
    TForm::Loaded();
    if (!FMenu && WidgetOf(this)) {
        FMenu = std::make_unique<TMainFrameMenu>();
        FMenu->Build(this, WidgetOf(this), MDIAreaOf(this));
    }
}

bool TMainFrame::LoadFormLibrary()
{
    if (FLibrary)
        return true;
    const AnsiString Path = ExtractFilePath(ProgramFileName()) + Tirrelm::LibraryFileName;
    HMODULE Module = LoadLibrary(Path);
    if (!Module) {
        ShowMessage("Couldn't load the form library " + Path, LastModuleError());
        return false;
    }
    auto* ShowChild = reinterpret_cast<Tirrelm::TShowMDIChildForm>(GetProcAddress(Module, Tirrelm::ShowMDIChildFormName));
    AnsiString Reason = ShowChild ? AnsiString() : LastModuleError();
    auto* ShowDialog = reinterpret_cast<Tirrelm::TShowMyForm>(GetProcAddress(Module, Tirrelm::ShowMyFormName));
    if (!ShowDialog && Reason.empty())
        Reason = LastModuleError();
    if (!ShowChild || !ShowDialog) {
        FreeLibrary(Module);
        ShowMessage(Format("The form library %s has no function \"%s\"", Path.c_str(),
                        !ShowChild ? Tirrelm::ShowMDIChildFormName : Tirrelm::ShowMyFormName),
            Reason);
        return false;
    }
    FLibrary = Module;
    FShowMDIChildForm = ShowChild;
    FShowMyForm = ShowDialog;
    if (FMenu)
        FMenu->Unload->setEnabled(true);
    return true;
}

void TMainFrame::NewChild()
{
    if (LoadFormLibrary())
        FShowMDIChildForm(Application);
}

void TMainFrame::ShowDialog()
{
    if (LoadFormLibrary())
        FShowMyForm();
}

void TMainFrame::UnloadLibrary()
{
    if (!FLibrary)
        return;
    HMODULE Module = FLibrary;
    FLibrary = nullptr;
    FShowMDIChildForm = nullptr;
    FShowMyForm = nullptr;
    // The library frees its open children itself before its code goes away.
    FreeLibrary(Module);
    if (FMenu)
        FMenu->Unload->setEnabled(false);
    ActiveChildChanged();
}

bool TMainFrame::ChildCommandsEnabled() const
{
    if (!FMenu || FMenu->ChildCommands.empty())
        return false;
    for (QAction* Action : FMenu->ChildCommands)
        if (!Action->isEnabled())
            return false;
    return true;
}

// The frame's caption names the active child, as MDI programs do.
void TMainFrame::ActiveChildChanged()
{
    TForm* Active = ActiveMDIChild();
    SetCaption(Active ? AnsiString(FrameCaption) + " - [" + Active->Caption() + "]" : AnsiString(FrameCaption));
}
