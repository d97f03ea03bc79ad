// Form descriptions read into the host's real classes: a form with labels, buttons and a plugin
// manager, their fonts and events, with real widgets under the offscreen platform. Any input
// either fails to parse or read with the platform's Exception, or reads; anything else
// escaping, or any sanitizer report, is a finding.
#include <RyvoPluginManager.h>

#include <platform/Dialogs.h>
#include <platform/FormReader.h>
#include <platform/Forms.h>
#include <platform/StdCtrls.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

class TFuzzForm : public TForm {
public:
    explicit TFuzzForm(TComponent* Owner) : TForm(Owner) { }

    static const TClassInfo& ClassInfo()
    {
        using T = TFuzzForm;
        static const TClassInfo Info = TClassInfo::Of<T, TForm>("TFuzzForm")
            .Field("Label1", &T::Label1)
            .Field("Label2", &T::Label2)
            .Field("Button1", &T::Button1)
            .Field("Button2", &T::Button2)
            .Field("RyvoPluginManager1", &T::RyvoPluginManager1)
            .Method("Button1Click", &T::Button1Click)
            .Method("FormClose", &T::FormClose)
            .Method("PluginStart", &T::PluginStart)
            .Method("PluginFinished", &T::PluginFinished);
        return Info;
    }
    const TClassInfo& ClassType() const override { return ClassInfo(); }

    // A shown window would paint at whatever size the input asks for; reading is what is fuzzed.
    void SetVisible(bool Value) override { WantsVisible = Value; }

    void Button1Click(TObject*) { }
    void FormClose(TObject*, TCloseAction&) { }
    void PluginStart(TObject*, AnsiString, bool&) { }
    void PluginFinished(TObject*, AnsiString, HICON) { }

    TLabel* Label1 = nullptr;
    TLabel* Label2 = nullptr;
    TButton* Button1 = nullptr;
    TButton* Button2 = nullptr;
    TRyvoPluginManager* RyvoPluginManager1 = nullptr;
    bool WantsVisible = false;
};

TRecordingPresenter Boxes;

} // namespace

// Qt's font matching keeps fontconfig's caches until the process ends; nothing of ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
    Application->Initialize();
    // The manager's writer shows its message for a bad extension.
    SetDialogPresenter(&Boxes);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
    TFormObject Description;
    try {
        Description = ParseForm(Text, "fuzz.form");
    } catch (const EReadError&) {
        return 0;
    }
    auto* Form = new TFuzzForm(nullptr);
    try {
        ReadComponent(Form, Description, "fuzz.form");
    } catch (const Exception&) {
        // A read error, or a writer refusing its value: both are the platform's answer.
    }
    delete Form;
    Boxes.Boxes.clear();
    return 0;
}
