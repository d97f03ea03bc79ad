#pragma once
// Published property values as text, for tests that compare a form with its description.
// Header-only; the test links the platform library.
#include <platform/TypInfo.h>

#include <utility>
#include <vector>

namespace RyvoTest {

// "20", "Form1", "clBtnFace", "[fsBold, fsItalic]".
inline AnsiString ValueText(const TValue& Value)
{
    if (Value.Kind == TValue::TKind::Integer)
        return std::to_string(Value.Integer);
    if (Value.Kind != TValue::TKind::Set)
        return Value.String;
    AnsiString Text = "[";
    for (const AnsiString& Item : Value.Items)
        Text += (Text.size() > 1 ? ", " : "") + Item;
    return Text + "]";
}

// The value a published property reads back, or a text saying it has none.
inline AnsiString PublishedText(TObject* Object, const AnsiString& Name)
{
    const TPropertyInfo* Property = Object->ClassType().FindProperty(Name);
    if (!Property || !Property->Read)
        return "<no readable property " + Name + ">";
    return ValueText(Property->Read(Object));
}

// The appearance values that every form of the programs and the form library stores.
inline const std::vector<std::pair<const char*, const char*>>& StoredAppearance()
{
    static const std::vector<std::pair<const char*, const char*>> Values{
        {"Color", "clBtnFace"},
        {"Font.Charset", "DEFAULT_CHARSET"},
        {"Font.Color", "clWindowText"},
        {"Font.Height", "-11"},
        {"Font.Name", "MS Sans Serif"},
        {"Font.Style", "[]"},
        {"OldCreateOrder", "false"},
        {"PixelsPerInch", "96"},
        {"TextHeight", "13"},
    };
    return Values;
}

} // namespace RyvoTest
