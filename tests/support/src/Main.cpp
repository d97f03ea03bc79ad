// main() for test programs that show windows: the application object, with its forms and the
// QApplication it made, is freed once the tests are done, while main is still running; the
// platform's own finalisation among the exit handlers can no longer destroy native windows.
#include <platform/Forms.h>

#include <gtest/gtest.h>

namespace {

class TApplicationEnvironment : public testing::Environment {
public:
    void TearDown() override
    {
        delete Application;
        Application = nullptr;
    }
};

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new TApplicationEnvironment);
    return RUN_ALL_TESTS();
}
