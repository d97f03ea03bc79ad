/*
 * Builds message boxes and hands them to a presenter, which decides how they are shown.
 * ShowMessage adds the application title and asks DialogPresenter for the target: the presenter
 * set, else the default one, else the console, which writes to stderr. Presenters are held as
 * plain pointers and not owned, so one must stay alive while it is installed.
 */
#include <platform/Dialogs.h>
#include <platform/SysUtils.h>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<TDialogPresenter*> CurrentPresenter{nullptr};
std::atomic<TDialogPresenter*> DefaultPresenter{nullptr};
std::atomic<AnsiString (*)()> TitleProvider{nullptr};

TDialogPresenter& ConsolePresenter()
{
    // Built on first use, so a message shown during static initialisation still finds a presenter.
    static TConsolePresenter Console;
    return Console;
}

} // namespace

TDialogPresenter::~TDialogPresenter() = default;

// "Caption: Text" for a message, "Caption: error: Text" for an error, then the details
// indented by two spaces, one line each. Written in one piece so boxes never interleave.
void TConsolePresenter::Present(const TMessageBox& Box)
{
    AnsiString Out;
    if (!Box.Caption.empty())
        Out += Box.Caption + ": ";
    if (Box.Kind == TMessageKind::Error)
        Out += "error: ";
    Out += Box.Text;
    Out += '\n';
    if (!Box.Details.empty()) {
        std::size_t Start = 0;
        while (Start < Box.Details.size()) {
            std::size_t End = Box.Details.find('\n', Start);
            // The last line needs no newline: "a\nb" and "a\nb\n" both give two indented lines,
            // since in the second Start ends up equal to the size.
            if (End == AnsiString::npos)
                End = Box.Details.size();
            Out += "  ";
            Out.append(Box.Details, Start, End - Start);
            Out += '\n';
            Start = End + 1;
        }
    }
    std::fwrite(Out.data(), 1, Out.size(), stderr);
    std::fflush(stderr);
}

void TRecordingPresenter::Present(const TMessageBox& Box)
{
    Boxes.push_back(Box);
}

TDialogPresenter* SetDialogPresenter(TDialogPresenter* Presenter)
{
    // Gives back the presenter it replaces; setting null makes DialogPresenter fall back to the
    // default.
    return CurrentPresenter.exchange(Presenter);
}

TDialogPresenter& DialogPresenter()
{
    // The pointer is loaded once, so the one tested is the one used even if another thread swaps
    // it.
    if (TDialogPresenter* Presenter = CurrentPresenter.load())
        return *Presenter;
    if (TDialogPresenter* Presenter = DefaultPresenter.load())
        return *Presenter;
    return ConsolePresenter();
}

void SetDefaultDialogPresenter(TDialogPresenter* Presenter)
{
    DefaultPresenter.store(Presenter);
}

void SetApplicationTitleProvider(AnsiString (*Provider)())
{
    TitleProvider.store(Provider);
}

AnsiString ApplicationTitle()
{
    // An empty title would leave the box without a caption; the program's name stands in.
    if (AnsiString (*Provider)() = TitleProvider.load()) {
        AnsiString Title = Provider();
        if (!Title.empty())
            return Title;
    }
    return ExtractFileName(ProgramFileName());
}

void ShowMessage(const AnsiString& Text)
{
    ShowMessage(Text, AnsiString());
}

void ShowMessage(const AnsiString& Text, const AnsiString& Details)
{
    DialogPresenter().Present(TMessageBox{TMessageKind::Information, ApplicationTitle(), Text, Details});
}
