/*
 * Checks what TRyvoPluginManager publishes: its text properties, its two events, its initial
 * state, its ownership and its registration on the component palette. Properties are written both
 * through the setters and through the class's property table, and both ways must give the same
 * result. Message checks rely on the recording scope that TPluginTest provides. The registration
 * tests replace a process-wide procedure and have to put the previous one back.
 */
#include "PluginTestSupport.h"

namespace PluginTest {
namespace {

constexpr const char* ExtensionMessage = "Error! FileExtension needs to be 1 to 3 characters";

struct TExtensionCase {
    const char* Start;   // set first (must be valid), nullptr for a fresh manager
    const char* Value;
    const char* Expected;
    bool Message;
};

// GoogleTest prints parameters with this operator, so a failing case shows its start and value
// instead of raw bytes.
std::ostream& operator<<(std::ostream& Out, const TExtensionCase& C)
{
    return Out << (C.Start ? C.Start : "(fresh)") << " <- \"" << C.Value << "\"";
}

// WithParamInterface adds only the parameter; TPluginTest already brings in testing::Test, which
// must not be a base twice.
class ExtensionTest : public TPluginTest, public testing::WithParamInterface<TExtensionCase> { };

// Brings a new manager to the start value, writes the value under test by the chosen route, then
// compares the stored extension and the boxes shown. A refused value must leave the start value in
// place and raise exactly one information box.
void ExpectExtensionCase(TRecordingScope& Boxes, const TExtensionCase& C, bool ThroughProperty)
{
    TRyvoPluginManager Manager(nullptr);
    if (C.Start)
        Manager.SetPluginExtension(C.Start);
    // Forgets whatever the start value raised, so the count below belongs to the tested write
    // alone.
    Boxes.Clear();
    if (ThroughProperty)
        TRyvoPluginManager::ClassInfo().FindProperty("PluginExtension")->Write(&Manager, TValue::OfString(C.Value));
    else
        Manager.SetPluginExtension(C.Value);
    EXPECT_EQ(Manager.GetPluginExtension(), C.Expected);
    if (C.Message) {
        // Stops the helper here when the count is wrong, because the next lines index the first
        // box.
        ASSERT_EQ(Boxes.Boxes().size(), 1u);
        EXPECT_EQ(Boxes.Boxes()[0].Text, ExtensionMessage);
        EXPECT_EQ(Boxes.Boxes()[0].Kind, TMessageKind::Information);
        EXPECT_EQ(Boxes.Boxes()[0].Details, "");
    } else {
        EXPECT_TRUE(Boxes.Boxes().empty());
    }
}

TEST_P(ExtensionTest, ThroughTheSetter)
{
    ExpectExtensionCase(Boxes, GetParam(), false);
}

TEST_P(ExtensionTest, ThroughThePublishedProperty)
{
    ExpectExtensionCase(Boxes, GetParam(), true);
}

// The empty text shows why the start matters: on a fresh manager it changes nothing and passes
// silently, but after "dll" it is a change to length 0, so it is refused with a message and "dll"
// stays. Length counts bytes: "ab" plus a two-byte letter makes 4 and is refused, while that
// letter alone makes 2 and is accepted.
INSTANTIATE_TEST_SUITE_P(Cases, ExtensionTest, testing::Values(
    TExtensionCase{nullptr, "", "", false},      // equals the current value: nothing, not even a message
    TExtensionCase{nullptr, "dll", "dll", false},
    TExtensionCase{nullptr, "a", "a", false},
    TExtensionCase{nullptr, ".so", ".so", false}, // a leading dot is one of the three
    TExtensionCase{nullptr, "abcd", "", true},
    TExtensionCase{"dll", "", "dll", true},
    TExtensionCase{"dll", "abcd", "dll", true},
    TExtensionCase{"dll", "dll", "dll", false},
    TExtensionCase{"dll", "DLL", "DLL", false},   // compared exactly, case included
    TExtensionCase{"so", "ab\xc3\xa9", "so", true}, // four bytes: the length is in characters of 8-bit text
    TExtensionCase{"so", "\xc3\xa9", "\xc3\xa9", false}));

TEST(ManagerInitialState, EverythingEmptyAndTheApplicationCaptured)
{
    TRyvoPluginManager Manager(nullptr);
    EXPECT_EQ(Manager.GetPluginExtension(), "");
    EXPECT_EQ(Manager.GetPluginFolder(), "");
    EXPECT_EQ(Manager.GetPluginManagerVersion(), "");
    EXPECT_EQ(Manager.GetPluginCount(), 0);
    EXPECT_FALSE(Manager.GetOnStartLoading().Assigned());
    EXPECT_FALSE(Manager.GetOnFinishedLoading().Assigned());
    EXPECT_EQ(Manager.ClassName(), "TRyvoPluginManager");
    EXPECT_TRUE(Manager.InheritsFrom(TComponent::ClassInfo()));
}

TEST(ManagerOwnership, FreedByItsOwner)
{
    auto* Owner = new TComponent(nullptr);
    // Only the owner is deleted below; deleting the manager as well would free it twice.
    auto* Manager = new TRyvoPluginManager(Owner);
    EXPECT_EQ(Owner->ComponentCount(), 1);
    EXPECT_EQ(Owner->Components(0), Manager);
    delete Owner; // the leak checker sees whether the manager went with it
}

// Pairs a published name with its accessors as member pointers, so one test body serves several
// properties. The names may differ: "Version" goes with GetPluginManagerVersion.
struct TTextPropertyCase {
    const char* Property;
    AnsiString (TRyvoPluginManager::*Get)() const;
    void (TRyvoPluginManager::*Set)(AnsiString);
};

class TextPropertyTest : public TPluginTest, public testing::WithParamInterface<TTextPropertyCase> { };

TEST_P(TextPropertyTest, StoresAnyTextExactlyWithoutMessage)
{
    const TTextPropertyCase& C = GetParam();
    TRyvoPluginManager Manager(nullptr);
    // The long text and the empty one would both break the extension's limit of 1 to 3, so they
    // show that no such rule applies here. Going back to "1.0" checks that a shorter text fully
    // replaces a longer one.
    for (const char* Value : {"1.0", "a much longer text than three characters", "1.0", "", "/tmp/x/"}) {
        (Manager.*C.Set)(Value);
        EXPECT_EQ((Manager.*C.Get)(), Value);
    }
    const TPropertyInfo* Info = TRyvoPluginManager::ClassInfo().FindProperty(C.Property);
    // Ends the test if the name is not published, before the pointer is used.
    ASSERT_NE(Info, nullptr);
    Info->Write(&Manager, TValue::OfString("via table"));
    EXPECT_EQ((Manager.*C.Get)(), "via table");
    EXPECT_EQ(Info->Read(&Manager).String, "via table");
    EXPECT_TRUE(Boxes.Boxes().empty());
}

// The last argument names each case after its property, which works because these names are unique
// and purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(Cases, TextPropertyTest, testing::Values(
    TTextPropertyCase{"Version", &TRyvoPluginManager::GetPluginManagerVersion, &TRyvoPluginManager::SetPluginManagerVersion},
    TTextPropertyCase{"PluginFolder", &TRyvoPluginManager::GetPluginFolder, &TRyvoPluginManager::SetPluginFolder}),
    [](const auto& Info) { return std::string(Info.param.Property); });

