#pragma once

#include <platform/Component.h>

#include <algorithm>
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <limits>
#include <memory>
#include <optional>
#include <typeindex>
#include <vector>

// A value as a form description writes it.
struct TValue {
    enum class TKind { Integer, String, Identifier, Set };
    TKind Kind = TKind::Integer;
    std::int64_t Integer = 0;
    AnsiString String;              // text, or the identifier
    std::vector<AnsiString> Items;  // members of a set
    static TValue OfInteger(std::int64_t V) { TValue R; R.Kind = TKind::Integer; R.Integer = V; return R; }
    static TValue OfString(AnsiString V) { TValue R; R.Kind = TKind::String; R.String = std::move(V); return R; }
    static TValue OfIdentifier(AnsiString V) { TValue R; R.Kind = TKind::Identifier; R.String = std::move(V); return R; }
    static TValue OfSet(std::vector<AnsiString> V) { TValue R; R.Kind = TKind::Set; R.Items = std::move(V); return R; }
};

// Identifiers an integer or enumerated property accepts in place of a number.
using TIdentMap = std::vector<std::pair<AnsiString, std::int64_t>>;

// Numbers an integer property takes besides those its identifiers stand for. Empty (Min > Max)
// for an enumeration, which takes its identifiers and their numbers only.
struct TOrdinalRange {
    std::int64_t Min = 0;
    std::int64_t Max = -1;
    bool Empty() const noexcept { return Min > Max; }
};

struct TPropertyInfo {
    AnsiString Name;
    // Raise EPropertyError for a value that does not fit.
    std::function<void(TObject* Instance, const TValue& Value)> Write;
    std::function<TValue(TObject* Instance)> Read;
};

struct TEventInfo {
    AnsiString Name;
    std::type_index Signature = typeid(void);
    // Assigns a closure (held in the std::any) of that signature.
    std::function<void(TObject* Instance, const std::any& Closure)> Assign;
    std::function<bool(TObject* Instance)> Assigned;
};

struct TFieldInfo {
    AnsiString Name;
    const TClassInfo* (*FieldClass)() = nullptr;
    std::function<void(TObject* Instance, TObject* Value)> Set;
    std::function<TObject*(TObject* Instance)> Get;
};

struct TMethodInfo {
    AnsiString Name;
    std::type_index Signature = typeid(void);
    // Makes a closure bound to Instance, held in the std::any.
    std::function<std::any(TObject* Instance)> Bind;
};

namespace TypInfoDetail {
template <class M>
struct TMember;
template <class C, class R, class... A>
struct TMember<R (C::*)(A...)> {
    using Class = C;
    using Result = R;
    using Signature = R(A...);
};
template <class C, class R, class... A>
struct TMember<R (C::*)(A...) const> : TMember<R (C::*)(A...)> { };
template <class C, class R, class... A>
struct TMember<R (C::*)(A...) noexcept> : TMember<R (C::*)(A...)> { };
template <class C, class R, class... A>
struct TMember<R (C::*)(A...) const noexcept> : TMember<R (C::*)(A...)> { };

// Raises ERangeError for a number neither in Range nor named by one of Idents.
RYVO_API std::int64_t ToInteger(const TValue& V, const AnsiString& Name, const TIdentMap* Idents,
    const TOrdinalRange& Range);
RYVO_API AnsiString ToString(const TValue& V, const AnsiString& Name);
RYVO_API bool ToBoolean(const TValue& V, const AnsiString& Name);
RYVO_API std::vector<AnsiString> ToSet(const TValue& V, const AnsiString& Name, const std::vector<AnsiString>& Allowed);

// The numbers a property of type V can hold, narrowed to Declared where the table gives one;
// an enumeration holds only what its table declares.
template <class V>
TOrdinalRange RangeOf(const std::optional<TOrdinalRange>& Declared)
{
    using D = std::decay_t<V>;
    if constexpr (std::is_integral_v<D> && !std::is_same_v<D, bool>) {
        using L = std::numeric_limits<D>;
        static_assert(L::max() <= std::numeric_limits<std::int64_t>::max(), "property type wider than a form value");
        TOrdinalRange R{static_cast<std::int64_t>(L::min()), static_cast<std::int64_t>(L::max())};
        if (Declared) {
            R.Min = std::max(R.Min, Declared->Min);
            R.Max = std::min(R.Max, Declared->Max);
        }
        return R;
    } else {
        return Declared.value_or(TOrdinalRange{});
    }
}

template <class V>
V FromValue(const TValue& Value, const AnsiString& Name, const TIdentMap* Idents, const TOrdinalRange& Range)
{
    using D = std::decay_t<V>;
    if constexpr (std::is_same_v<D, AnsiString>)
        return ToString(Value, Name);
    else if constexpr (std::is_same_v<D, bool>)
        return ToBoolean(Value, Name);
    else if constexpr (std::is_enum_v<D> || std::is_integral_v<D>)
        // In range or named by an identifier of D, so the cast keeps the number.
        return static_cast<D>(ToInteger(Value, Name, Idents, Range));
    else
        static_assert(sizeof(D) == 0, "property type has no form description value");
}

template <class V>
TValue ToValue(const V& Value, const TIdentMap* Idents)
{
    using D = std::decay_t<V>;
    if constexpr (std::is_same_v<D, AnsiString>)
        return TValue::OfString(Value);
    else if constexpr (std::is_same_v<D, bool>)
        return TValue::OfIdentifier(Value ? "true" : "false");
    else {
        const auto N = static_cast<std::int64_t>(Value);
        if (Idents)
            for (const auto& [Ident, Number] : *Idents)
                if (Number == N)
                    return TValue::OfIdentifier(Ident);
        return TValue::OfInteger(N);
    }
}
} // namespace TypInfoDetail

