# Turns one form description into a C++ source that registers it as a resource.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" len)
math(EXPR size "${len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUTPUT} "// Generated from ${NAME}; edit that file instead.\n"
"#include <platform/Resources.h>\n"
"namespace {\n"
"const char Data_${IDENT}[] = {${bytes} '\\0'};\n"
"const TResourceRegistration Registration_${IDENT}(\"${NAME}\", Data_${IDENT}, ${size});\n"
"}\n")
