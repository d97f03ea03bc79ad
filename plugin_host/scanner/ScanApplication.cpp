// The scanner's application module (ScanApplication.h).
#include "ScanApplication.h"

#include <platform/Forms.h>

#include <cstdlib>
#include <exception>
#include <type_traits>

namespace {

// The presenter installed at the start is the same one each scan passes to ScanFile.
TRecordingPresenter& Boxes()
{
    static TRecordingPresenter Instance;
    return Instance;
}

} // namespace

extern "C" RYVO_API bool RyvoScannerStartApplication(AnsiString& Problem)
{
    // Qt chooses its platform from this when its application starts, so it is set before
    // Initialize.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    try {
        Application->Initialize();
        // Made now: a plugin's first RegisterPlugin call does not pay for it.
        Application->Handle();
    } catch (...) {
        Problem = "cannot initialise the application: " + ExceptionText(std::current_exception());
        return false;
    }
    SetDialogPresenter(&Boxes());
    return true;
}

extern "C" RYVO_API void RyvoScannerScanWithApplication(const ScanProtocol::TRequest& Request,
    std::atomic<std::uint64_t>& Board, TFileScan& Scan)
{
    // ScanFile's result replaces Scan whole, so the caller's count is kept aside: 1 on entry and 2
    // from ScanFile leave 3.
    const int Opens = Scan.Opens;
    Scan = ScanFile(Request, Board, Boxes());
    Scan.Opens += Opens;
}

// dlsym yields untyped addresses, so a signature that differs from the header's must fail here, at
// compile time.
static_assert(std::is_same_v<decltype(&RyvoScannerStartApplication), TStartApplication>);
static_assert(std::is_same_v<decltype(&RyvoScannerScanWithApplication), TScanWithApplication>);
