/*
 * Holds the basic behaviour of the root object class and the exception classes, with helpers that
 * abort, turn a caught exception into text and format strings. Questions about an object's class
 * go through ClassType to its class table.
 */
#include <platform/Classes.h>
#include <platform/TypInfo.h>

#include <cstdarg>
#include <cstdio>

TObject::~TObject() = default;

const TClassInfo& TObject::ClassInfo()
{
    static const TClassInfo Info = TClassInfo::Of<TObject>("TObject");
    return Info;
}

const TClassInfo& TObject::ClassType() const
{
    return ClassInfo();
}

AnsiString TObject::ClassName() const
{
    return ClassType().Name();
}

bool TObject::InheritsFrom(const TClassInfo& Class) const
{
    return ClassType().InheritsFrom(Class);
}

Exception::Exception(AnsiString Message)
    : FMessage(std::move(Message))
{
}

Exception::~Exception() = default;

const char* Exception::what() const noexcept
{
    return FMessage.c_str();
}

EAbort::EAbort()
    : Exception("Operation aborted")
{
}

EAbort::EAbort(AnsiString Message)
    : Exception(std::move(Message))
{
}

EAbort::~EAbort() = default;
EListError::~EListError() = default;
EStringListError::~EStringListError() = default;
EComponentError::~EComponentError() = default;
EInvalidOperation::~EInvalidOperation() = default;
EPropertyError::~EPropertyError() = default;
ERangeError::~ERangeError() = default;
EReadError::~EReadError() = default;

void Abort()
{
    throw EAbort();
}

AnsiString ExceptionText(const std::exception_ptr& Failure)
{
    // Rethrowing gives access to the exception's type and message. Failure must not be null.
    try {
        std::rethrow_exception(Failure);
    } catch (const std::exception& E) {
        return E.what();
    } catch (...) {
        return "an exception that is not a std::exception";
    }
}

AnsiString Format(const char* Fmt, ...)
{
    va_list Args;
    va_start(Args, Fmt);
    va_list Copy;
    // Measuring uses up an argument list, so it works on a copy and Args stays whole for the
    // writing pass.
    va_copy(Copy, Args);
    const int Length = std::vsnprintf(nullptr, 0, Fmt, Copy);
    va_end(Copy);
    AnsiString Result;
    if (Length > 0) {
        Result.resize(static_cast<std::size_t>(Length));
        // The size given counts the final NUL, which lands on the string's own terminator: for
        // "ab" Length is 2 and 3 bytes are written.
        std::vsnprintf(Result.data(), Result.size() + 1, Fmt, Args);
    }
    va_end(Args);
    return Result;
}
