#include "ApplicationPrivate.h"
#include "Presenter.h"
#include "RunningLoop.h"

#include <ApplicationIcon.inc>

#include <platform/QtForms.h>

#include <platform/SysUtils.h>
#include <platform/TypInfo.h>

#include <QApplication>
#include <QIcon>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QResource>

#include <cstdio>
#include <cstring>

namespace {

// A program's own icon: decoded at build time (":/ryvo/program.argb", see ryvo_program_icon),
// else a PNG it compiles in (":/ryvo/program.png"), read by Qt's built-in PNG reader alone (left
// to find a reader itself, Qt loads every image format plugin on the machine first). The
// platform's own is decoded at build time too: an image reader costs more at every start than
// all the rest the platform does before the first window.
QIcon DefaultApplicationIcon()
{
    const QResource Raw(QStringLiteral(":/ryvo/program.argb"));
    if (Raw.isValid()) {
        const QByteArray Data = Raw.uncompressedData();
        quint32 Size[2] = {0, 0};
        if (static_cast<std::size_t>(Data.size()) >= sizeof Size)
            std::memcpy(Size, Data.constData(), sizeof Size);
        const qint64 Bytes = static_cast<qint64>(Size[0]) * Size[1] * 4;
        if (Size[0] > 0 && Size[0] <= 1024 && Size[1] > 0 && Size[1] <= 1024
            && Data.size() == static_cast<qint64>(sizeof Size) + Bytes) {
            QImage Image(static_cast<int>(Size[0]), static_cast<int>(Size[1]), QImage::Format_ARGB32);
            for (int Y = 0; Y < Image.height(); ++Y)
                std::memcpy(Image.scanLine(Y), Data.constData() + sizeof Size + static_cast<qint64>(Y) * Size[0] * 4,
                    static_cast<std::size_t>(Size[0]) * 4);
            return QIcon(QPixmap::fromImage(Image));
        }
    }
    QFile Own(QStringLiteral(":/ryvo/program.png"));
    if (Own.exists()) {
        QImageReader Reader(&Own, "png");
        Reader.setAutoDetectImageFormat(false);
        return QIcon(QPixmap::fromImage(Reader.read()));
    }
    const QImage Image(reinterpret_cast<const uchar*>(ApplicationIcon), ApplicationIconWidth, ApplicationIconHeight,
        QImage::Format_ARGB32_Premultiplied);
    return QIcon(QPixmap::fromImage(Image));
}

AnsiString TitleOfApplication()
{
    return Application ? Application->Title() : AnsiString();
}

std::vector<std::string> CommandLine()
{
    std::vector<std::string> Arguments;
    // Through stdio: the first iostream a process opens sets up the C++ locale, a cost at every
    // start that nothing else here needs.
    std::string All;
    if (std::FILE* File = std::fopen("/proc/self/cmdline", "rb")) {
        char Chunk[4096];
        std::size_t Got;
        while ((Got = std::fread(Chunk, 1, sizeof Chunk, File)) > 0)
            All.append(Chunk, Got);
        std::fclose(File);
    }
    std::size_t Start = 0;
    while (Start < All.size()) {
        std::size_t End = All.find('\0', Start);
        if (End == std::string::npos)
            End = All.size();
        Arguments.push_back(All.substr(Start, End - Start));
        Start = End + 1;
    }
    if (Arguments.empty())
        Arguments.push_back("ryvo");
    return Arguments;
}

// What the platform made of Qt, kept to the end of the process once its finalisation ran.
struct TAbandonedQt {
    std::unique_ptr<QApplication> QtApplication;
    std::vector<std::string> Arguments;
    std::vector<char*> Argv;
};
TAbandonedQt* Abandoned = nullptr;
bool Finalizing = false;

void FinalizePlatform()
{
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

bool QtTeardownAllowed() noexcept
{
    return !Finalizing;
}

void RequireQApplication()
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    if (!Application)
        throw EInvalidOperation("Cannot create a window: there is no application object");
    Application->Initialize();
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

void TApplication::Initialize()
{
    QCoreApplication* Running = QCoreApplication::instance();
    if (!Running) {
        TApplicationPrivate& P = *FPrivate;
        P.Arguments = CommandLine();
        P.Argv.clear();
        for (std::string& Argument : P.Arguments)
            P.Argv.push_back(Argument.data());
        P.Argv.push_back(nullptr);
        P.Argc = static_cast<int>(P.Arguments.size());
        P.OwnQApplication = std::make_unique<QApplication>(P.Argc, P.Argv.data());
        // Closing the main form ends Run; the last window closing means nothing by itself.
        P.OwnQApplication->setQuitOnLastWindowClosed(false);
        // Every window of a program that brings no icon of its own shows the platform's,
        // not a desktop's generic one; a host's running Qt application keeps what it has.
        if (QApplication::windowIcon().isNull())
            QApplication::setWindowIcon(DefaultApplicationIcon());
    } else if (!qobject_cast<QApplication*>(Running)) {
        throw EInvalidOperation("Cannot show windows: the process's Qt application object is not a QApplication");
    }
    if (!FPrivate->Initialized) {
        SetDefaultDialogPresenter(&QtDialogPresenter());
        SetApplicationTitleProvider(&TitleOfApplication);
        FPrivate->Initialized = true;
    }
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

void TApplication::Run()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        Initialize();
    // Without a main form nothing could ever end the loop.
    if (!FMainForm || FTerminated)
        return;
    if (!FMainForm->Visible())
        FMainForm->Show();
    TRunningLoop Running;
    TLoopScope Scope(this, Running);
    while (!Running.Terminated && FMainForm)
        Running.Loop.exec();
}

void TApplication::Terminate()
{
    FTerminated = true;
    for (TRunningLoop* Running : FPrivate->Loops) {
        Running->Terminated = true;
        Running->Loop.quit();
    }
}

void TApplication::ProcessMessages()
{
    if (!QCoreApplication::instance())
        return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

HWND TApplication::Handle() const
{
    if (!FPrivate->OwnerWindow) {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            return nullptr;
        FPrivate->OwnerWindow = new QWidget(nullptr, Qt::Window);
    }
    return HandleOfWidget(FPrivate->OwnerWindow);
}

AnsiString TApplication::ExeName() const
{
    return ProgramFileName();
}

AnsiString TApplication::Title() const
{
    return FTitle.empty() ? ExtractFileName(ExeName()) : FTitle;
}

void TApplication::SetTitle(const AnsiString& Value)
{
    if (Value != FTitle)
        FTitle = Value;
}

void TApplication::HandleException(TObject* Sender)
{
    const std::exception_ptr Current = std::current_exception();
    if (!Current)
        return;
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
        ShowException(Exception(Text && *Text ? Text : "Unknown exception"));
    } catch (...) {
        ShowException(Exception("Unknown exception"));
    }
}

void TApplication::ShowException(const Exception& E)
{
    DialogPresenter().Present(TMessageBox{TMessageKind::Error, Title(), E.Message(), {}});
}
