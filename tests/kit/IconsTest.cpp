// Icons from image data, as plugins make them: no application object exists in this process.
#include <platform/Icons.h>
#include <platform/QtIcons.h>

#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A file that can't be opened gives an empty vector and no error, so a caller that needs the data
// has to check for that.
std::vector<unsigned char> ReadFile(const char* Path)
{
    // Binary mode stops newline translation on Windows, which would change the bytes of a PNG.
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// Frees the icon on every way out of a test.
struct TIconHolder {
    HICON Icon;
    // A failed ASSERT returns from the test body early, and the destructor still runs then. Icon
    // may be null here, since DestroyIcon accepts that.
    ~TIconHolder() { DestroyIcon(Icon); }
};

struct TSample {
    const char* Path;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of TSample.
// Failures then show the path instead of raw bytes.
void PrintTo(const TSample& Sample, std::ostream* Out)
{
    *Out << Sample.Path;
}

class SampleIconTest : public testing::TestWithParam<TSample> { };

TEST_P(SampleIconTest, DecodesWithoutAnApplication)
{
    // Constructing a QCoreApplication anywhere in this process, such as in a custom main, makes
    // this fail.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    const auto Bytes = ReadFile(GetParam().Path);
    ASSERT_FALSE(Bytes.empty()) << GetParam().Path;

    TIconHolder Holder{CreateIconFromImageData(Bytes.data(), Bytes.size())};
    ASSERT_NE(Holder.Icon, nullptr);
    int Width = 0;
    int Height = 0;
    EXPECT_EQ(GetIconSize(Holder.Icon, &Width, &Height), 1);
    EXPECT_EQ(Width, 32);
    EXPECT_EQ(Height, 32);

    // The host sees exactly the pixels of the file.
    const QImage Expected = QImage(GetParam().Path).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // QImage equality compares the format as well as the pixels, so the file's image is converted
    // to premultiplied ARGB first.
    EXPECT_EQ(IconImage(Holder.Icon), Expected);
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleIconTest,
    testing::Values(TSample{RYVO_GREETER_PNG}, TSample{RYVO_CLOCK_PNG}));

struct TBadData {
    const char* Name;
    std::vector<unsigned char> Bytes;
    // When set, the test passes null but keeps the size of Bytes, so the NullPointer case sends a
    // null pointer with size 3.
    bool NullPointer;
};

void PrintTo(const TBadData& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

class BadImageDataTest : public testing::TestWithParam<TBadData> { };

TEST_P(BadImageDataTest, GivesNoIcon)
{
    const TBadData& Case = GetParam();
    EXPECT_EQ(CreateIconFromImageData(Case.NullPointer ? nullptr : Case.Bytes.data(), Case.Bytes.size()), nullptr);
}

std::vector<unsigned char> Text(const std::string& S) { return {S.begin(), S.end()}; }

std::vector<unsigned char> TruncatedPng()
{
    auto Bytes = ReadFile(RYVO_GREETER_PNG);
    // Keeps the first third, so a 900-byte file becomes 300 bytes: the start is intact, but the
    // image data breaks off.
    Bytes.resize(Bytes.size() / 3);
    return Bytes;
}

// The lambda's names become part of the test names, so each must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Inputs, BadImageDataTest,
    testing::Values(
        TBadData{"NullPointer", {1, 2, 3}, true},
        TBadData{"Empty", {}, false},
        TBadData{"PlainText", Text("this is not an image"), false},
        TBadData{"PngSignatureOnly", {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a}, false},
        TBadData{"TruncatedPng", TruncatedPng(), false}),
    [](const testing::TestParamInfo<TBadData>& Info) { return std::string(Info.param.Name); });

TEST(IconHandles, ForeignHandlesAreNeverRead)
{
    // What a plugin may hand out without the platform: any pointer at all.
    char NotAnIcon[16] = {};
    auto* Foreign = reinterpret_cast<HICON>(NotAnIcon);
    // A value no real width can have shows that a failed call leaves the output alone.
    int Width = -1;
    EXPECT_EQ(GetIconSize(Foreign, &Width, nullptr), 0);
    EXPECT_EQ(Width, -1);
    EXPECT_TRUE(IconImage(Foreign).isNull());
    EXPECT_TRUE(IconImage(nullptr).isNull());
    EXPECT_EQ(GetIconSize(nullptr, nullptr, nullptr), 0);
    // This points to stack memory, so any attempt to free it would corrupt the process.
    DestroyIcon(Foreign);
    DestroyIcon(nullptr);
}

TEST(IconHandles, DestroyedIconIsGoneButItsImageCopyStays)
{
    const auto Bytes = ReadFile(RYVO_CLOCK_PNG);
    HICON Icon = CreateIconFromImageData(Bytes.data(), Bytes.size());
    ASSERT_NE(Icon, nullptr);
    const QImage Kept = IconImage(Icon);
    DestroyIcon(Icon);
    EXPECT_EQ(GetIconSize(Icon, nullptr, nullptr), 0);
    EXPECT_TRUE(IconImage(Icon).isNull());
    DestroyIcon(Icon); // a second time is ignored
    EXPECT_EQ(Kept.size(), QSize(32, 32));
}

TEST(IconHandles, EachCallMakesAnIconOfItsOwn)
{
    const auto Bytes = ReadFile(RYVO_GREETER_PNG);
    TIconHolder First{CreateIconFromImageData(Bytes.data(), Bytes.size())};
    TIconHolder Second{CreateIconFromImageData(Bytes.data(), Bytes.size())};
    ASSERT_NE(First.Icon, nullptr);
    ASSERT_NE(Second.Icon, nullptr);
    EXPECT_NE(First.Icon, Second.Icon);
    DestroyIcon(First.Icon);
    // Clears the handle so that the holder doesn't destroy the same icon again at the end of the
    // test.
    First.Icon = nullptr;
    EXPECT_EQ(GetIconSize(Second.Icon, nullptr, nullptr), 1);
}

} // namespace
