# The three kinds of target that the project is made of.

# Sets `result` to the .cpp files that lie directly in the given folders, relative to the calling folder.
function(zelkor_sources result)
    list(TRANSFORM ARGN APPEND "/*.cpp" OUTPUT_VARIABLE patterns)
    file(GLOB sources CONFIGURE_DEPENDS ${patterns})
    set(${result} ${sources} PARENT_SCOPE)
endfunction()

# zelkor_target_sources(<result> [FOLDERS <folder>...] [SOURCES <file>...])
# Sets `result` to the .cpp files in FOLDERS and then SOURCES; without either, to the calling folder's .cpp files.
function(zelkor_target_sources result)
    cmake_parse_arguments(ARG "" "" "FOLDERS;SOURCES" ${ARGN})
    if(NOT ARG_FOLDERS AND NOT ARG_SOURCES)
        set(ARG_FOLDERS .)
    endif()
    set(sources)
    if(ARG_FOLDERS)
        zelkor_sources(sources ${ARG_FOLDERS})
    endif()
    set(${result} ${sources} ${ARG_SOURCES} PARENT_SCOPE)
endfunction()

# zelkor_library(<name> [FOLDERS <folder>...] [SOURCES <file>...] [PUBLIC <target>...] [PRIVATE <target>...])
# A static library. Without FOLDERS or SOURCES it is made of the calling folder's .cpp files.
function(zelkor_library name)
    cmake_parse_arguments(ARG "" "" "FOLDERS;SOURCES;PUBLIC;PRIVATE" ${ARGN})
    zelkor_target_sources(sources FOLDERS ${ARG_FOLDERS} SOURCES ${ARG_SOURCES})
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${name} PRIVATE ${ZELKOR_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()

# Everything that the `tsan` preset builds.
add_custom_target(threaded_tests)

# zelkor_test(<name> [THREADED] [FOLDERS <folder>...] [SOURCES <file>...] [LINK <target>...])
# A GoogleTest program. THREADED ones also run under the thread sanitizer.
function(zelkor_test name)
    cmake_parse_arguments(ARG "THREADED" "" "FOLDERS;SOURCES;LINK" ${ARGN})
    zelkor_target_sources(sources FOLDERS ${ARG_FOLDERS} SOURCES ${ARG_SOURCES})
    add_executable(${name} ${sources})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    # Optimising test bodies costs more time than it saves.
    target_compile_options(${name} PRIVATE ${ZELKOR_WARNINGS} -O0)
    target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gmock GTest::gtest_main)
    if(ARG_THREADED)
        set(labels LABELS threaded)
        add_dependencies(threaded_tests ${name})
    endif()
    gtest_discover_tests(${name} TEST_PREFIX "${name}." NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 180 ${labels})
endfunction()

# zelkor_server_test(<file.py> [THREADED])
# A Python unittest module that drives the real executable, whose path it finds in ZELKOR_BIN. ZELKOR_LINK_AUDIO tells
# it whether the executable has Link Audio.
function(zelkor_server_test file)
    cmake_parse_arguments(ARG "THREADED" "" "" ${ARGN})
    get_filename_component(name ${file} NAME_WE)
    add_test(NAME server.${name} COMMAND Python3::Interpreter -B ${CMAKE_CURRENT_SOURCE_DIR}/${file} -v)
    set(environment ZELKOR_BIN=${PROJECT_BINARY_DIR}/zelkor PYTHONPATH=${PROJECT_SOURCE_DIR}/examples
                    ZELKOR_LINK_AUDIO=${ZELKOR_HAS_LINK_AUDIO})
    set_tests_properties(server.${name} PROPERTIES TIMEOUT 300 PROCESSORS 2 ENVIRONMENT "${environment}")
    if(ARG_THREADED)
        set_tests_properties(server.${name} PROPERTIES LABELS threaded)
    endif()
endfunction()

# Adds every folder below the calling one that has a CMakeLists.txt.
function(zelkor_add_subfolders)
    file(GLOB lists CONFIGURE_DEPENDS */CMakeLists.txt)
    foreach(list IN LISTS lists)
        get_filename_component(folder ${list} DIRECTORY)
        add_subdirectory(${folder})
    endforeach()
endfunction()
