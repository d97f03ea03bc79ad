// What a scanner, or anything a plugin runs inside it, may write to the scanner's parent, read
// the way the parent reads it: in pieces, frame by frame, each body decoded as a report (and,
// for the scanner's side, as a request). A body either decodes or is refused; one that
// decodes reads back the same once written again. Anything else, or any sanitizer report,
// is a finding.
#include <ScanProtocol.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using namespace ScanProtocol;

bool Same(const TVetVerdict& A, const TVetVerdict& B)
{
    return A.FileName == B.FileName && A.Path == B.Path && A.Outcome == B.Outcome && A.Stage == B.Stage
        && A.Name == B.Name && A.Icon == B.Icon && A.IconHandle == B.IconHandle && A.Message == B.Message
        && A.Reason == B.Reason && A.Signal == B.Signal && A.ExitStatus == B.ExitStatus
        && A.WaitedSeconds == B.WaitedSeconds && A.FromCache == B.FromCache && A.Identity == B.Identity;
}

bool Same(const TReport& A, const TReport& B)
{
    if (A.Kind != B.Kind || A.Id != B.Id)
        return false;
    switch (A.Kind) {
    case TKind::Ready:
        return A.Version == B.Version;
    case TKind::Verdict:
        // A decoded verdict holds nothing the frame does not carry.
        return A.Last == B.Last && Same(A.Verdict, B.Verdict) && A.Verdict.Path.empty() && A.Verdict.Signal == 0
            && A.Verdict.ExitStatus == 0 && A.Verdict.WaitedSeconds == 0 && !A.Verdict.FromCache
            && A.Verdict.Outcome <= TVetOutcome::Failed;
    case TKind::Broken:
        return A.Problem == B.Problem;
    }
    return false;
}

void Check(bool Holds)
{
    if (!Holds)
        __builtin_trap();
}

void Body(const std::string& Bytes)
{
    TReport Report;
    if (DecodeReport(Bytes, Report)) {
        std::string Frame;
        AppendReport(Frame, Report);
        TFrameReader Again;
        Again.Append(Frame.data(), Frame.size());
        std::string Read;
        TReport Back;
        Check(Again.Next(Read) && DecodeReport(Read, Back) && Same(Report, Back));
    }
    TRequest Request;
    if (DecodeRequest(Bytes, Request)) {
        std::string Frame;
        AppendRequest(Frame, Request);
        TFrameReader Again;
        Again.Append(Frame.data(), Frame.size());
        std::string Read;
        TRequest Back;
        Check(Again.Next(Read) && DecodeRequest(Read, Back) && Back.Kind == Request.Kind && Back.Id == Request.Id
            && Back.Path == Request.Path);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size == 0)
        return 0;
    // The first byte says how the rest arrives: in pieces of that many bytes (0: all at once).
    const std::size_t Piece = Data[0] == 0 ? Size : Data[0];
    TFrameReader Reader;
    std::string Bytes;
    for (std::size_t At = 1; At < Size; At += Piece) {
        const std::size_t Take = std::min(Piece, Size - At);
        Reader.Append(reinterpret_cast<const char*>(Data) + At, Take);
        while (Reader.Next(Bytes))
            Body(Bytes);
    }
    return 0;
}
