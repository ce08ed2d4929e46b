# KIV_SANITIZE=<list for -fsanitize=>, e.g. address,undefined or thread:
# every target of the build, the shared library included, is compiled and
# linked with those sanitizers. Any finding ends the program with a non-zero
# status (no recovery), so a test that provokes one fails. The shared
# library is linked as C with -Wl,--no-undefined, so it gets -fsanitize at
# link time too: that links it against the sanitizer runtime instead of
# leaving the runtime's symbols undefined.
#
# The sanitizer legs of cmake/legs.cmake set this; it also works on its
# own: cmake -B build/asan -DKIV_SANITIZE=address,undefined -DKIV_CHECKED=ON
set(KIV_SANITIZE "" CACHE STRING
    "Build every target with these sanitizers, e.g. address,undefined or thread")

if(KIV_SANITIZE)
    add_compile_options(-fsanitize=${KIV_SANITIZE} -fno-sanitize-recover=all
        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${KIV_SANITIZE})
endif()
