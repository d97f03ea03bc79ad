# ryvo_embed_file(<input> <output.h> <identifier>)
# Writes the bytes of <input> as `static const unsigned char <identifier>[]` into a header,
# at configure time (touching it only when they change), and configures again when the input
# changes.
function(ryvo_embed_file input output identifier)
    file(READ ${input} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
    # Rewritten only when the bytes change, so that configuring again rebuilds nothing.
    file(WRITE ${output}.new "/* Generated from ${input}. */\nstatic const unsigned char ${identifier}[] = {\n    ${bytes}\n};\n")
    configure_file(${output}.new ${output} COPYONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
endfunction()
