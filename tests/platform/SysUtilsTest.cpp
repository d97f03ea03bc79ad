/*
 * Checks the directory search calls and the path helpers against real files and tables of expected
 * results. The search tests share a folder holding one entry of each kind; a helper runs a whole
 * search from FindFirst through FindNext to FindClose and copies out what each step reported, and
 * the tests compare those copies or drive a search record by hand. The path tests need no files
 * and compare strings. The last test follows one record through its life, from unopened through
 * the end of the search to closed.
 */
#include <platform/SysUtils.h>

#include <gtest/gtest.h>

#include <ryvo/test/TempFolder.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using RyvoTest::TTempFolder;

namespace {

// One folder holding every kind of entry the search tells apart.
class DirectorySearch : public testing::Test {
protected:
    // GoogleTest calls this once for each suite built on the fixture, so the table suite below
    // gets a folder of its own through the same static pointer. Tests must leave the entries as
    // they are, since the rest of the suite reads them too.
    static void SetUpTestSuite()
    {
        Folder = new TTempFolder();
        // The names carry the cases: "B.so" sorts before "alpha.so" only in byte order, "x.SO"
        // shows that case matters, and "a." and "noext" tell apart the masks that end in a dot.
        // The five bytes of "hello" are the size checked later.
        for (const char* Name : {"alpha.so", "readonly.so", ".hidden.so", "plügin é.so", "with space.so", "B.so",
                 "x.SO", "README.txt", "noext", "a."})
            std::ofstream(*Folder / Name) << "hello";
        chmod((*Folder / "readonly.so").c_str(), 0444);
        mkdir((*Folder / "dir.so").c_str(), 0755);
        mkdir((*Folder / "subdir").c_str(), 0755);
        // The target is relative, so it resolves from the link's own folder whatever the working
        // folder is.
        symlink("alpha.so", (*Folder / "link.so").c_str());
        symlink("missing-target.so", (*Folder / "broken.so").c_str());
        mkfifo((*Folder / "fifo.so").c_str(), 0644);
    }
    static void TearDownTestSuite()
    {
        delete Folder;
        Folder = nullptr;
    }

    struct TFound {
        std::string Name;
        int Attr;
        std::int64_t Size;
        std::int64_t Time;
    };

    // Runs one search to its end. FirstResult, when given, receives FindFirst's code, which an
    // empty result alone would not show.
    static std::vector<TFound> Search(const std::string& Mask, int Attr, int* FirstResult = nullptr)
    {
        std::vector<TFound> Result;
        TSearchRec F;
        int Code = FindFirst(*Folder / Mask, Attr, F);
        if (FirstResult)
            *FirstResult = Code;
        while (Code == 0) {
            // The fields are copied because FindNext reuses the same record for the next entry.
            Result.push_back({F.Name, F.Attr, F.Size, F.Time});
            Code = FindNext(F);
        }
        // Reached after a failed FindFirst as well, so closing a search that found nothing has to
        // work.
        FindClose(F);
        return Result;
    }

    static std::vector<std::string> Names(const std::string& Mask, int Attr)
    {
        std::vector<std::string> Result;
        for (const TFound& Found : Search(Mask, Attr))
            Result.push_back(Found.Name);
        return Result;
    }

