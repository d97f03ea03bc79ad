/*
 * Keeps a registry of class tables by name, searches a class and its ancestors for members, and
 * turns parsed property values into the types that properties expect. A table enters the registry
 * when it is constructed and leaves it when it is destroyed; the registry holds bare pointers and
 * owns none of them. The registry's lock covers the name lists, not the contents of the tables. A
 * value that does not fit is reported by an exception that names the property and what it accepts.
 */
#include <platform/TypInfo.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

namespace {

struct TClassRegistry {
    std::mutex Lock;
    // Latest table last: a module loaded later may bring a class of the same name.
    std::map<AnsiString, std::vector<const TClassInfo*>, std::less<>> Classes;
};

// Never destroyed: tables of other modules may leave it during the process's exit.
TClassRegistry& Registry()
{
    static TClassRegistry* Instance = new TClassRegistry;
    return *Instance;
}

void Enter(const TClassInfo* Info)
{
    auto& R = Registry();
    std::lock_guard Guard(R.Lock);
    // The first table of a name creates its list; a later one goes to the end, where Find takes it
    // first.
    R.Classes[Info->Name()].push_back(Info);
}

void Leave(const TClassInfo* Info)
{
    auto& R = Registry();
    std::lock_guard Guard(R.Lock);
    const auto It = R.Classes.find(Info->Name());
    if (It == R.Classes.end())
        return;
    auto& List = It->second;
    // Takes out this table alone, so tables of one name can leave in any order: if A and then B
    // entered and B leaves, Find gives A again.
    List.erase(std::remove(List.begin(), List.end(), Info), List.end());
    if (List.empty())
        R.Classes.erase(It);
}

const char* KindName(TValue::TKind Kind)
{
    switch (Kind) {
    case TValue::TKind::Integer:
        return "a number";
    case TValue::TKind::String:
        return "a text";
    case TValue::TKind::Identifier:
        return "an identifier";
    case TValue::TKind::Set:
        return "a set";
    }
    return "a value";
}

// Being noreturn, it can end a function that returns a value, as the converters below do.
[[noreturn]] void Mismatch(const AnsiString& Name, const char* Expected, const TValue& V)
{
    throw EPropertyError("property \"" + Name + "\" expects " + Expected + ", not " + KindName(V.Kind));
}

// "ssBold, ssItalic"
AnsiString JoinNames(const std::vector<AnsiString>& Names)
{
    AnsiString Text;
    for (std::size_t I = 0; I < Names.size(); ++I)
        Text += (I ? ", " : "") + Names[I];
    return Text;
}

// "0 .. 255", "fsNormal, fsMDIChild", or both joined by "or".
AnsiString Allowed(const TIdentMap* Idents, const TOrdinalRange& Range)
{
    AnsiString Text;
    if (!Range.Empty())
        Text = std::to_string(Range.Min) + " .. " + std::to_string(Range.Max);
    if (Idents && !Idents->empty()) {
        if (!Text.empty())
            Text += " or ";
        std::vector<AnsiString> Names;
        for (const auto& Entry : *Idents)
            Names.push_back(Entry.first);
        Text += JoinNames(Names);
    }
    return Text;
}

} // namespace

