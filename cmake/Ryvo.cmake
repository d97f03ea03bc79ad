# Project-wide helpers: warnings for our own targets, sanitizers, and form resources.

set(RYVO_SANITIZE "" CACHE STRING "Comma-separated sanitizers (e.g. address,undefined)")
if(RYVO_SANITIZE)
    add_compile_options(-fsanitize=${RYVO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=${RYVO_SANITIZE})
endif()

# Warnings as errors in our own code only; fixtures that misbehave on purpose may relax them.
function(ryvo_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
        $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>)
endfunction()

# ryvo_add_forms(<target> <file.form>...)
# Compiles each form description into the target as a resource named after its file,
# registered at load time and found by the class name written in its first object line.
set(_RYVO_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedForm.cmake)
function(ryvo_add_forms target)
    foreach(form IN LISTS ARGN)
        get_filename_component(abs ${form} ABSOLUTE)
        get_filename_component(name ${form} NAME)
        string(MAKE_C_IDENTIFIER ${name} ident)
        set(out ${CMAKE_CURRENT_BINARY_DIR}/forms/${ident}.cpp)
        add_custom_command(OUTPUT ${out}
            COMMAND ${CMAKE_COMMAND} -DINPUT=${abs} -DOUTPUT=${out} -DNAME=${name} -DIDENT=${ident}
                    -P ${_RYVO_EMBED_SCRIPT}
            DEPENDS ${abs} ${_RYVO_EMBED_SCRIPT}
            COMMENT "Embedding form ${name}")
        target_sources(${target} PRIVATE ${out})
    endforeach()
endfunction()
