/*
 * Reports the exception currently being handled and lets none escape to its caller. It must be
 * called from within a catch block, since the rethrow below needs a current exception.
 */
#include <platform/Application.h>
#include <platform/Dialogs.h>
#include <platform/QtDispatch.h>

#include <cstdio>

void HandleDispatchException(TObject* Sender) noexcept
{
    try {
        if (Application) {
            Application->HandleException(Sender);
            return;
        }
        try {
            // Without an Application, rethrowing recovers the exception's type: EAbort ends
            // silently, and the others are shown in a box.
            throw;
        } catch (const EAbort&) {
        } catch (const std::exception& E) {
            DialogPresenter().Present(TMessageBox{TMessageKind::Error, ApplicationTitle(), E.what(), {}});
        } catch (...) {
            DialogPresenter().Present(TMessageBox{TMessageKind::Error, ApplicationTitle(), "Unknown exception", {}});
        }
    } catch (const std::exception& E) {
        // The handler itself failed: the loop must still go on, so the failure goes to stderr.
        std::fprintf(stderr, "exception while handling an exception: %s\n", E.what());
    } catch (...) {
        std::fprintf(stderr, "exception while handling an exception\n");
    }
}
