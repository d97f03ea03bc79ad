#pragma once

// The ownership tree: persistent objects and components.

#include <platform/System.h>

#include <vector>

class RYVO_API TPersistent : public TObject {
public:
    ~TPersistent() override;
    static const TClassInfo& ClassInfo();
    const TClassInfo& ClassType() const override;
};

// Designer-only position of a non-visual component; kept, never interpreted at run time.
struct TDesignInfo {
    int Left = 0;
    int Top = 0;
};

// A node of the ownership tree. An owner frees its components in reverse order of
// insertion; a component freed first removes itself from its owner.
class RYVO_API TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* Owner);
    ~TComponent() override;

    static const TClassInfo& ClassInfo();
    const TClassInfo& ClassType() const override;

    TComponent* Owner() const noexcept { return FOwner; }
    const AnsiString& Name() const noexcept { return FName; }
    virtual void SetName(const AnsiString& Value);

    int ComponentCount() const noexcept { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int Index) const; // raises EListError outside 0 .. count - 1
    TComponent* FindComponent(const AnsiString& Name) const;

    void InsertComponent(TComponent* Component);
    void RemoveComponent(TComponent* Component);

    TDesignInfo DesignInfo() const noexcept { return FDesignInfo; }
    void SetDesignInfo(TDesignInfo Value) noexcept { FDesignInfo = Value; }

    // True while a form description is being read into this component.
    bool Loading() const noexcept { return FLoading; }

    // Reader hooks: called before the first property is written, with the object the
    // component is nested in (controls take it as their parent), and once all of the
    // description has been read.
    void BeginLoading() noexcept { FLoading = true; }
    virtual void SetParentComponent(TComponent* Parent);
    virtual void Loaded();

private:
    TComponent* FOwner = nullptr;
    AnsiString FName;
    std::vector<TComponent*> FComponents;
    TDesignInfo FDesignInfo;
    bool FLoading = false;
};
