#pragma once

// Lists of pointers and of texts.

#include <platform/Component.h>

#include <vector>

// A list of untyped pointers. Every index outside 0 .. count - 1 raises EListError
// "List index out of bounds (%d)" with that index and leaves the list unchanged.
class RYVO_API TList : public TObject {
public:
    TList();
    ~TList() override;

    int Add(void* Item);
    void Insert(int Index, void* Item); // 0 .. count
    void Delete(int Index);
    int Remove(void* Item);             // index it had, or -1
    int IndexOf(void* Item) const;
    void Clear();
    void Exchange(int Index1, int Index2);

    int Count() const noexcept { return static_cast<int>(FItems.size()); }
    void* Get(int Index) const;
    void Put(int Index, void* Item);
    void* operator[](int Index) const { return Get(Index); }

private:
    [[noreturn]] static void IndexError(int Index);
    std::vector<void*> FItems;
};

// Abstract list of texts, each with an attached object pointer. Clear and Add are
// virtual so that a caller gets the rules of the list it was given.
class RYVO_API TStrings : public TPersistent {
public:
    ~TStrings() override;

    virtual void Clear() = 0;
    virtual int Add(const AnsiString& S);                         // calls AddObject(S, nullptr)
    virtual int AddObject(const AnsiString& S, TObject* Object) = 0;
    virtual void Insert(int Index, const AnsiString& S) = 0;
    virtual void Delete(int Index) = 0;
    virtual int Count() const = 0;
    virtual AnsiString Get(int Index) const = 0;
    virtual TObject* GetObject(int Index) const = 0;
    virtual int IndexOf(const AnsiString& S) const;

    AnsiString operator[](int Index) const { return Get(Index); }
    // Lines joined, each followed by "\n".
    AnsiString Text() const;
};

enum TDuplicates { dupIgnore, dupAccept, dupError };

// Raises EStringListError "List index out of bounds (%d)" for a bad index and
// "String list does not allow duplicates" when Duplicates is dupError.
class RYVO_API TStringList : public TStrings {
public:
    TStringList();
    ~TStringList() override;

    void Clear() override;
    int AddObject(const AnsiString& S, TObject* Object) override;
    void Insert(int Index, const AnsiString& S) override; // raises EStringListError on a sorted list
    void Delete(int Index) override;
    int Count() const override { return static_cast<int>(FItems.size()); }
    AnsiString Get(int Index) const override;
    TObject* GetObject(int Index) const override;
    int IndexOf(const AnsiString& S) const override;

    bool Sorted() const noexcept { return FSorted; }
    void SetSorted(bool Value);                // sorting an unsorted list sorts it at once
    TDuplicates Duplicates() const noexcept { return FDuplicates; }
    void SetDuplicates(TDuplicates Value) noexcept { FDuplicates = Value; }
    bool CaseSensitive() const noexcept { return FCaseSensitive; }
    void SetCaseSensitive(bool Value);

    // Binary search of a sorted list: true when found; Index is the match or the insertion point.
    bool Find(const AnsiString& S, int& Index) const;

private:
    struct TItem {
        AnsiString String;
        TObject* Object = nullptr;
    };
    int Compare(const AnsiString& A, const AnsiString& B) const;
    std::vector<TItem> FItems;
    TDuplicates FDuplicates = dupAccept;
    bool FSorted = false;
    bool FCaseSensitive = false;
};
