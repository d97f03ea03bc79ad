/*
 * Walks form text one character at a time and keeps the line and column that error messages
 * report. Advance moves the position and both counts together and reads the current character
 * unchecked, so its callers first make sure that the end has not been reached.
 */
#include "FormLexer.h"

void TFormLexer::Advance()
{
    if (FText[FPos] == '\n') {
        ++FLine;
        FColumn = 1;
    } else {
        ++FColumn;
    }
    ++FPos;
}

void TFormLexer::SkipBlank()
{
    while (!AtEnd()) {
        const char C = Peek();
        if (C == '#') {
            while (!AtEnd() && Peek() != '\n')
                Advance();
        } else if (C == ' ' || C == '\t' || C == '\r' || C == '\n') {
            Advance();
        } else {
            break;
        }
    }
}

std::string_view TFormLexer::Word()
{
    const std::size_t Start = FPos;
    while (!AtEnd() && IsIdentChar(Peek()))
        Advance();
    return FText.substr(Start, FPos - Start);
}

void TFormLexer::FailAt(int Line, int Column, const AnsiString& What) const
{
    throw EReadError(Format("%s:%d:%d: %s", FResource.c_str(), Line, Column, What.c_str()));
}

AnsiString TFormLexer::Describe(char C)
{
    if (C == '\0')
        return "end of input";
    // Bytes outside printable ASCII are shown in hex, so half a UTF-8 sequence never lands in a
    // message: the first byte of "é" gives "byte 0xc3".
    if (static_cast<unsigned char>(C) < 0x20 || static_cast<unsigned char>(C) >= 0x7f)
        return Format("byte 0x%02x", static_cast<unsigned char>(C));
    return Format("\"%c\"", C);
}

AnsiString TFormLexer::Identifier(const char* What)
{
    if (!IsIdentStart(Peek()))
        Fail(AnsiString("expected ") + What + ", found " + (AtEnd() ? "end of input" : Describe(Peek())));
    return AnsiString(Word());
}

void TFormLexer::Expect(char C, const char* What)
{
    SkipBlank();
    // Peek also gives '\0' at the end, so AtEnd is what tells the end from a NUL byte in the text.
    if (Peek() != C || AtEnd())
        Fail(AnsiString("expected ") + What + ", found " + (AtEnd() ? "end of input" : Describe(Peek())));
    Advance();
}
