/*
 * Keeps one application object alive from library load to finalisation, and with it the main form,
 * the title and the list of running loops. The first form created becomes the main form;
 * destroying it ends every listed loop through Terminate. Teardown frees the owned components
 * first, then Qt, unless finalisation has begun, in which case the platform's own QApplication is
 * set aside undestroyed. Exceptions caught elsewhere are sorted by type here and end in silence,
 * OnException or the error box.
 */
#include <platform/Application.h>

#include "ApplicationPrivate.h"
#include "RunningLoop.h"

#include <platform/Dialogs.h>
#include <platform/SysUtils.h>
#include <platform/TypInfo.h>

#include <QApplication>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace {

// What the platform made of Qt, kept to the end of the process once its finalisation ran.
struct TAbandonedQt {
    std::unique_ptr<QApplication> QtApplication;
    // Moving a vector hands over its buffer, so the addresses QApplication holds into these two
    // stay good.
    std::vector<std::string> Arguments;
    std::vector<char*> Argv;
};
TAbandonedQt* Abandoned = nullptr;
bool Finalizing = false;

void FinalizePlatform()
{
    // Must be set before the delete: the destructor reads it through QtTeardownAllowed to choose
    // between freeing Qt and keeping it.
    Finalizing = true;
    delete Application;
    Application = nullptr;
}

// The platform's one application object: made when the library is loaded and, at its
// finalisation, whatever object Application then holds is freed along with the forms it owns.
struct TPlatformLifetime {
    TPlatformLifetime() { Application = new TApplication(nullptr); }
    ~TPlatformLifetime() { FinalizePlatform(); }
    TPlatformLifetime(const TPlatformLifetime&) = delete;
    TPlatformLifetime& operator=(const TPlatformLifetime&) = delete;
} PlatformLifetime;

} // namespace

TApplicationPrivate& TApplicationPrivate::Of(const TApplication* App) noexcept
{
    return *App->FPrivate;
}

bool QtTeardownAllowed() noexcept
{
    return !Finalizing;
}

TApplication::TApplication(TComponent* Owner)
    : TComponent(Owner)
    , FPrivate(std::make_unique<TApplicationPrivate>())
{
}

TApplication::~TApplication()
{
    // The forms first: their windows need the Qt application freed below.
    while (ComponentCount() > 0)
        delete Components(ComponentCount() - 1);
    FMainForm = nullptr;
    for (TRunningLoop* Running : FPrivate->Loops) {
        Running->Terminated = true;
        Running->Loop.quit();
    }
    if (FPrivate->OwnQApplication)
        SetDefaultDialogPresenter(nullptr);
    if (!QtTeardownAllowed()) {
        // Kept, not leaked: QApplication holds on to its arguments.
        if (FPrivate->OwnQApplication)
            Abandoned = new TAbandonedQt{std::move(FPrivate->OwnQApplication), std::move(FPrivate->Arguments),
                std::move(FPrivate->Argv)};
        return;
    }
    // A widget must not outlive the QApplication, so the owner window goes first.
    delete FPrivate->OwnerWindow.data();
    FPrivate->OwnQApplication.reset();
}

const TClassInfo& TApplication::ClassInfo()
{
    static const TClassInfo Info = TClassInfo::Of<TApplication, TComponent>("TApplication");
    return Info;
}

const TClassInfo& TApplication::ClassType() const
{
    return ClassInfo();
}

void TApplication::FormCreated(TForm* Form)
{
    if (FMainForm || !Form)
        return;
    FMainForm = Form;
    // A new main form starts the application's life anew.
    FTerminated = false;
}

void TApplication::FormDestroyed(TForm* Form) noexcept
{
    if (Form != FMainForm)
        return;
    FMainForm = nullptr;
    Terminate();
}

void TApplication::Terminate()
{
    FTerminated = true;
    for (TRunningLoop* Running : FPrivate->Loops) {
        // quit() does nothing to a loop that is not executing yet, so the flag records the request
        // as well.
        Running->Terminated = true;
        Running->Loop.quit();
    }
}

void TApplication::ProcessMessages()
{
    if (!QCoreApplication::instance())
        return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // processEvents leaves deferred deletions alone; objects given to deleteLater are freed by
    // this call, where null means any receiver.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

AnsiString TApplication::ExeName() const
{
    return ProgramFileName();
}

AnsiString TApplication::Title() const
{
    // The fallback is worked out on each call and never stored, so setting an empty title brings
    // the file name back.
    return FTitle.empty() ? ExtractFileName(ExeName()) : FTitle;
}

void TApplication::SetTitle(const AnsiString& Value)
{
    if (Value != FTitle)
        FTitle = Value;
}

void TApplication::HandleException(TObject* Sender)
{
    // Null outside a catch block, where there is nothing to rethrow.
    const std::exception_ptr Current = std::current_exception();
    if (!Current)
        return;
    // Rethrowing lets the handlers pick by type, tried in order, so EAbort has to stand before
    // Exception. Whatever OnException itself throws leaves this method, as sibling handlers do not
    // catch it.
    try {
        std::rethrow_exception(Current);
    } catch (const EAbort&) {
    } catch (const Exception& E) {
        if (OnException)
            OnException(Sender, E);
        else
            ShowException(E);
    } catch (const std::exception& E) {
        const char* Text = E.what();
        // A null or empty what() would give a blank box, so a fixed text replaces it.
        ShowException(Exception(Text && *Text ? Text : "Unknown exception"));
    } catch (...) {
        ShowException(Exception("Unknown exception"));
    }
}

void TApplication::ShowException(const Exception& E)
{
    DialogPresenter().Present(TMessageBox{TMessageKind::Error, Title(), E.Message(), {}});
}
