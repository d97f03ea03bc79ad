// The scanner protocol's frames: what one end writes, the other reads back whole, and what
// neither end would write is refused.
#include <ScanProtocol.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace ScanProtocol;

// Returns the bodies of the complete frames in Stream, in order and without their length prefix.
// An unfinished frame at the end is dropped silently, so tests check the number of bodies before
// they index them.
std::vector<std::string> Bodies(const std::string& Stream)
{
    TFrameReader Reader;
    std::vector<std::string> Result;
    // A byte at a time: frames come whole however the stream is cut.
    std::string Body;
    for (const char Byte : Stream) {
        Reader.Append(&Byte, 1);
        while (Reader.Next(Body))
            Result.push_back(Body);
    }
    return Result;
}

TEST(ScanProtocol, RequestsAndWithdrawalsReadBackAsWritten)
{
    std::string Stream;
    AppendRequest(Stream, {TRequestKind::Scan, 7, "/plugins/a.so"});
    AppendRequest(Stream, {TRequestKind::Withdraw, 7, {}});
    AppendRequest(Stream, {TRequestKind::Scan, 8, ""});
    const std::vector<std::string> Read = Bodies(Stream);
    ASSERT_EQ(Read.size(), 3u);
    TRequest Request;
    ASSERT_TRUE(DecodeRequest(Read[0], Request));
    EXPECT_EQ(Request.Kind, TRequestKind::Scan);
    EXPECT_EQ(Request.Id, 7u);
    EXPECT_EQ(Request.Path, "/plugins/a.so");
    ASSERT_TRUE(DecodeRequest(Read[1], Request));
    EXPECT_EQ(Request.Kind, TRequestKind::Withdraw);
    EXPECT_EQ(Request.Id, 7u);
    // Request still held "/plugins/a.so" from the first decode, so this also shows that decoding a
    // withdrawal clears the old path.
    EXPECT_EQ(Request.Path, "");
    ASSERT_TRUE(DecodeRequest(Read[2], Request));
    EXPECT_EQ(Request.Id, 8u);
}

TEST(ScanProtocol, ReportsReadBackAsWritten)
{
    TReport Ready;
    TReport Verdict;
    Verdict.Kind = TKind::Verdict;
    Verdict.Id = 41;
    Verdict.Last = true;
    TVetVerdict& V = Verdict.Verdict;
    V.Stage = TVetStage::Glyph;
    V.Outcome = TVetOutcome::Refused;
    V.Icon = TVetIcon::Unknown;
    // The handle needs more than 32 bits: cut to that width it would read back as 0x89abcdef.
    V.IconHandle = 0x123456789abcdefULL;
    V.Name = "N";
    V.Message = "M";
    V.Reason = "R";
    // One number is negative and the last is beyond 32 bits, so a lost sign or a narrowed field
    // shows when Identity is compared.
    V.Identity = {0xfd01, 1234567, 14240, -1000000001, 1700000000123456789};
    // The parent's own fields: never sent, so never taken from a scanner.
    V.FileName = "a.so";
    V.Path = "/plugins/a.so";
    V.Signal = 11;
    V.ExitStatus = 3;
    V.WaitedSeconds = 2;
    V.FromCache = true;
    TReport Broken;
    Broken.Kind = TKind::Broken;
    Broken.Problem = "why";
    std::string Stream;
    for (const TReport* Report : {&Ready, &Verdict, &Broken})
        AppendReport(Stream, *Report);
    std::string Direct;
    // Given the same id, last flag and verdict, AppendVerdict must write the same bytes as
    // AppendReport; the comparison with Read[1] checks it.
    AppendVerdict(Direct, 41, true, V);
    const std::vector<std::string> Read = Bodies(Stream);
    ASSERT_EQ(Read.size(), 3u);
    EXPECT_EQ(Bodies(Direct), std::vector<std::string>{Read[1]});

    TReport Got;
    ASSERT_TRUE(DecodeReport(Read[0], Got));
    EXPECT_EQ(Got.Kind, TKind::Ready);
    EXPECT_EQ(Got.Version, Version);
    ASSERT_TRUE(DecodeReport(Read[1], Got));
    EXPECT_EQ(Got.Kind, TKind::Verdict);
    EXPECT_EQ(Got.Id, 41u);
    EXPECT_TRUE(Got.Last);
    const TVetVerdict& G = Got.Verdict;
    EXPECT_EQ(G.Stage, TVetStage::Glyph);
    EXPECT_EQ(G.Outcome, TVetOutcome::Refused);
    EXPECT_EQ(G.Icon, TVetIcon::Unknown);
    EXPECT_EQ(G.IconHandle, 0x123456789abcdefULL);
    EXPECT_EQ(G.Name + G.Message + G.Reason, "NMR");
    EXPECT_EQ(G.Identity, V.Identity);
    EXPECT_EQ(G.FileName + G.Path, "");
    EXPECT_EQ(G.Signal, 0);
    EXPECT_EQ(G.ExitStatus, 0);
    EXPECT_EQ(G.WaitedSeconds, 0);
    EXPECT_FALSE(G.FromCache);
    ASSERT_TRUE(DecodeReport(Read[2], Got));
    EXPECT_EQ(Got.Kind, TKind::Broken);
    EXPECT_EQ(Got.Problem, "why");
}