TEST(PublishedTable, PropertiesAndEventsInStreamOrder)
{
    const TClassInfo& Info = TRyvoPluginManager::ClassInfo();
    EXPECT_EQ(Info.Name(), "TRyvoPluginManager");
    EXPECT_EQ(Info.Parent(), &TComponent::ClassInfo());
    // Compares addresses: the lookup by name must give the very same object, not an equal copy.
    EXPECT_EQ(TClassInfo::Find("TRyvoPluginManager"), &Info);
    std::vector<std::string> Properties;
    for (const TPropertyInfo& P : Info.Properties())
        Properties.push_back(P.Name);
    // Vector comparison covers order as well as content, so adding, removing or moving a published
    // property means updating this list.
    EXPECT_EQ(Properties, (std::vector<std::string>{"PluginExtension", "Version", "PluginFolder"}));
    std::vector<std::string> Events;
    for (const TEventInfo& E : Info.Events())
        Events.push_back(E.Name);
    EXPECT_EQ(Events, (std::vector<std::string>{"OnFinishedLoading", "OnStartLoading"}));
    EXPECT_EQ(Info.FindEvent("OnStartLoading")->Signature, typeid(TStartLoadingEvent::Signature));
    EXPECT_EQ(Info.FindEvent("OnFinishedLoading")->Signature, typeid(TFinishedLoadingEvent::Signature));
    ASSERT_TRUE(Info.CanCreate());
    // Created without an owner, so the unique_ptr is what frees it.
    std::unique_ptr<TComponent> Made(Info.Create(nullptr));
    EXPECT_NE(dynamic_cast<TRyvoPluginManager*>(Made.get()), nullptr);
}

