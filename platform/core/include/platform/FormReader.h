#pragma once

#include <platform/TypInfo.h>

#include <string_view>
#include <vector>

// A form description, parsed. The text format:
//
//   # comment
//   Form1: TForm1 {
//       Caption = "Form1"          text, with \" \\ \n escapes
//       Left = 192                 integer, optionally negative, within what the property takes
//       Color = clBtnFace          identifier
//       Font.Style = []            set of identifiers: [fsBold, fsItalic]
//       OnClose = FormClose        event bound to the root's published method
//       Label1: TLabel {           nested object, stored in the root's published field
//           Caption = "Label1"
//       }
//   }
struct TFormProperty {
    AnsiString Name;
    TValue Value;
    int Line = 0;
    int Column = 0;
    // Where the value starts: a number out of range is reported there.
    int ValueLine = 0;
    int ValueColumn = 0;
};

struct TFormObject {
    AnsiString Name;
    AnsiString ClassName;
    int Line = 0;
    int Column = 0;
    std::vector<TFormProperty> Properties;
    std::vector<TFormObject> Children;
};

// Raises EReadError "<resource>:<line>:<column>: <what>" for malformed input.
RYVO_API TFormObject ParseForm(std::string_view Text, const AnsiString& ResourceName);

// Reads a parsed description into Root: sets its name and properties in stream order
// through their writers, creates each nested object with Root as owner (its class found
// through the type of Root's published field of that name), binds events to Root's
// published methods, stores each created object in its field, then calls Loaded on every
// component it touched. Errors raise EReadError with the position.
RYVO_API void ReadComponent(TComponent* Root, const TFormObject& Description, const AnsiString& ResourceName);

// Finds the description registered for Root's class and reads it; EReadError when none.
RYVO_API void ReadComponentRes(TComponent* Root);
