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

# Compiles a target's sources in batches of `batch` files per translation unit. The libraries, the
# test and the benchmark programs include the same large Qt, QCoro and JSON headers in every file,
# so batching cuts the sanitizer build's compile time several-fold. Files of one batch share a
# translation unit: helpers in anonymous namespaces need names that are unique within their
# library, and a file's own macros are undefined at its end. GCC's subobject-linkage warning
# assumes included files are headers, which a batch's files are not.
option(CORVANE_UNITY "Compile the libraries, test and benchmark programs in batches of files" ON)
function(corvane_unity target batch)
  if(CORVANE_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()