    static TTempFolder* Folder;
};

TTempFolder* DirectorySearch::Folder = nullptr;

struct SearchCase {
    const char* Mask;
    int Attr;
    std::vector<std::string> Expected;
};

class DirectorySearchTable : public DirectorySearch, public testing::WithParamInterface<SearchCase> { };

// Comparing whole vectors also checks the order and catches an entry reported twice.
TEST_P(DirectorySearchTable, FindsExactlyTheseNamesInByteOrder)
{
    EXPECT_EQ(Names(GetParam().Mask, GetParam().Attr), GetParam().Expected)
        << "mask " << GetParam().Mask << ", attributes 0x" << std::hex << GetParam().Attr;
}

// What a search gives with no attributes asked for: regular files, read-only ones included, and
// links to them. The hidden file, the folders, the fifo and the broken link are left out.
const std::vector<std::string> OrdinarySo{"B.so", "alpha.so", "link.so", "plügin é.so", "readonly.so", "with space.so"};

// Attributes add kinds to the ordinary files and do not filter them: faDirectory gives the same
// six names plus "dir.so". A "?" stands for a whole character, so "pl?gin ?.so" finds a name whose
// accented letters take two bytes each in UTF-8. "no*." finds "noext", yet "*." finds only "a.".
INSTANTIATE_TEST_SUITE_P(Masks, DirectorySearchTable,
    testing::Values(
        SearchCase{"*.so", 0, OrdinarySo},
        SearchCase{"*.so", faReadOnly, OrdinarySo},
        SearchCase{"*.so", faArchive, OrdinarySo},
        SearchCase{"*.so", faHidden, {".hidden.so", "B.so", "alpha.so", "link.so", "plügin é.so", "readonly.so",
                                         "with space.so"}},
        SearchCase{"*.so", faDirectory, {"B.so", "alpha.so", "dir.so", "link.so", "plügin é.so", "readonly.so",
                                            "with space.so"}},
        SearchCase{"*.so", faSysFile, {"B.so", "alpha.so", "broken.so", "fifo.so", "link.so", "plügin é.so",
                                          "readonly.so", "with space.so"}},
        SearchCase{"*.so", faAnyFile, {".hidden.so", "B.so", "alpha.so", "broken.so", "dir.so", "fifo.so", "link.so",
                                          "plügin é.so", "readonly.so", "with space.so"}},
        SearchCase{"*.SO", 0, {"x.SO"}},
        SearchCase{"*", 0, {"B.so", "README.txt", "a.", "alpha.so", "link.so", "noext", "plügin é.so", "readonly.so",
                               "with space.so", "x.SO"}},
        SearchCase{"*.", 0, {"a."}},
        SearchCase{"*.", faDirectory, {"a."}},
        SearchCase{"*.", faAnyFile, {"a."}},
        SearchCase{"no*.", 0, {"noext"}},
        SearchCase{"*a.", 0, {"a."}},
        SearchCase{"s*.", faDirectory, {"subdir"}},
        SearchCase{"?.so", 0, {"B.so"}},
        SearchCase{"pl?gin ?.so", 0, {"plügin é.so"}},
        SearchCase{"p*é.so", 0, {"plügin é.so"}},
        SearchCase{"* *", 0, {"plügin é.so", "with space.so"}},
        SearchCase{"alpha.so", 0, {"alpha.so"}},
        SearchCase{"*a*.*o", 0, {"alpha.so", "readonly.so", "with space.so"}},
        SearchCase{"*.txt", 0, {"README.txt"}},
        SearchCase{"*ha.so", 0, {"alpha.so"}},
        SearchCase{"**.SO", 0, {"x.SO"}},
        SearchCase{"readme.txt", 0, {}},
        SearchCase{"nothing*", faAnyFile, {}},
        SearchCase{"", faAnyFile, {}}));

// A link carries its target's attributes plus faSymLink; with its target missing it counts as
// faSysFile instead.
TEST_F(DirectorySearch, ReportsAttributesAndDetails)
{
    struct Expect {
        const char* Name;
        int Attr;
    };
    const std::vector<Expect> Table{
        {".hidden.so", faArchive | faHidden},
        {"alpha.so", faArchive},
        {"broken.so", faSysFile | faSymLink},
        {"dir.so", faDirectory},
        {"fifo.so", faSysFile},
        {"link.so", faArchive | faSymLink},
        {"readonly.so", faArchive | faReadOnly},
    };
    const std::vector<TFound> Found = Search("*.so", faAnyFile);
    for (const Expect& E : Table) {
        const auto It = std::find_if(Found.begin(), Found.end(), [&](const TFound& F) { return F.Name == E.Name; });
        ASSERT_NE(It, Found.end()) << E.Name;
        EXPECT_EQ(It->Attr, E.Attr) << E.Name;
        if (E.Attr & faArchive) {
            // This holds for "link.so" too: the size is that of the file it points to, not the 8
            // bytes of the target's name.
            EXPECT_EQ(It->Size, 5) << E.Name;
            EXPECT_GT(It->Time, 0) << E.Name;
        }
    }
}

TEST_F(DirectorySearch, FolderWithTrailingDelimiterOrRelativePathWorks)
{
    EXPECT_EQ(Names("/alpha.so", 0), (std::vector<std::string>{"alpha.so"})); // "folder//alpha.so"

    char Saved[4096];
    ASSERT_NE(getcwd(Saved, sizeof Saved), nullptr);
    ASSERT_EQ(chdir(Folder->Path().c_str()), 0);
    TSearchRec F;
    // A mask without a folder searches the working folder.
    const int Code = FindFirst("*.txt", 0, F);
    const std::string Name = F.Name;
    FindClose(F);
    // The working folder belongs to the whole process, so later tests would inherit the temporary
    // one if it were not restored.
    ASSERT_EQ(chdir(Saved), 0);
    EXPECT_EQ(Code, 0);
    EXPECT_EQ(Name, "README.txt");
}

TEST_F(DirectorySearch, NothingFoundIsNonZeroAndCloseIsSafe)
{
    // Starts at the success value, so the check below also proves that Search stored a code.
    int First = 0;
    EXPECT_TRUE(Search("nothing*", faAnyFile, &First).empty());
    EXPECT_NE(First, 0);

    TSearchRec F;
    EXPECT_NO_THROW(EXPECT_NE(FindFirst(*Folder / "no-such-folder/*.so", faAnyFile, F), 0));
    EXPECT_NE(FindNext(F), 0);
    FindClose(F);
    // Closing twice in a row is allowed.
    FindClose(F);
}

TEST_F(DirectorySearch, NextAfterTheLastAndAfterCloseStaysNonZero)
{
    TSearchRec F;
    // The mask matches a single file, so the very next step is already past the end.
    ASSERT_EQ(FindFirst(*Folder / "alpha.so", 0, F), 0);
    EXPECT_NE(FindNext(F), 0);
    EXPECT_NE(FindNext(F), 0);
    FindClose(F);
    EXPECT_NE(FindNext(F), 0);
    FindClose(F);
}

TEST_F(DirectorySearch, NewSearchReplacesTheOldOne)
{
    TSearchRec F;
    ASSERT_EQ(FindFirst(*Folder / "*.so", 0, F), 0);
    // Started without closing the first search. The end must come right after the one text file,
    // with no ".so" names left over.
    ASSERT_EQ(FindFirst(*Folder / "*.txt", 0, F), 0);
    EXPECT_EQ(F.Name, "README.txt");
    EXPECT_NE(FindNext(F), 0);
    FindClose(F);
}

TEST(DirectorySearchErrors, UnreadableFolderFindsNothing)
{
    TTempFolder Folder;
    // A file where the folder should be.
    std::ofstream(Folder / "file") << "x";
    TSearchRec F;
    EXPECT_NE(FindFirst(Folder / "file/*", faAnyFile, F), 0);
    FindClose(F);
}

// Paths

struct PathCase {
    const char* FileName;
    const char* FilePath;
    const char* Name;
    const char* WithDelimiter;
    // '\0' for an empty name.
    char Last;
};

class PathTest : public testing::TestWithParam<PathCase> { };

TEST_P(PathTest, SplitsAndJoins)
{
    const PathCase& Case = GetParam();
    EXPECT_EQ(ExtractFilePath(Case.FileName), Case.FilePath);
    EXPECT_EQ(ExtractFileName(Case.FileName), Case.Name);
    EXPECT_EQ(IncludeTrailingPathDelimiter(Case.FileName), Case.WithDelimiter);
    EXPECT_EQ(LastChar(Case.FileName), Case.Last);
    // Holds because the path part keeps its delimiters: "a//b" splits into "a//" and "b".
    EXPECT_EQ(ExtractFilePath(Case.FileName) + ExtractFileName(Case.FileName), Case.FileName);
}

INSTANTIATE_TEST_SUITE_P(Table, PathTest,
    testing::Values(
        PathCase{"/a/b/c.so", "/a/b/", "c.so", "/a/b/c.so/", 'o'},
        PathCase{"c.so", "", "c.so", "c.so/", 'o'},
        PathCase{"/a/b/", "/a/b/", "", "/a/b/", '/'},
        PathCase{"a/b", "a/", "b", "a/b/", 'b'},
        PathCase{"/c.so", "/", "c.so", "/c.so/", 'o'},
        PathCase{"/", "/", "", "/", '/'},
        PathCase{"", "", "", "/", '\0'},
        PathCase{"plugins/plügin é.so", "plugins/", "plügin é.so", "plugins/plügin é.so/", 'o'},
        PathCase{"a//b", "a//", "b", "a//b/", 'b'}));

TEST(ProgramFileNameTest, IsThisProgram)
{
    const AnsiString Path = ProgramFileName();
    ASSERT_FALSE(Path.empty());
    EXPECT_EQ(Path.front(), '/');
    // Tied to the name of the test executable; renaming that breaks this check.
    EXPECT_EQ(ExtractFileName(Path), "platform_tests");
    EXPECT_EQ(access(Path.c_str(), X_OK), 0);
}

} // namespace

