# Build settings as targets rather than global flags, and the one-line way to add a program
# to the package.

# The sanitizers, which every piece of one program must share: the base libraries (protocol
# core, resources, test mains) pass them on to everything that links them; a target that links
# none of them links them itself.
add_library(tarnel_build_options INTERFACE)
if(TARNEL_SANITIZE)
    target_compile_options(tarnel_build_options INTERFACE
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(tarnel_build_options INTERFACE -fsanitize=address,undefined)
endif()

# tarnel_man_page(PAGE): installs the roff page PAGE (a path relative to the calling folder,
# named NAME.SECTION) compressed, as Debian wants it, under share/man/manSECTION; in the build
# it is build/man/manSECTION/NAME.SECTION.gz, so that MANPATH=build/man: finds it uninstalled.
function(tarnel_man_page page)
    get_filename_component(source ${page} ABSOLUTE)
    get_filename_component(file ${page} NAME)
    string(REGEX REPLACE ".*\\.([1-9])$" "\\1" section ${file})
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man/man${section})
    set(packed ${CMAKE_BINARY_DIR}/man/man${section}/${file}.gz)
    add_custom_command(OUTPUT ${packed}
        COMMAND gzip -9 -n -c ${source} > ${packed}
        DEPENDS ${source}
        COMMENT "Compressing the manual page ${file}"
        VERBATIM)
    add_custom_target(man_${file} ALL DEPENDS ${packed})
    install(FILES ${packed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()

# tarnel_add_program(NAME SOURCES src... [LIBRARIES lib...] [MAN page.1]): an installed
# program of the package, with its manual page.
function(tarnel_add_program name)
    cmake_parse_arguments(arg "" "MAN" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} tarnel_build_options)
    target_compile_definitions(${name} PRIVATE TARNEL_VERSION="${PROJECT_VERSION}")
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    if(arg_MAN)
        tarnel_man_page(${arg_MAN})
    endif()
endfunction()

# tarnel_warnings(DIR): warnings (and warnings as errors) for every target defined in DIR and
# below, each its own and given privately, so that no target imposes them on what links it.
function(tarnel_warnings dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
        get_target_property(type ${target} TYPE)
        if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$")
            target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
                $<$<BOOL:${TARNEL_WERROR}>:-Werror>)
        endif()
    endforeach()
    get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdirectory ${subdirectories})
        tarnel_warnings(${subdirectory})
    endforeach()
endfunction()