TEST(ScanProtocol, AReadyWithoutAVersionReadsAsVersionZero)
{
    TReport Got;
    // The length is passed because the zero bytes would otherwise end the string after "R". The
    // body stops after the four bytes that follow the kind, just where the version would begin.
    ASSERT_TRUE(DecodeReport(std::string("R\0\0\0\0", 5), Got));
    EXPECT_EQ(Got.Kind, TKind::Ready);
    EXPECT_EQ(Got.Version, 0u);
}

struct TBadBody {
    const char* Name;
    std::string Body;
};

class BadReportTest : public testing::TestWithParam<TBadBody> { };

TEST_P(BadReportTest, IsRefused)
{
    TReport Got;
    EXPECT_FALSE(DecodeReport(GetParam().Body, Got));
}

// Gives a valid verdict body to damage: substr(4) drops the frame's four length bytes. The kind is
// then byte 0, the id bytes 1 to 4, the last flag byte 5, the stage byte 6 and the outcome byte 7,
// which are the offsets the cases below overwrite. A change to the layout must move them too.
std::string VerdictBody()
{
    TReport Verdict;
    Verdict.Kind = TKind::Verdict;
    Verdict.Verdict.Name = "name";
    std::string Frame;
    AppendReport(Frame, Verdict);
    return Frame.substr(4);
}

// The verdict cases each start from a valid body and spoil one thing, so a refusal can be traced
// to that one fault. The final lambda turns Name into the test's suffix, so names must be unique
// and made of characters gtest accepts.
INSTANTIATE_TEST_SUITE_P(Bodies, BadReportTest, testing::Values(
    TBadBody{"Empty", ""},
    TBadBody{"UnknownKind", std::string("X\0\0\0\0", 5)},
    TBadBody{"ReadyWithAShortVersion", std::string("R\0\0\0\0\2\0", 7)},
    TBadBody{"ReadyWithMore", std::string("R\0\0\0\0\2\0\0\0!", 10)},
    TBadBody{"VerdictCutShort", VerdictBody().substr(0, VerdictBody().size() - 1)},
    TBadBody{"VerdictWithMore", VerdictBody() + "!"},
    TBadBody{"LastNeitherYesNorNo", [] { std::string B = VerdictBody(); B[5] = 2; return B; }()},
    TBadBody{"StageOutOfRange", [] { std::string B = VerdictBody(); B[6] = 99; return B; }()},
    // Only the parent can see a crash, an end or a silence.
    TBadBody{"OutcomeOnlyTheParentCanTell", [] { std::string B = VerdictBody(); B[7] = static_cast<char>(TVetOutcome::Crashed); return B; }()},
    TBadBody{"TextLongerThanTheBody", [] { std::string B = VerdictBody(); B[17] = '\x7f'; return B; }()}),
    [](const testing::TestParamInfo<TBadBody>& Info) { return std::string(Info.param.Name); });

TEST(ScanProtocol, BadRequestsAreRefused)
{
    TRequest Request;
    // In order: no kind at all; a scan with id 1 but no path length; an unknown kind; a withdrawal
    // with a byte too many; and a scan whose path claims 9 bytes where 2 follow. An empty path
    // still needs its length, which is why the second is refused.
    for (const std::string& Body : {std::string(""), std::string("S\1\0\0\0", 5), std::string("Q\1\0\0\0", 5),
             std::string("W\1\0\0\0!", 6), std::string("S\1\0\0\0\x09\0\0\0ab", 11)})
        EXPECT_FALSE(DecodeRequest(Body, Request)) << testing::PrintToString(Body);
}

TEST(ScanProtocol, AFrameTooLongForAnyoneEndsTheStream)
{
    TFrameReader Reader;
    // The literal is split because a, b and c are hex digits and would be read as part of the last
    // escape.
    const std::string Stream("\xff\xff\xff\xff" "abc", 7);
    Reader.Append(Stream.data(), Stream.size());
    std::string Body = "left over";
    // The prefix claims 4294967295 bytes. Next does not wait for them but yields one body that
    // fails to decode, so a reading loop meets the broken stream as a bad report; after that "abc"
    // yields nothing.
    ASSERT_TRUE(Reader.Next(Body));
    TReport Got;
    EXPECT_FALSE(DecodeReport(Body, Got));
    EXPECT_FALSE(Reader.Next(Body));
}

} // namespace