TEST(DirectorySearchAhead, NamesEntriesAheadAndKeepsTheFolderOpenUntilClosed)
{
    TTempFolder Folder;
    for (const char* Name : {"c.so", "a.so", "b.so"})
        std::ofstream(Folder / Name) << "x";
    TSearchRec F;
    EXPECT_EQ(FindFolder(F), -1);
    ASSERT_EQ(FindFirst(Folder / "*.so", 0, F), 0);
    const int Dir = FindFolder(F);
    ASSERT_GE(Dir, 0);
    struct stat Opened {};
    struct stat Real {};
    ASSERT_EQ(fstat(Dir, &Opened), 0);
    ASSERT_EQ(stat(Folder.Path().c_str(), &Real), 0);
    // The same inode shows that the descriptor refers to the folder being searched.
    EXPECT_EQ(Opened.st_ino, Real.st_ino);

    // Three files match and "a.so" is the current one, which leaves two. FindAhead counts from the
    // current entry, so 0 is "a.so", 2 is "c.so" and 3 is past the end.
    EXPECT_EQ(FindRemaining(F), 2u);
    const char* Current = FindAhead(F, 0);
    const char* Last = FindAhead(F, 2);
    ASSERT_NE(Current, nullptr);
    ASSERT_NE(Last, nullptr);
    EXPECT_STREQ(Current, "a.so");
    EXPECT_STREQ(FindAhead(F, 1), "b.so");
    EXPECT_STREQ(Last, "c.so");
    EXPECT_EQ(FindAhead(F, 3), nullptr);

    ASSERT_EQ(FindNext(F), 0);
    ASSERT_EQ(FindNext(F), 0);
    EXPECT_EQ(F.Name, "c.so");
    EXPECT_EQ(FindRemaining(F), 0u);
    // Names handed out earlier stay as they were while the search runs.
    EXPECT_STREQ(Current, "a.so");
    EXPECT_STREQ(Last, "c.so");
    // Running out of entries does not close the folder; only FindClose makes the descriptor -1
    // again.
    EXPECT_NE(FindNext(F), 0);
    EXPECT_EQ(FindFolder(F), Dir) << "open until FindClose";
    FindClose(F);
    EXPECT_EQ(FindFolder(F), -1);
    EXPECT_EQ(FindAhead(F, 0), nullptr);
}
