#pragma once

#include <PluginVetter.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Vets the files of one walk in scanner processes while the browser loads them. The scanners
// are driven from a thread of the browser's own, so the window stays live while a scanner
// takes its time over a file; the verdicts are handed out in the order of the paths.
class TBrowserVetting {
public:
    TBrowserVetting(const TVetOptions& Options, std::vector<AnsiString> Paths);
    // Cancels, then waits for the thread.
    ~TBrowserVetting();
    TBrowserVetting(const TBrowserVetting&) = delete;
    TBrowserVetting& operator=(const TBrowserVetting&) = delete;

    // The verdict for that bare file name, calling Pump while it waits; null when no path has
    // that name. Quick when asked in the order of the paths. Whether the file loaded is the file
    // vetted is for the manager's check to tell (its OnFileChecked holds it against Identity).
    const TVetVerdict* Wait(const AnsiString& FileName, const std::function<void()>& Pump);
    // Waits for every verdict, calling Pump meanwhile, and hands out the report (which keeps
    // the verdicts in the cache); once only.
    TVetReport Finish(const std::function<void()>& Pump);
    // Ends the run at once, from the browser's thread (a Pump, say): the scanners are killed and
    // reaped, a Wait under way returns the file as not vetted, and later ones return null.
    void Cancel();

private:
    void Work();
    // Pump until Done holds; the lock is held whenever Done is asked.
    void WaitUntil(const std::function<bool()>& Done, const std::function<void()>& Pump);

    const TVetOptions FOptions;
    const std::vector<AnsiString> FPaths;
    std::vector<AnsiString> FNames;
    std::vector<TVetVerdict> FVerdicts; // the first FReady of them are in
    std::size_t FNextFind = 0;

    std::mutex FLock;
    std::condition_variable FChanged;
    std::size_t FReady = 0;
    bool FStop = false;
    TVetRun* FRun = nullptr; // the worker's, while it has one
    bool FEnded = false;
    TVetReport FReport;
    std::thread FWorker;
};
