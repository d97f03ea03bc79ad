# CMake helpers for programs and plugins built on the platform; the kit installs this file
# with its CMake package (find_package(RyvoPluginManager) includes it), and the tree's own
# build uses it as well.
include_guard(GLOBAL)

set_property(GLOBAL PROPERTY RYVO_EMBED_FORM_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedForm.cmake)

# ryvo_add_forms(<target> <file.form>...)
# Compiles each form description into the target as a resource named after its file,
# registered at load time and found by the class name written in its first object line.
function(ryvo_add_forms target)
    get_property(script GLOBAL PROPERTY RYVO_EMBED_FORM_SCRIPT)
    foreach(form IN LISTS ARGN)
        get_filename_component(abs ${form} ABSOLUTE)
        get_filename_component(name ${form} NAME)
        string(MAKE_C_IDENTIFIER ${name} ident)
        set(out ${CMAKE_CURRENT_BINARY_DIR}/forms/${ident}.cpp)
        add_custom_command(OUTPUT ${out}
            COMMAND ${CMAKE_COMMAND} -DINPUT=${abs} -DOUTPUT=${out} -DNAME=${name} -DIDENT=${ident}
                    -P ${script}
            DEPENDS ${abs} ${script}
            COMMENT "Embedding form ${name}")
        target_sources(${target} PRIVATE ${out})
    endforeach()
endfunction()

# ryvo_embed_file(<input> <output.h> <identifier>)
# Writes the bytes of <input> as `static const unsigned char <identifier>[]` into a header,
# at configure time (touching it only when they change), and configures again when the input
# changes. For a plugin's icon:
#   ryvo_embed_file(${CMAKE_CURRENT_SOURCE_DIR}/icon.png ${CMAKE_CURRENT_BINARY_DIR}/Icon.h IconPng)
#   ... CreateIconFromImageData(IconPng, sizeof IconPng)
function(ryvo_embed_file input output identifier)
    file(READ ${input} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
    # Rewritten only when the bytes change, so that configuring again rebuilds nothing.
    file(WRITE ${output}.new "/* Generated from ${input}. */\nstatic const unsigned char ${identifier}[] = {\n    ${bytes}\n};\n")
    configure_file(${output}.new ${output} COPYONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
endfunction()
