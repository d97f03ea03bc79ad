/*
 * Components form an ownership tree: an owner deletes the components in its list when it is
 * destroyed, and a component destroyed earlier takes itself out of that list. FOwner and
 * FComponents are changed together, in InsertComponent and RemoveComponent, so the two sides of
 * the link agree.
 */
#include <platform/Component.h>
#include <platform/TypInfo.h>

#include <algorithm>

TPersistent::~TPersistent() = default;

const TClassInfo& TPersistent::ClassInfo()
{
    static const TClassInfo Info = TClassInfo::Of<TPersistent, TObject>("TPersistent");
    return Info;
}

const TClassInfo& TPersistent::ClassType() const
{
    return ClassInfo();
}

TComponent::TComponent(TComponent* Owner)
{
    if (Owner)
        Owner->InsertComponent(this);
}

TComponent::~TComponent()
{
    // The list is read afresh on each turn because every deletion shrinks it; an iterator kept
    // across the delete would be invalid.
    while (!FComponents.empty())
        delete FComponents.back(); // each child's destructor calls RemoveComponent
    if (FOwner)
        FOwner->RemoveComponent(this);
}

const TClassInfo& TComponent::ClassInfo()
{
    static const TClassInfo Info = TClassInfo::Of<TComponent, TPersistent>("TComponent");
    return Info;
}

const TClassInfo& TComponent::ClassType() const
{
    return ClassInfo();
}

void TComponent::SetName(const AnsiString& Value)
{
    if (Value != FName)
        FName = Value;
}

TComponent* TComponent::Components(int Index) const
{
    if (Index < 0 || Index >= ComponentCount())
        throw EListError(Format("List index out of bounds (%d)", Index));
    return FComponents[static_cast<std::size_t>(Index)];
}

TComponent* TComponent::FindComponent(const AnsiString& Name) const
{
    // Unnamed components hold an empty name, so an empty search would match the first of them.
    if (Name.empty())
        return nullptr;
    for (TComponent* Component : FComponents)
        if (Component->FName == Name)
            return Component;
    return nullptr;
}

void TComponent::InsertComponent(TComponent* Component)
{
    if (!Component || Component->FOwner == this)
        return;
    // The old owner lets go first; if both lists held the component, both owners would delete it.
    if (Component->FOwner)
        Component->FOwner->RemoveComponent(Component);
    FComponents.push_back(Component);
    Component->FOwner = this;
}

void TComponent::RemoveComponent(TComponent* Component)
{
    if (!Component || Component->FOwner != this)
        return;
    const auto It = std::find(FComponents.rbegin(), FComponents.rend(), Component);
    // A reverse iterator's base() lies one past its element, hence the step with std::next.
    if (It != FComponents.rend())
        FComponents.erase(std::next(It).base());
    Component->FOwner = nullptr;
}

void TComponent::SetParentComponent(TComponent*) { }

void TComponent::Loaded()
{
    FLoading = false;
}