TEST(PublishedTable, EventsAssignThroughTheTable)
{
    TRyvoPluginManager Manager(nullptr);
    const TClassInfo& Info = TRyvoPluginManager::ClassInfo();
    int Calls = 0;
    // std::any remembers the exact type put into it, so the lambda is wrapped in
    // TStartLoadingEvent first; otherwise it would hold the lambda's own type.
    Info.FindEvent("OnStartLoading")->Assign(&Manager, std::any(TStartLoadingEvent([&](TObject*, AnsiString, bool&) { ++Calls; })));
    EXPECT_TRUE(Info.FindEvent("OnStartLoading")->Assigned(&Manager));
    EXPECT_FALSE(Info.FindEvent("OnFinishedLoading")->Assigned(&Manager));
    // Starts false and the handler never touches it, so the true seen afterwards can only have
    // come from FireStartLoadEvent.
    bool Allow = false;
    Manager.FireStartLoadEvent("x.so", Allow);
    EXPECT_EQ(Calls, 1);
    EXPECT_TRUE(Allow) << "FireStartLoadEvent hands the handler a true flag";
}

// Kept at namespace scope because RecordRegistration is installed as a plain function and cannot
// capture a local.
std::vector<std::pair<std::string, std::vector<std::string>>> Registered;

void RecordRegistration(const AnsiString& Page, const std::vector<const TClassInfo*>& Classes)
{
    std::vector<std::string> Names;
    for (const TClassInfo* C : Classes)
        Names.push_back(C->Name());
    Registered.emplace_back(Page, Names);
}

TEST(Register, PutsTheManagerOnItsPalettePage)
{
    // Drops entries from an earlier run in the same process, as with repeated tests, which would
    // upset the count of one.
    Registered.clear();
    TRegisterComponentsProc Previous = SetRegisterComponentsProc(&RecordRegistration);
    RyvoPluginManager::Register();
    // Restored before the assertions, since a failing ASSERT returns at once and would leave the
    // recorder installed.
    SetRegisterComponentsProc(Previous);
    ASSERT_EQ(Registered.size(), 1u);
    EXPECT_EQ(Registered[0].first, "RyvoBook");
    EXPECT_EQ(Registered[0].second, (std::vector<std::string>{"TRyvoPluginManager"}));
}

TEST(Register, OutsideADesignEnvironmentItIsTheComponentError)
{
    // A null procedure stands for running with no design environment to register with.
    TRegisterComponentsProc Previous = SetRegisterComponentsProc(nullptr);
    try {
        RyvoPluginManager::Register();
        // Reached only if Register returns normally. It records the failure without leaving the
        // test, so the procedure is still restored below.
        ADD_FAILURE() << "no error raised";
    } catch (const EComponentError& E) {
        EXPECT_EQ(E.Message(), "Invalid component registration");
    }
    SetRegisterComponentsProc(Previous);
}

} // namespace
} // namespace PluginTest
