#pragma once

#include <platform/System.h>

// Texts from plugin files, plugins and the loader are bytes of any kind. Both spellings keep
// valid UTF-8 as it is and spell out control characters and bytes that do not form valid
// UTF-8 (overlong forms, surrogates, code points above U+10FFFF, cut-short sequences), so
// one text never breaks a line and a terminal never receives raw invalid bytes.

// For a line of text: \n, \t, \r, else \xNN for each byte of a control character (C1
// controls included) and for each byte that is not valid UTF-8.
AnsiString PrintableText(const AnsiString& Text);

// For a JSON string, quotes included: valid UTF-8 as it is, JSON's own escapes for quotes,
// backslashes and control characters, and the four characters \xNN for each byte that is not
// valid UTF-8 (a JSON string holds only Unicode text), as the line of text shows it.
AnsiString JsonString(const AnsiString& Text);