// The published members of one class, declared once in a table:
//
//   static const TClassInfo Info = TClassInfo::Of<TButton, TControl>("TButton")
//       .Property("Caption", &TButton::Caption, &TButton::SetCaption)
//       .Event("OnClick", &TButton::OnClick);
//
// Building a table enters the class in the registry of classes by name; it leaves
// it again when the table is destroyed (a module that is unloaded takes its classes along).
class RYVO_API TClassInfo {
public:
    using TFactory = TComponent* (*)(TComponent* Owner);

    TClassInfo(AnsiString Name, const TClassInfo* Parent, TFactory Factory);
    TClassInfo(const TClassInfo&) = delete;
    TClassInfo(TClassInfo&& Other) noexcept;
    ~TClassInfo();

    template <class T, class Base = void>
    static TClassInfo Of(AnsiString Name)
    {
        const TClassInfo* Parent = nullptr;
        if constexpr (!std::is_void_v<Base>) {
            static_assert(std::is_base_of_v<Base, T>);
            Parent = &Base::ClassInfo();
        }
        TFactory Factory = nullptr;
        if constexpr (std::is_base_of_v<TComponent, T> && !std::is_abstract_v<T>
                      && std::is_constructible_v<T, TComponent*>)
            Factory = [](TComponent* Owner) -> TComponent* { return new T(Owner); };
        return TClassInfo(std::move(Name), Parent, Factory);
    }

    // Property with getter and setter member functions (or a getter only: Setter = nullptr).
    // An integer property takes the numbers of its type, narrowed to Range where given, and
    // the numbers of Idents; an enumeration takes Idents and their numbers (and Range where given).
    template <class G, class S>
    TClassInfo&& Property(AnsiString Name, G Getter, S Setter, TIdentMap Idents = {},
        std::optional<TOrdinalRange> Range = std::nullopt) &&
    {
        using namespace TypInfoDetail;
        using T = typename TMember<G>::Class;
        using V = std::decay_t<typename TMember<G>::Result>;
        auto Shared = std::make_shared<TIdentMap>(std::move(Idents));
        const TOrdinalRange Numbers = RangeOf<V>(Range);
        TPropertyInfo P;
        P.Name = Name;
        P.Read = [Getter, Shared](TObject* I) {
            return ToValue<V>((static_cast<T*>(I)->*Getter)(), Shared->empty() ? nullptr : Shared.get());
        };
        if constexpr (!std::is_null_pointer_v<S>) {
            P.Write = [Setter, Shared, Name, Numbers](TObject* I, const TValue& Value) {
                (static_cast<T*>(I)->*Setter)(
                    FromValue<V>(Value, Name, Shared->empty() ? nullptr : Shared.get(), Numbers));
            };
        }
        FProperties.push_back(std::move(P));
        return std::move(*this);
    }

