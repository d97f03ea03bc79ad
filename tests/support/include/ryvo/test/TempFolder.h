#pragma once

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes; modules loaded from it stay mapped. Header-only, without Qt or the platform:
// link Ryvo::test_headers.
//
//   RyvoTest::TTempFolder Folder;
//   const std::filesystem::path Copy = Folder.Add(FixturePath, "plugin.so");
//   Folder.AddText("notes.so", "not a library\n");

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace RyvoTest {

class TTempFolder {
public:
    TTempFolder()
    {
        std::string Template = (std::filesystem::temp_directory_path() / "ryvo-test-XXXXXX").string();
        if (!mkdtemp(Template.data()))
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + Template);
        FPath = Template;
    }
    ~TTempFolder()
    {
        std::error_code Ignored;
        std::filesystem::remove_all(FPath, Ignored);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::filesystem::path& Path() const noexcept { return FPath; }
    std::string Str() const { return FPath.string(); }
    // Joined as text: Folder / "/a.so" is "<folder>//a.so", where Path() / "/a.so" is "/a.so".
    std::string operator/(const std::string& Name) const { return Str() + "/" + Name; }

    // Copies File in under Name; every copy is a file of its own, so each copy loads on its own.
    std::filesystem::path Add(const std::filesystem::path& File, const std::filesystem::path& Name) const
    {
        const std::filesystem::path Target = FPath / Name;
        std::filesystem::create_directories(Target.parent_path());
        std::filesystem::copy_file(File, Target, std::filesystem::copy_options::overwrite_existing);
        return Target;
    }
    std::filesystem::path AddText(const std::filesystem::path& Name, const std::string& Text) const
    {
        const std::filesystem::path Target = FPath / Name;
        std::ofstream(Target, std::ios::binary) << Text;
        return Target;
    }

private:
    std::filesystem::path FPath;
};

} // namespace RyvoTest
