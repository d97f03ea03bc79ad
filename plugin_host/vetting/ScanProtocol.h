#pragma once

// Not part of the kit's API: what the plugin scanner and its parent say to each other.
//
// One stream socket, descriptor 3 in the scanner. Every message is a frame: a 32-bit length,
// then that many bytes. The parent sends requests (an id and a path) and withdrawals (the id
// of a request not to be begun after all); closing its end means no more. The scanner answers
// Ready once, with the protocol's version, then for each request it did not skip, in order, a
// Verdict frame; Broken says why it cannot go on. A verdict marked Last is the scanner's final
// word: something the file left behind (a process, a thread) could speak in its name after
// it, so the parent believes nothing more from that socket. Both ends run on the same
// machine, so numbers go in the machine's own byte order.
//
// The stage a file is in goes on the stage board instead, one shared page, descriptor 4 in
// the scanner: before each stage the scanner stores there one word with the request's id and
// the stage. That costs no system call and wakes no one, so a file costs its parent one
// wakeup; what the parent reads there once the scanner died or was killed is where it was.

#include <PluginVetter.h>

#include <cstdint>
#include <deque>
#include <string>

namespace ScanProtocol {

// The scanner's application module (scanner/ScanApplication.h), which lies beside the scanner.
inline constexpr const char* ApplicationModuleFile = "ryvo-plugin-scanner-application.so";

// The scanner's end of the socket.
inline constexpr int ScannerFd = 3;
// The stage board, and its size.
inline constexpr int BoardFd = 4;
inline constexpr std::size_t BoardSize = 4096;

// The board's word: zero until the first stage. Read and written as a std::atomic in the
// shared page, which is lock-free and so shared between processes.
std::uint64_t BoardWord(std::uint32_t Id, TVetStage Stage) noexcept;
// False when the word names no request and stage.
bool ReadBoardWord(std::uint64_t Word, std::uint32_t& Id, TVetStage& Stage) noexcept;

// Raised whenever a frame changes its meaning; a scanner that says another is not used.
inline constexpr std::uint32_t Version = 2;

// The message of a file that sent what is not its verdict.
inline constexpr const char* GarbledMessage = "garbled the scanner's reports to its parent";

enum class TKind : std::uint8_t { Ready = 'R', Verdict = 'V', Broken = 'B' };
enum class TRequestKind : std::uint8_t { Scan = 'S', Withdraw = 'W' };

struct TRequest {
    TRequestKind Kind = TRequestKind::Scan;
    std::uint32_t Id = 0;
    AnsiString Path; // Scan only
};

// A frame from the scanner: the envelope (kind and request id) around what it says.
struct TReport {
    TKind Kind = TKind::Ready;
    std::uint32_t Id = 0;
    std::uint32_t Version = ScanProtocol::Version; // Ready: 0 from a scanner that names none
    bool Last = false;                              // Verdict
    // Verdict: what the scanner decides of the file, Loaded, Refused or Failed with the
    // stage, name, icon, texts and the identity its check read from the file it opened (all
    // zero when it opened none). FileName and Path are the parent's, from its request, and
    // Signal, ExitStatus, WaitedSeconds and FromCache only the parent can tell: they are not
    // sent, and read back as a fresh verdict has them.
    TVetVerdict Verdict;
    AnsiString Problem; // Broken: why
};

void AppendRequest(std::string& Out, const TRequest& Request);
void AppendReport(std::string& Out, const TReport& Report);
// A Verdict frame, without a TReport to hold a copy of the verdict.
void AppendVerdict(std::string& Out, std::uint32_t Id, bool Last, const TVetVerdict& Verdict);

// Collects bytes as they arrive and hands out whole frames.
class TFrameReader {
public:
    void Append(const char* Data, std::size_t Size) { FBuffer.append(Data, Size); }
    // True with the next frame's body; false when no whole frame is there yet.
    bool Next(std::string& Body);

private:
    std::string FBuffer;
    std::size_t FStart = 0;
};

// False when the body is not a well-formed message of that kind.
bool DecodeRequest(const std::string& Body, TRequest& Request);
bool DecodeReport(const std::string& Body, TReport& Report);

// Takes every whole frame from Frames into Queue: a request is queued, a withdrawal removes the
// request of its id still queued (one already taken from the queue has begun, and its verdict
// comes all the same). False, with Queue emptied, at a frame that is not a request: nothing
// after it can be trusted.
bool TakeRequests(TFrameReader& Frames, std::deque<TRequest>& Queue);

} // namespace ScanProtocol
