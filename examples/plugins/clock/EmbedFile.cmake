# ryvo_embed_file(<input> <output.h> <identifier>)
# Writes the bytes of <input> as `static const unsigned char <identifier>[]` into a header,
# at configure time, and configures again when the input changes.
function(ryvo_embed_file input output identifier)
    file(READ ${input} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
    file(WRITE ${output} "/* Generated from ${input}. */\nstatic const unsigned char ${identifier}[] = {\n    ${bytes}\n};\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
endfunction()
