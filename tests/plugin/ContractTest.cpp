/*
 * Checks the plugin contract at the binary level, where a plugin and its host must agree without
 * sharing a language. Table positions are computed from C++ member pointers and compared with
 * fixed numbers, with a count made by C code, or with each other. The last test loads a C fixture
 * plugin through the manager and follows the calls it receives from registration to
 * unregistration.
 */
#include "PluginTestSupport.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

extern "C" int RyvoContractPositionOfGlyphInC(void);

namespace PluginTest {
namespace {

// Position of a virtual member function in its table (1-based), from the Itanium ABI's
// representation of a pointer to a virtual member: 1 + the byte offset into the table.
template <class M>
std::ptrdiff_t Position(M Member)
{
    // Mirrors the two words of a member pointer; only the first is used, and the size assertion
    // below stops the copy from misreading another layout.
    struct TRaw {
        std::ptrdiff_t Pointer;
        std::ptrdiff_t Adjust;
    } Raw;
    static_assert(sizeof(Member) == sizeof(Raw));
    std::memcpy(&Raw, &Member, sizeof Raw);
    EXPECT_EQ(Raw.Pointer & 1, 1) << "not a virtual member function";
    // With 8-byte pointers the fourth slot lies at byte offset 24 and is stored as 25, so (25 - 1)
    // / 8 + 1 gives 4.
    return (Raw.Pointer - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)) + 1;
}

TEST(PluginContract, EightPositionsInOrderFromTheObjectsFirstWord)
{
    static_assert(sizeof(TPluginObject) == sizeof(void*), "no data, just the table pointer");
    EXPECT_EQ(Position(&TPluginObject::GetPluginName), 1);
    EXPECT_EQ(Position(&TPluginObject::PluginReserved2), 2);
    EXPECT_EQ(Position(&TPluginObject::PluginReserved3), 3);
    EXPECT_EQ(Position(&TPluginObject::GetPluginGlyph), 4);
    EXPECT_EQ(Position(&TPluginObject::PluginReserved5), 5);
    EXPECT_EQ(Position(&TPluginObject::PluginReserved6), 6);
    EXPECT_EQ(Position(&TPluginObject::PluginReserved7), 7);
    EXPECT_EQ(Position(&TPluginObject::UnregisterPlugin), 8);
    EXPECT_EQ(RyvoContractPositionOfGlyphInC(), 4);
}

TEST(PluginContract, EntryPointHasTheContractsType)
{
    void* Module = dlopen(TFixtures::Recording().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(Module, nullptr) << dlerror();
    static_assert(std::is_same_v<decltype(&RegisterPlugin), TRegisterPluginFunc>);
    EXPECT_NE(dlsym(Module, "RegisterPlugin"), nullptr);
    // C linkage: nothing mangled is exported under the name.
    EXPECT_EQ(dlsym(Module, "_Z14RegisterPluginP6HWND__"), nullptr);
}

// The manager's virtual operations follow the inherited ones, in their given order.
TEST(PluginContract, ManagerSlotsFollowTheInheritedOnesInOrder)
{
    // First is measured, not written as a number, so the inherited part may grow; the later slots
    // are pinned only relative to it.
    const std::ptrdiff_t First = Position(&TRyvoPluginManager::SetPluginExtension);
    EXPECT_GT(First, Position(&TComponent::Loaded));
    EXPECT_GT(First, Position(&TComponent::SetParentComponent));
    EXPECT_GT(First, Position(&TComponent::SetName));
    EXPECT_GT(First, Position(&TObject::ClassType));
    EXPECT_EQ(Position(&TRyvoPluginManager::GetPluginExtension), First + 1);
    EXPECT_EQ(Position(&TRyvoPluginManager::GetPlugins), First + 2);
    EXPECT_EQ(Position(&TRyvoPluginManager::GetPluginFolder), First + 3);
    EXPECT_EQ(Position(&TRyvoPluginManager::SetPluginFolder), First + 4);
    EXPECT_EQ(Position(&TRyvoPluginManager::FireStartLoadEvent), First + 5);
    EXPECT_EQ(Position(&TRyvoPluginManager::FireFinishedLoadEvent), First + 6);
}

class PluginInC : public TPluginTest { };

TEST_F(PluginInC, LoadsListsAndUnregistersThroughTheHandMadeTable)
{
    TTempFolder Folder;
    const fs::path File = Folder.Add(TFixtures::CPlugin(), "c.so");
    std::vector<std::string> Names;
    {
        // The block ends the manager's life before the log is compared, since the expected
        // UnregisterPlugin entry comes without an explicit unload.
        TRyvoPluginManager Manager(nullptr);
        TEventLog Events;
        Events.Attach(Manager);
        Manager.LoadPlugin(File.string());
        ASSERT_EQ(Manager.GetPluginCount(), 1);
        ASSERT_EQ(Events.Finished.size(), 1u);
        EXPECT_EQ(Events.Finished[0].first, "Plugin written in C");
        EXPECT_EQ(Events.Finished[0].second, FixtureGlyph(File));
        TStringList List;
        Manager.GetLoadedPlugins(&List);
        EXPECT_EQ(List.Text(), "Plugin written in C\n");
    }
    // One GetPluginName fits the finished event and the other the listing; the glyph is asked for
    // once, ahead of the name.
    EXPECT_EQ(CallLog(), (std::vector<std::string>{"c#1 RegisterPlugin", "c#1 GetPluginGlyph", "c#1 GetPluginName",
                                                   "c#1 GetPluginName", "c#1 UnregisterPlugin"}));
    EXPECT_TRUE(Boxes.Boxes().empty());
}

} // namespace
} // namespace PluginTest
