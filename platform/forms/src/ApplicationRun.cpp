// The application's windowed side: the Qt application object, the message loop and the window
// that owns the program's top-level windows.
#include "ApplicationPrivate.h"
#include "Presenter.h"
#include "RunningLoop.h"

#include <ApplicationIcon.inc>

#include <platform/Forms.h>
#include <platform/QtForms.h>

#include <QApplication>
#include <QIcon>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QResource>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

} // namespace

void RequireQApplication()
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    if (!Application)
        throw EInvalidOperation("Cannot create a window: there is no application object");
    Application->Initialize();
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

HWND TApplication::Handle() const
{
    if (!FPrivate->OwnerWindow) {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            return nullptr;
        FPrivate->OwnerWindow = new QWidget(nullptr, Qt::Window);
    }
    return HandleOfWidget(FPrivate->OwnerWindow);
}
