/*
 * Makes arbitrary bytes fit for one line of a terminal or for a JSON string. Both public functions
 * walk the text by SequenceLength, which separates valid UTF-8 from stray bytes, and differ in how
 * they escape. PrintableText writes backslash escapes for a reader, JsonString writes a quoted
 * literal that a JSON parser accepts. In both, valid text beyond ASCII passes unchanged apart from
 * a few control and separator characters.
 */
#include "PrintableText.h"

#include <cstddef>
#include <string_view>

namespace {

constexpr char Hex[] = "0123456789abcdef";

// Two digits for each byte, the high half first: 0x1b becomes \x1b.
void AppendByte(AnsiString& Out, unsigned char Byte)
{
    Out += "\\x";
    Out += Hex[Byte >> 4];
    Out += Hex[Byte & 15];
}

// Length of the valid UTF-8 sequence that starts at At, 0 when its bytes do not form one.
// The ranges of the second byte are what excludes overlong forms, surrogates and code
// points beyond U+10FFFF.
std::size_t SequenceLength(std::string_view Text, std::size_t At)
{
    // At must lie inside Text; both callers ensure it by their loop condition.
    const auto Lead = static_cast<unsigned char>(Text[At]);
    if (Lead < 0x80)
        return 1;
    std::size_t Length = 0;
    unsigned char Low = 0x80;
    unsigned char High = 0xBF;
    // C0 and C1 are left out, as they could only start overlong forms of ASCII.
    if (Lead >= 0xC2 && Lead <= 0xDF) {
        Length = 2;
    } else if (Lead >= 0xE0 && Lead <= 0xEF) {
        Length = 3;
        if (Lead == 0xE0)
            Low = 0xA0;
        else if (Lead == 0xED)
            High = 0x9F;
    } else if (Lead >= 0xF0 && Lead <= 0xF4) {
        Length = 4;
        if (Lead == 0xF0)
            Low = 0x90;
        else if (Lead == 0xF4)
            High = 0x8F;
    } else {
        // A continuation byte without a lead, C0, C1, or F5 and above.
        return 0;
    }
    // A sequence cut off by the end of the text. This also guards the reads of the later bytes
    // below.
    if (Text.size() - At < Length)
        return 0;
    const auto Second = static_cast<unsigned char>(Text[At + 1]);
    if (Second < Low || Second > High)
        return 0;
    // Bytes after the second have no special ranges; they need only the continuation pattern, top
    // bits 10.
    for (std::size_t I = 2; I < Length; ++I)
        if ((static_cast<unsigned char>(Text[At + I]) & 0xC0) != 0x80)
            return 0;
    return Length;
}

// U+0080 .. U+009F: valid UTF-8, but control characters that a terminal may act on.
bool IsC1Control(std::string_view Text, std::size_t At, std::size_t Length)
{
    return Length == 2 && static_cast<unsigned char>(Text[At]) == 0xC2
        && static_cast<unsigned char>(Text[At + 1]) <= 0x9F;
}

} // namespace

// A backslash already in the text is not doubled, so the result is meant for reading and cannot be
// turned back into the original bytes.
AnsiString PrintableText(const AnsiString& Text)
{
    const std::string_view View(Text);
    AnsiString Out;
    Out.reserve(Text.size());
    for (std::size_t At = 0; At < View.size();) {
        const auto Byte = static_cast<unsigned char>(View[At]);
        const std::size_t Length = SequenceLength(View, At);
        if (Length == 0) {
            AppendByte(Out, Byte);
            // Steps over one byte only, so that good text right after a bad byte survives: E2 41
            // gives \xe2 followed by A.
            ++At;
        } else if (IsC1Control(View, At, Length)) {
            // Both bytes are shown, so U+0085 appears as \xc2\x85.
            AppendByte(Out, Byte);
            AppendByte(Out, static_cast<unsigned char>(View[At + 1]));
            At += Length;
        } else if (Length > 1 || (Byte >= 0x20 && Byte != 0x7f)) {
            Out.append(View.substr(At, Length));
            At += Length;
        } else {
            switch (Byte) {
            case '\n': Out += "\\n"; break;
            case '\t': Out += "\\t"; break;
            case '\r': Out += "\\r"; break;
            default: AppendByte(Out, Byte);
            }
            ++At;
        }
    }
    return Out;
}

// The result includes its quotation marks. Bytes that are not UTF-8 become visible text such as
// \xff, because JSON has no way to hold a raw byte.
AnsiString JsonString(const AnsiString& Text)
{
    const std::string_view View(Text);
    AnsiString Out;
    Out.reserve(Text.size() + 2);
    Out += '"';
    auto AppendCodeUnit = [&Out](unsigned Unit) {
        Out += "\\u";
        for (int Shift = 12; Shift >= 0; Shift -= 4)
            Out += Hex[(Unit >> Shift) & 15];
    };
    for (std::size_t At = 0; At < View.size();) {
        const auto Byte = static_cast<unsigned char>(View[At]);
        const std::size_t Length = SequenceLength(View, At);
        if (Length == 0) {
            Out += '\\'; // the backslash of \xNN, escaped for JSON
            AppendByte(Out, Byte);
            ++At;
            continue;
        }
        if (IsC1Control(View, At, Length)) {
            // After the lead byte C2 the second byte equals the code point: C2 85 is U+0085.
            AppendCodeUnit(static_cast<unsigned char>(View[At + 1]));
        } else if (Length == 3 && View.substr(At, 2) == "\xE2\x80"
                   && (View[At + 2] == '\xA8' || View[At + 2] == '\xA9')) {
            // Line and paragraph separators end a line for some readers of JSON lines.
            AppendCodeUnit(0x2028u + static_cast<unsigned char>(View[At + 2]) - 0xA8u);
        } else if (Length > 1) {
            Out.append(View.substr(At, Length));
        } else {
            switch (Byte) {
            case '"': Out += "\\\""; break;
            case '\\': Out += "\\\\"; break;
            case '\n': Out += "\\n"; break;
            case '\t': Out += "\\t"; break;
            case '\r': Out += "\\r"; break;
            case '\b': Out += "\\b"; break;
            case '\f': Out += "\\f"; break;
            default:
                // Catches the control characters without a short escape, and DEL, which JSON would
                // allow as it is but a terminal may not show.
                if (Byte < 0x20 || Byte == 0x7f)
                    AppendCodeUnit(Byte);
                else
                    Out += static_cast<char>(Byte);
            }
        }
        // Length is 1 for ASCII, so this one step serves all the branches above; only the invalid
        // byte has moved on by itself.
        At += Length;
    }
    Out += '"';
    return Out;
}
