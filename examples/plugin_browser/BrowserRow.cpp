/*
 * Puts a row's fields into the words the table and the detail pane show, and turns a vetting
 * verdict into those same fields. SetVerdict writes the outcome, message and reason; the text
 * methods only read, so they show whatever was stored last. Labels and outcome words are
 * translated on every call, while the file name, plugin name, message and reason go in as stored.
 */
#include "BrowserRow.h"

#include <PluginVetter.h>

#include <platform/QtForms.h>

#include <QCoreApplication>

namespace {

// Gives the untranslated source words, which OutcomeText passes through Tr. With no default case,
// a compiler can warn when a new outcome has no words here; "?" is left for a value outside the
// enum.
const char* OutcomeWords(TRowOutcome Outcome)
{
    switch (Outcome) {
    case TRowOutcome::Loaded: return QT_TRANSLATE_NOOP("TBrowserRow", "loaded");
    case TRowOutcome::Skipped: return QT_TRANSLATE_NOOP("TBrowserRow", "skipped");
    case TRowOutcome::Refused: return QT_TRANSLATE_NOOP("TBrowserRow", "refused");
    case TRowOutcome::Failed: return QT_TRANSLATE_NOOP("TBrowserRow", "failed");
    case TRowOutcome::Unloaded: return QT_TRANSLATE_NOOP("TBrowserRow", "unloaded");
    case TRowOutcome::Crashed: return QT_TRANSLATE_NOOP("TBrowserRow", "crashed");
    case TRowOutcome::Exited: return QT_TRANSLATE_NOOP("TBrowserRow", "ended the process");
    case TRowOutcome::NoAnswer: return QT_TRANSLATE_NOOP("TBrowserRow", "no answer");
    case TRowOutcome::NotVetted: return QT_TRANSLATE_NOOP("TBrowserRow", "not vetted");
    }
    return "?";
}

// The context must match the one in the QT_TRANSLATE_NOOP marks, or the lookup finds nothing and
// the source text comes back.
AnsiString Tr(const char* Source)
{
    return FromQString(QCoreApplication::translate("TBrowserRow", Source));
}

} // namespace

AnsiString TBrowserRow::OutcomeText() const
{
    return Tr(OutcomeWords(Outcome));
}

AnsiString TBrowserRow::DetailText() const
{
    AnsiString Text = Tr(QT_TRANSLATE_NOOP("TBrowserRow", "File: ")) + File + "\n"
        + Tr(QT_TRANSLATE_NOOP("TBrowserRow", "Outcome: ")) + OutcomeText() + "\n";
    // Registered decides, not Name, so a nameless plugin with an icon still gets its line:
    // "Plugin: (no name), with an icon".
    if (Registered)
        Text += Tr(QT_TRANSLATE_NOOP("TBrowserRow", "Plugin: "))
            + (Name.empty() ? Tr(QT_TRANSLATE_NOOP("TBrowserRow", "(no name)")) : Name)
            + (HasIcon ? Tr(QT_TRANSLATE_NOOP("TBrowserRow", ", with an icon")) : AnsiString()) + "\n";
    if (!Message.empty())
        Text += Tr(QT_TRANSLATE_NOOP("TBrowserRow", "Message: ")) + Message + "\n";
    if (!Reason.empty())
        Text += Tr(QT_TRANSLATE_NOOP("TBrowserRow", "Reason: ")) + Reason + "\n";
    return Text;
}

AnsiString TBrowserRow::ReasonText() const
{
    // With both empty this returns an empty text, without stray brackets.
    if (Message.empty())
        return Reason;
    if (Reason.empty())
        return Message;
    return Message + " (" + Reason + ")";
}

// File, Name, Registered, HasIcon and Plugin keep their values whatever the verdict.
void TBrowserRow::SetVerdict(const TVetVerdict& Verdict)
{
    switch (Verdict.Outcome) {
    case TVetOutcome::Loaded: return;
    case TVetOutcome::Refused: Outcome = TRowOutcome::Refused; break;
    case TVetOutcome::Failed: Outcome = TRowOutcome::Failed; break;
    case TVetOutcome::Crashed: Outcome = TRowOutcome::Crashed; break;
    case TVetOutcome::Exited: Outcome = TRowOutcome::Exited; break;
    case TVetOutcome::NoAnswer: Outcome = TRowOutcome::NoAnswer; break;
    case TVetOutcome::NotVetted:
        // Why vetting was not done is said once for the walk, not on every row.
        Outcome = TRowOutcome::NotVetted;
        Message = "not loaded, since it was not vetted";
        Reason.clear();
        return;
    }
    Message = DescribeVerdict(Verdict);
    // Clears any earlier reason, since only two of the outcomes set a new one below.
    Reason.clear();
    // A crash, an end and a silence name their stage already; a refusal and a throw do not.
    if (Verdict.Outcome == TVetOutcome::Refused || Verdict.Outcome == TVetOutcome::Failed) {
        // Picks the preposition: a refusal while LookingUp starts with "while ", one at a stage
        // other than these two with "in ".
        const bool Before = Verdict.Stage == TVetStage::Loading || Verdict.Stage == TVetStage::LookingUp;
        Reason = AnsiString(Before ? "while " : "in ") + VetStageName(Verdict.Stage) + ", in the vetting process";
    }
}
