#pragma once

#include <platform/Export.h>

#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

// 8-bit text; an empty text and a null text are the same text.
using AnsiString = std::string;

class TClassInfo;

class RYVO_API TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject();

    static const TClassInfo& ClassInfo();
    // The dynamic class; every class with a table of its own overrides this in one line.
    virtual const TClassInfo& ClassType() const;

    AnsiString ClassName() const;
    bool InheritsFrom(const TClassInfo& Class) const;
};

// The platform's exception family. Messages are shown to users exactly as they stand.
class RYVO_API Exception : public std::exception {
public:
    explicit Exception(AnsiString Message);
    ~Exception() override;

    const AnsiString& Message() const noexcept { return FMessage; }
    void SetMessage(AnsiString Value) { FMessage = std::move(Value); }
    const char* what() const noexcept override;

private:
    AnsiString FMessage;
};

// Silent: the application's exception handling ignores it.
class RYVO_API EAbort : public Exception {
public:
    EAbort();
    explicit EAbort(AnsiString Message);
    ~EAbort() override;
};

class RYVO_API EListError : public Exception {
public:
    using Exception::Exception;
    ~EListError() override;
};

class RYVO_API EStringListError : public Exception {
public:
    using Exception::Exception;
    ~EStringListError() override;
};

class RYVO_API EComponentError : public Exception {
public:
    using Exception::Exception;
    ~EComponentError() override;
};

class RYVO_API EInvalidOperation : public Exception {
public:
    using Exception::Exception;
    ~EInvalidOperation() override;
};

// A property value that does not fit the property it is written to.
class RYVO_API EPropertyError : public Exception {
public:
    using Exception::Exception;
    ~EPropertyError() override;
};

// A number outside what the property takes; the reader places it at the value.
class RYVO_API ERangeError : public EPropertyError {
public:
    using EPropertyError::EPropertyError;
    ~ERangeError() override;
};

// A malformed form description; the message names the resource, the line and the column.
class RYVO_API EReadError : public Exception {
public:
    using Exception::Exception;
    ~EReadError() override;
};

// Raises the silent exception.
[[noreturn]] RYVO_API void Abort();

// What a caught exception says: its what(), or, for one that is not a std::exception, that.
RYVO_API AnsiString ExceptionText(const std::exception_ptr& Failure);

// printf-style formatting into a text ("%d", "%i", "%s" with C strings, ...).
RYVO_API AnsiString Format(const char* Fmt, ...) __attribute__((format(printf, 1, 2)));

// A method pointer: the object it is bound to plus the code to call. It counts as
// assigned when its code part is set; a closure may also wrap any other callable.
template <class Sig>
class TClosure;

template <class R, class... A>
class TClosure<R(A...)> {
public:
    using Signature = R(A...);

    TClosure() = default;
    TClosure(std::nullptr_t) { }

    template <class C, class M>
        requires std::is_member_function_pointer_v<M>
    TClosure(C* Object, M Method)
        : FData(Object)
        , FCode([Object, Method](A... Args) -> R { return (Object->*Method)(std::forward<A>(Args)...); })
    {
    }

    template <class F>
        requires(!std::is_same_v<std::decay_t<F>, TClosure> && !std::is_same_v<std::decay_t<F>, std::nullptr_t>
                 && std::is_invocable_r_v<R, F&, A...>)
    TClosure(F&& Callable)
        : FCode(std::forward<F>(Callable))
    {
    }

    bool Assigned() const noexcept { return static_cast<bool>(FCode); }
    explicit operator bool() const noexcept { return Assigned(); }

    // The object the method is bound to; null for a plain callable.
    void* Data() const noexcept { return FData; }

    R operator()(A... Args) const { return FCode(std::forward<A>(Args)...); }

private:
    void* FData = nullptr;
    std::function<R(A...)> FCode;
};

using TNotifyEvent = TClosure<void(TObject* Sender)>;
