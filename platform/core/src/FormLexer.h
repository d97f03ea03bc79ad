#pragma once

// Internal to the core layer, not part of the platform's API: the characters of form
// description text with the place of each, shared by the form reader and the lookup of a
// description by its root class.

#include <platform/System.h>

#include <cstddef>
#include <string_view>

class TFormLexer {
public:
    // Text and ResourceName must outlive the lexer; the name is for error messages.
    TFormLexer(std::string_view Text, const AnsiString& ResourceName)
        : FText(Text)
        , FResource(ResourceName)
    {
    }

    bool AtEnd() const { return FPos >= FText.size(); }
    char Peek() const { return AtEnd() ? '\0' : FText[FPos]; }
    void Advance();
    // Blanks and "#" comments up to the end of their line.
    void SkipBlank();
    // The run of identifier characters here, possibly empty; a view into the text.
    std::string_view Word();

    static bool IsIdentStart(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_'; }
    static bool IsDigit(char C) { return C >= '0' && C <= '9'; }
    static bool IsIdentChar(char C) { return IsIdentStart(C) || IsDigit(C); }

protected:
    // Raise EReadError "<resource>:<line>:<column>: <what>", here or at the place given.
    [[noreturn]] void Fail(const AnsiString& What) const { FailAt(FLine, FColumn, What); }
    [[noreturn]] void FailAt(int Line, int Column, const AnsiString& What) const;

    // How a character found is named in an error message.
    static AnsiString Describe(char C);
    // An identifier, else fails with "expected <What>, found ...".
    AnsiString Identifier(const char* What);
    // C after blanks, else fails with "expected <What>, found ...".
    void Expect(char C, const char* What);
    void Expect(char C, const AnsiString& What) { Expect(C, What.c_str()); }

    std::string_view FText;
    const AnsiString& FResource;
    std::size_t FPos = 0;
    int FLine = 1;
    int FColumn = 1;
};