    // Set property over a list of identifiers, stored as a vector of member names.
    template <class G, class S>
    TClassInfo&& SetProperty(AnsiString Name, G Getter, S Setter, std::vector<AnsiString> Allowed) &&
    {
        using namespace TypInfoDetail;
        using T = typename TMember<G>::Class;
        TPropertyInfo P;
        P.Name = Name;
        P.Read = [Getter](TObject* I) { return TValue::OfSet((static_cast<T*>(I)->*Getter)()); };
        P.Write = [Setter, Name, Allowed](TObject* I, const TValue& Value) {
            (static_cast<T*>(I)->*Setter)(ToSet(Value, Name, Allowed));
        };
        FProperties.push_back(std::move(P));
        return std::move(*this);
    }

    // Event property held in a closure field.
    template <class T, class Sig>
    TClassInfo&& Event(AnsiString Name, TClosure<Sig> T::*Field) &&
    {
        TEventInfo E;
        E.Name = std::move(Name);
        E.Signature = typeid(Sig);
        E.Assign = [Field](TObject* I, const std::any& C) {
            static_cast<T*>(I)->*Field = std::any_cast<const TClosure<Sig>&>(C);
        };
        E.Assigned = [Field](TObject* I) { return (static_cast<T*>(I)->*Field).Assigned(); };
        FEvents.push_back(std::move(E));
        return std::move(*this);
    }

    // Published field holding a pointer to a component the form description creates.
    template <class T, class F>
    TClassInfo&& Field(AnsiString Name, F* T::*Member) &&
    {
        TFieldInfo Fi;
        Fi.Name = std::move(Name);
        Fi.FieldClass = []() -> const TClassInfo* { return &F::ClassInfo(); };
        Fi.Set = [Member](TObject* I, TObject* V) { static_cast<T*>(I)->*Member = dynamic_cast<F*>(V); };
        Fi.Get = [Member](TObject* I) -> TObject* { return static_cast<T*>(I)->*Member; };
        FFields.push_back(std::move(Fi));
        return std::move(*this);
    }

    // Published method that an event entry of a form description may name.
    template <class M>
    TClassInfo&& Method(AnsiString Name, M Member) &&
    {
        using namespace TypInfoDetail;
        using T = typename TMember<M>::Class;
        using Sig = typename TMember<M>::Signature;
        TMethodInfo Mi;
        Mi.Name = std::move(Name);
        Mi.Signature = typeid(Sig);
        Mi.Bind = [Member](TObject* I) -> std::any { return TClosure<Sig>(static_cast<T*>(I), Member); };
        FMethods.push_back(std::move(Mi));
        return std::move(*this);
    }

    const AnsiString& Name() const noexcept { return FName; }
    const TClassInfo* Parent() const noexcept { return FParent; }
    bool InheritsFrom(const TClassInfo& Other) const noexcept;
    // Null for classes that are not components or cannot be created with an owner alone.
    TComponent* Create(TComponent* Owner) const;
    bool CanCreate() const noexcept { return FFactory != nullptr; }

    // Lookups walk from this class up through its ancestors.
    const TPropertyInfo* FindProperty(const AnsiString& Name) const;
    const TEventInfo* FindEvent(const AnsiString& Name) const;
    const TFieldInfo* FindField(const AnsiString& Name) const;
    const TMethodInfo* FindMethod(const AnsiString& Name) const;

    // This class's own entries, in declaration order.
    const std::vector<TPropertyInfo>& Properties() const noexcept { return FProperties; }
    const std::vector<TEventInfo>& Events() const noexcept { return FEvents; }
    const std::vector<TFieldInfo>& Fields() const noexcept { return FFields; }
    const std::vector<TMethodInfo>& Methods() const noexcept { return FMethods; }

    // The registry of classes whose tables exist, by name.
    static const TClassInfo* Find(const AnsiString& Name);

private:
    AnsiString FName;
    const TClassInfo* FParent = nullptr;
    TFactory FFactory = nullptr;
    bool FRegistered = false;
    std::vector<TPropertyInfo> FProperties;
    std::vector<TEventInfo> FEvents;
    std::vector<TFieldInfo> FFields;
    std::vector<TMethodInfo> FMethods;
};
