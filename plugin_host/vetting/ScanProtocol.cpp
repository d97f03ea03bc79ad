/*
 * Turns requests and reports into length-prefixed frames appended to a byte string, and turns
 * received bytes back into messages. On the way out, a frame object reserves the length, small put
 * functions append the fields, and its destructor fills the length in. On the way in, the frame
 * reader cuts whole bodies out of the stream and a bounds-checked cursor decodes them field by
 * field. Nothing in a body names its fields, so each reader must take them in exactly the order
 * its writer put them. The stage board's word is packed and unpacked here too, apart from the
 * frames.
 */
#include "ScanProtocol.h"

#include <atomic>
#include <cstring>

namespace ScanProtocol {
namespace {

static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the stage board is shared between processes");

// A frame longer than this is not one the other end sent on purpose.
constexpr std::uint32_t MaxFrame = 64u << 20;

void PutWord(std::string& Out, std::uint32_t Value)
{
    char Bytes[sizeof Value];
    std::memcpy(Bytes, &Value, sizeof Value);
    Out.append(Bytes, sizeof Bytes);
}

void PutLong(std::string& Out, std::uint64_t Value)
{
    char Bytes[sizeof Value];
    std::memcpy(Bytes, &Value, sizeof Value);
    Out.append(Bytes, sizeof Bytes);
}

// The length goes first, so the text may hold zero bytes; an empty text is just four zero bytes.
void PutText(std::string& Out, const AnsiString& Text)
{
    PutWord(Out, static_cast<std::uint32_t>(Text.size()));
    Out += Text;
}

// Reads the body front to back; any read past its end makes the whole decode fail.
class TCursor {
public:
    explicit TCursor(const std::string& Body) : FBody(Body) { }