namespace TypInfoDetail {

// A number passes if it lies in Range or equals the number of an identifier: with 0 .. 3 and an
// identifier for 10, both 2 and 10 pass, while 7 throws ERangeError. Without Idents an identifier
// is refused as the wrong kind of value.
std::int64_t ToInteger(const TValue& V, const AnsiString& Name, const TIdentMap* Idents,
    const TOrdinalRange& Range)
{
    if (V.Kind == TValue::TKind::Integer) {
        if (V.Integer >= Range.Min && V.Integer <= Range.Max)
            return V.Integer;
        if (Idents)
            for (const auto& Entry : *Idents)
                if (Entry.second == V.Integer)
                    return V.Integer;
        throw ERangeError(std::to_string(V.Integer) + " is out of range for " + Name + " (" + Allowed(Idents, Range)
            + ")");
    }
    if (V.Kind == TValue::TKind::Identifier && Idents) {
        for (const auto& [Ident, Number] : *Idents)
            if (Ident == V.String)
                return Number;
        throw EPropertyError("property \"" + Name + "\" has no value \"" + V.String + "\" ("
            + Allowed(Idents, TOrdinalRange {}) + ")");
    }
    Mismatch(Name, Idents ? "a number or an identifier" : "a number", V);
}

AnsiString ToString(const TValue& V, const AnsiString& Name)
{
    if (V.Kind != TValue::TKind::String)
        Mismatch(Name, "a text", V);
    return V.String;
}

bool ToBoolean(const TValue& V, const AnsiString& Name)
{
    // The words count only as identifiers: a text "true" or the number 1 ends in Mismatch, and so
    // does any other identifier.
    if (V.Kind == TValue::TKind::Identifier) {
        if (V.String == "true")
            return true;
        if (V.String == "false")
            return false;
    }
    Mismatch(Name, "true or false", V);
}

std::vector<AnsiString> ToSet(const TValue& V, const AnsiString& Name, const std::vector<AnsiString>& Allowed)
{
    if (V.Kind != TValue::TKind::Set)
        Mismatch(Name, "a set", V);
    // The items are returned as written, with their order and repeats kept; an empty set passes.
    for (const AnsiString& Item : V.Items)
        if (std::find(Allowed.begin(), Allowed.end(), Item) == Allowed.end())
            throw EPropertyError("property \"" + Name + "\" has no member \"" + Item + "\" ("
                + JoinNames(Allowed) + ")");
    return V.Items;
}

} // namespace TypInfoDetail

TClassInfo::TClassInfo(AnsiString Name, const TClassInfo* Parent, TFactory Factory)
    : FName(std::move(Name))
    , FParent(Parent)
    , FFactory(Factory)
{
    Enter(this);
    FRegistered = true;
}

// The name is copied, not moved, because Leave looks up Other's list by that name; with it gone,
// the registry would keep a pointer to the old object. The new table enters at the end of the
// list, so a move also makes it the latest of its name.
TClassInfo::TClassInfo(TClassInfo&& Other) noexcept
    : FName(Other.FName)
    , FParent(Other.FParent)
    , FFactory(Other.FFactory)
    , FProperties(std::move(Other.FProperties))
    , FEvents(std::move(Other.FEvents))
    , FFields(std::move(Other.FFields))
    , FMethods(std::move(Other.FMethods))
{
    if (Other.FRegistered) {
        Leave(&Other);
        Other.FRegistered = false;
    }
    Enter(this);
    FRegistered = true;
}

TClassInfo::~TClassInfo()
{
    if (FRegistered)
        Leave(this);
}

bool TClassInfo::InheritsFrom(const TClassInfo& Other) const noexcept
{
    // Compares addresses, not names, so two tables with the same name count as different classes.
    // A class inherits from itself.
    for (const TClassInfo* C = this; C; C = C->FParent)
        if (C == &Other)
            return true;
    return false;
}

TComponent* TClassInfo::Create(TComponent* Owner) const
{
    // A class without a factory gives null, which the caller must expect.
    return FFactory ? FFactory(Owner) : nullptr;
}

namespace {
// One walk serves all four kinds of member, with List choosing which list to read. It goes from
// the class up to its ancestors, so an entry in a derived class hides one of the same name further
// up. The result points into the table's own list and is valid only as long as that entry stays in
// place.
template <class E>
const E* FindIn(const TClassInfo* C, const AnsiString& Name, const std::vector<E>& (TClassInfo::*List)() const)
{
    for (; C; C = C->Parent())
        for (const E& Entry : (C->*List)())
            if (Entry.Name == Name)
                return &Entry;
    return nullptr;
}
} // namespace

const TPropertyInfo* TClassInfo::FindProperty(const AnsiString& Name) const
{
    return FindIn(this, Name, &TClassInfo::Properties);
}

const TEventInfo* TClassInfo::FindEvent(const AnsiString& Name) const
{
    return FindIn(this, Name, &TClassInfo::Events);
}

const TFieldInfo* TClassInfo::FindField(const AnsiString& Name) const
{
    return FindIn(this, Name, &TClassInfo::Fields);
}

const TMethodInfo* TClassInfo::FindMethod(const AnsiString& Name) const
{
    return FindIn(this, Name, &TClassInfo::Methods);
}

const TClassInfo* TClassInfo::Find(const AnsiString& Name)
{
    auto& R = Registry();
    std::lock_guard Guard(R.Lock);
    const auto It = R.Classes.find(Name);
    // The lock ends with this call, so the pointer is good only while the module that owns the
    // table keeps it alive.
    return It == R.Classes.end() || It->second.empty() ? nullptr : It->second.back();
}
