set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

set(CMAKE_CXX_FLAGS_RELEASE "-O2 -g1 -DNDEBUG")
set(CMAKE_CXX_FLAGS_CHECKED "-O1 -g1 -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS")

# The same commands must give the same bits on every processor, and NaN carries meaning: no fused multiply-add,
# no fast-math. Nobody reads errno after a maths function, so sqrt may be a single instruction.
add_compile_options(-ffp-contract=off -fno-math-errno)

set(ZELKOR_WARNINGS -Wall -Wextra -Wpedantic -Wformat=2 -Wno-format-nonliteral -Wnon-virtual-dtor -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12 reports overlapping copies in correct std::string code.
    list(APPEND ZELKOR_WARNINGS -Wno-restrict)
endif()

if(ZELKOR_SANITIZERS)
    add_compile_options(-fsanitize=${ZELKOR_SANITIZERS} -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${ZELKOR_SANITIZERS})
    if(ZELKOR_SANITIZERS MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # g++ warns that the thread sanitizer does not model a lone fence. The one we have orders the node-tree
        # mirror's writes for readers in other processes, which the sanitizer does not see anyway.
        add_compile_options(-Wno-tsan)
    endif()
endif()

find_program(MOLD mold)
if(MOLD)
    add_link_options(-fuse-ld=mold)
endif()
