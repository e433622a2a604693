# Per-target warnings; -Werror only when CORVANE_WERROR is on (CI and the test command set it).
function(corvane_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Woverloaded-virtual
    -Wformat=2 -Werror=format-security -Wimplicit-fallthrough)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # QCoro's and Qt's headers trip these under clang; they are not ours to fix.
    target_compile_options(${target} PRIVATE -Wno-gnu-zero-variadic-macro-arguments)
  endif()
  if(CORVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_compile_definitions(${target} PRIVATE
    QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT QT_NO_KEYWORDS QT_NO_FOREACH)
endfunction()

# Compiles a target's sources in batches of `batch` files per translation unit. The test and
# benchmark programs include the same large Qt and workspace headers in every file, so batching
# cuts the sanitizer build's compile time several-fold. Every file still defines its own helpers in
# an anonymous namespace; GCC's subobject-linkage warning assumes included files are headers, which
# a batch's files are not.
option(CORVANE_UNITY "Compile test and benchmark programs in batches of files" ON)
function(corvane_unity target batch)
  if(CORVANE_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()
