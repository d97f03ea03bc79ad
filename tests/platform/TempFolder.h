/*
 * Ties a scratch directory on disk to a C++ scope: construction creates it, destruction deletes
 * it, and paths inside it are built by joining strings.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// A fresh folder under the test temp dir, removed with everything in it.
class TTempFolder {
public:
    TTempFolder()
    {
        std::string Template = testing::TempDir() + "ryvo-platform-XXXXXX";
        // mkdtemp writes the unique name over the six X's in Template, so FPath is set only
        // afterwards.
        if (!mkdtemp(Template.data()))
            ADD_FAILURE() << "mkdtemp failed for " << Template;
        FPath = Template;
    }
    ~TTempFolder()
    {
        std::error_code Ignored;
        std::filesystem::remove_all(FPath, Ignored);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::string& Path() const { return FPath; }
    std::string operator/(const std::string& Name) const { return FPath + "/" + Name; }

private:
    std::string FPath;
};