    bool Word(std::uint32_t& Value)
    {
        // FPos never passes the end, so this subtraction cannot wrap around; the same holds in the
        // other reads.
        if (FBody.size() - FPos < sizeof Value)
            return false;
        std::memcpy(&Value, FBody.data() + FPos, sizeof Value);
        FPos += sizeof Value;
        return true;
    }
    // Serves signed and unsigned fields alike: the bits are copied unchanged, so a negative value
    // sent through PutLong's unsigned parameter comes back negative.
    template <class T>
    bool Long(T& Value)
    {
        static_assert(sizeof(T) == sizeof(std::uint64_t));
        if (FBody.size() - FPos < sizeof Value)
            return false;
        std::memcpy(&Value, FBody.data() + FPos, sizeof Value);
        FPos += sizeof Value;
        return true;
    }
    bool Byte(std::uint8_t& Value)
    {
        if (FPos >= FBody.size())
            return false;
        Value = static_cast<std::uint8_t>(FBody[FPos++]);
        return true;
    }
    bool Text(AnsiString& Value)
    {
        std::uint32_t Size = 0;
        // Size comes from the other end and is compared with what remains, not added to FPos,
        // before anything is allocated for it.
        if (!Word(Size) || FBody.size() - FPos < Size)
            return false;
        Value.assign(FBody, FPos, Size);
        FPos += Size;
        return true;
    }
    bool AtEnd() const noexcept { return FPos == FBody.size(); }

private:
    const std::string& FBody;
    std::size_t FPos = 0;
};

// Last is the highest value accepted, itself included. Only this upper bound is checked, so it
// fits enums whose values run from 0 without gaps.
template <class E>
bool Enum(TCursor& In, E& Value, E Last)
{
    std::uint8_t Byte = 0;
    if (!In.Byte(Byte) || Byte > static_cast<std::uint8_t>(Last))
        return false;
    Value = static_cast<E>(Byte);
    return true;
}

// Leaves room for the frame's length and fills it in once the body is written.
class TFrame {
public:
    explicit TFrame(std::string& Out) : FOut(Out), FAt(Out.size()) { PutWord(Out, 0); }
    ~TFrame()
    {
        const auto Size = static_cast<std::uint32_t>(FOut.size() - FAt - sizeof(std::uint32_t));
        std::memcpy(FOut.data() + FAt, &Size, sizeof Size);
    }
    TFrame(const TFrame&) = delete;
    TFrame& operator=(const TFrame&) = delete;

private:
    std::string& FOut;
    // An offset, not a pointer: the string may move its storage as the body is appended.
    std::size_t FAt;
};

} // namespace

// The stage is stored plus one, so no real word is zero, which stands for "no stage yet". Id 5
// with a stage of value 2 gives 0x503: 5 in the bits from 8 up, 3 in the low byte.
std::uint64_t BoardWord(std::uint32_t Id, TVetStage Stage) noexcept
{
    return (static_cast<std::uint64_t>(Id) << 8) | (static_cast<std::uint64_t>(Stage) + 1);
}

bool ReadBoardWord(std::uint64_t Word, std::uint32_t& Id, TVetStage& Stage) noexcept
{
    const std::uint64_t Low = Word & 0xff;
    // An id fills bits 8 to 39, so anything set from bit 40 up cannot have come from BoardWord. Id
    // and Stage are left untouched on failure.
    if (Low == 0 || Low - 1 > static_cast<std::uint64_t>(TVetStage::Exit) || (Word >> 40) != 0)
        return false;
    Id = static_cast<std::uint32_t>(Word >> 8);
    Stage = static_cast<TVetStage>(Low - 1);
    return true;
}

void AppendRequest(std::string& Out, const TRequest& Request)
{
    // Lives until the function returns, so the length covers all that is appended below. A
    // withdrawal has a body of 5 bytes, kind and id, and takes 9 with its length.
    TFrame Frame(Out);
    Out += static_cast<char>(Request.Kind);
    PutWord(Out, Request.Id);
    if (Request.Kind == TRequestKind::Scan)
        PutText(Out, Request.Path);
}

namespace {

// What a scanner decides of a file, as TReport::Verdict says.
void PutVerdict(std::string& Out, const TVetVerdict& Verdict)
{
    Out += static_cast<char>(Verdict.Stage);
    Out += static_cast<char>(Verdict.Outcome);
    Out += static_cast<char>(Verdict.Icon);
    // The low half goes before the high half: a handle of 0x100000002 is sent as 2, then 1.
    PutWord(Out, static_cast<std::uint32_t>(Verdict.IconHandle));
    PutWord(Out, static_cast<std::uint32_t>(Verdict.IconHandle >> 32));
    PutText(Out, Verdict.Name);
    PutText(Out, Verdict.Message);
    PutText(Out, Verdict.Reason);
    PutLong(Out, Verdict.Identity.Device);
    PutLong(Out, Verdict.Identity.Inode);
    PutLong(Out, static_cast<std::uint64_t>(Verdict.Identity.Size));
    PutLong(Out, static_cast<std::uint64_t>(Verdict.Identity.Modified));
    PutLong(Out, static_cast<std::uint64_t>(Verdict.Identity.Changed));
}

// A scanner can only have loaded, refused or failed a file: what else befell it is told by
// how the scanner ended, which only the parent sees.
bool GetVerdict(TCursor& In, TVetVerdict& Verdict)
{
    std::uint32_t Low = 0;
    std::uint32_t High = 0;
    // Decoded into a fresh verdict and moved out only when complete: a failure leaves the caller's
    // verdict as it was, and fields that are not sent get their defaults even if the caller reuses
    // its object.
    TVetVerdict V;
    // The || chain runs left to right and stops at the first failure, which is what keeps the
    // reads in PutVerdict's order.
    if (!Enum(In, V.Stage, TVetStage::Exit) || !Enum(In, V.Outcome, TVetOutcome::Failed)
        || !Enum(In, V.Icon, TVetIcon::Unknown) || !In.Word(Low) || !In.Word(High) || !In.Text(V.Name)
        || !In.Text(V.Message) || !In.Text(V.Reason) || !In.Long(V.Identity.Device) || !In.Long(V.Identity.Inode)
        || !In.Long(V.Identity.Size) || !In.Long(V.Identity.Modified) || !In.Long(V.Identity.Changed))
        return false;
    V.IconHandle = static_cast<std::uint64_t>(High) << 32 | Low;
    Verdict = std::move(V);
    return true;
}

void PutEnvelope(std::string& Out, TKind Kind, std::uint32_t Id)
{
    Out += static_cast<char>(Kind);
    PutWord(Out, Id);
}

} // namespace

void AppendVerdict(std::string& Out, std::uint32_t Id, bool Last, const TVetVerdict& Verdict)
{
    TFrame Frame(Out);
    PutEnvelope(Out, TKind::Verdict, Id);
    Out += static_cast<char>(Last ? 1 : 0);
    PutVerdict(Out, Verdict);
}

void AppendReport(std::string& Out, const TReport& Report)
{
    // Handed over before a TFrame exists here, since AppendVerdict opens its own; otherwise the
    // frame would carry two lengths.
    if (Report.Kind == TKind::Verdict) {
        AppendVerdict(Out, Report.Id, Report.Last, Report.Verdict);
        return;
    }
    TFrame Frame(Out);
    PutEnvelope(Out, Report.Kind, Report.Id);
    if (Report.Kind == TKind::Ready)
        PutWord(Out, Report.Version);
    else
        PutText(Out, Report.Problem);
}

bool TFrameReader::Next(std::string& Body)
{
    const std::size_t Have = FBuffer.size() - FStart;
    std::uint32_t Size = 0;
    if (Have < sizeof Size)
        return false;
    std::memcpy(&Size, FBuffer.data() + FStart, sizeof Size);
    if (Size > MaxFrame) {
        // Nothing after a frame this size can be trusted; hand out an empty body, which no
        // decoder accepts, so that the reader's owner gives up on this stream.
        Body.clear();
        FBuffer.clear();
        FStart = 0;
        return true;
    }
    // The body has not all arrived. FStart stays put, so the next call reads the same length again
    // once more bytes were appended.
    if (Have - sizeof Size < Size)
        return false;
    Body.assign(FBuffer, FStart + sizeof Size, Size);
    FStart += sizeof Size + Size;
    // Drop what was handed out once it is most of the buffer, so appending stays cheap.
    if (FStart > 4096 && FStart * 2 > FBuffer.size()) {
        FBuffer.erase(0, FStart);
        FStart = 0;
    }
    return true;
}

bool DecodeRequest(const std::string& Body, TRequest& Request)
{
    TCursor In(Body);
    std::uint8_t Kind = 0;
    if (!In.Byte(Kind) || !In.Word(Request.Id))
        return false;
    // A byte that names no kind is still a valid value of the enum, whose underlying type is
    // fixed, and falls to the default case.
    Request.Kind = static_cast<TRequestKind>(Kind);
    switch (Request.Kind) {
    case TRequestKind::Scan:
        if (!In.Text(Request.Path))
            return false;
        break;
    case TRequestKind::Withdraw:
        // The caller may reuse Request, so a path from an earlier scan must not linger in a
        // withdrawal.
        Request.Path.clear();
        break;
    default:
        return false;
    }
    // Bytes left over make the message malformed too. On failure Request may already be partly
    // overwritten, so its content counts only when this returns true.
    return In.AtEnd();
}

bool DecodeReport(const std::string& Body, TReport& Report)
{
    TCursor In(Body);
    std::uint8_t Kind = 0;
    if (!In.Byte(Kind) || !In.Word(Report.Id))
        return false;
    Report.Kind = static_cast<TKind>(Kind);
    switch (Report.Kind) {
    case TKind::Ready:
        // The first scanners sent no version; theirs reads as 0, which no parent accepts.
        Report.Version = 0;
        // A body of 5 bytes ends after the id and keeps version 0; one of 9 bytes carries the
        // version. Lengths in between fail in Word.
        if (!In.AtEnd() && !In.Word(Report.Version))
            return false;
        break;
    case TKind::Verdict: {
        std::uint8_t Last = 0;
        // The flag must be exactly 0 or 1; any other byte fails the whole report.
        if (!In.Byte(Last) || Last > 1 || !GetVerdict(In, Report.Verdict))
            return false;
        Report.Last = Last == 1;
        break;
    }
    case TKind::Broken:
        if (!In.Text(Report.Problem))
            return false;
        break;
    default:
        return false;
    }
    return In.AtEnd();
}

bool TakeRequests(TFrameReader& Frames, std::deque<TRequest>& Queue)
{
    std::string Body;
    TRequest Request;
    while (Frames.Next(Body)) {
        if (!DecodeRequest(Body, Request)) {
            // Drops requests queued by earlier calls as well, not just those from this batch.
            Queue.clear();
            return false;
        }
        if (Request.Kind == TRequestKind::Scan) {
            // Moving from Request is fine although the loop reuses it: a successful decode sets
            // its kind, id and path anew.
            Queue.push_back(std::move(Request));
            continue;
        }
        const std::uint32_t Id = Request.Id;
        // Frames are handled in order, so a scan and its withdrawal arriving together cancel out.
        // An id that is no longer queued removes nothing and is no error.
        std::erase_if(Queue, [Id](const TRequest& Queued) { return Queued.Id == Id; });
    }
    return true;
}

} // namespace ScanProtocol
