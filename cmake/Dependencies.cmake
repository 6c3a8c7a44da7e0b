# Third-party libraries, all from Debian's packages (scripts/install-deps).
#
# Native Linux builds use the system libraries. The MinGW-w64 cross build has no
# Windows builds of them, so it sees only the header-only libraries (fmt,
# nlohmann-json) through an include folder of their own, compiles the image
# libraries from Debian's sources (WindowsImageLibs.cmake) and uses the
# system's own facilities for the rest (WinHTTP, BCrypt, DPAPI).

if(WIN32)
  set(KIVRA_HEADER_ONLY_DIR "${CMAKE_BINARY_DIR}/header-only/include")
  file(MAKE_DIRECTORY "${KIVRA_HEADER_ONLY_DIR}")
  foreach(dir fmt nlohmann)
    if(NOT EXISTS "${KIVRA_HEADER_ONLY_DIR}/${dir}")
      file(CREATE_LINK "/usr/include/${dir}" "${KIVRA_HEADER_ONLY_DIR}/${dir}" SYMBOLIC)
    endif()
  endforeach()
  add_library(kivra_fmt INTERFACE)
  target_include_directories(kivra_fmt SYSTEM INTERFACE "${KIVRA_HEADER_ONLY_DIR}")
  target_compile_definitions(kivra_fmt INTERFACE FMT_HEADER_ONLY=1)
  add_library(kivra_json INTERFACE)
  target_include_directories(kivra_json SYSTEM INTERFACE "${KIVRA_HEADER_ONLY_DIR}")
  include("${CMAKE_CURRENT_LIST_DIR}/WindowsImageLibs.cmake")
else()
  find_package(fmt REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
  pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
  pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
  add_library(kivra_fmt INTERFACE)
  target_link_libraries(kivra_fmt INTERFACE fmt::fmt)
  add_library(kivra_json INTERFACE)
  target_link_libraries(kivra_json INTERFACE nlohmann_json::nlohmann_json)
endif()

if(KIVRA_TESTS)
  if(WIN32)
    # GoogleTest from Debian's source package, built with the cross compiler.
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
    # googletest defines the GTest:: aliases itself.
  else()
    find_package(GTest REQUIRED)
  endif()
endif()

if(KIVRA_BENCH)
  if(WIN32)
    # Google Benchmark from Debian's source package of the version the Linux
    # build links (scripts/debian-sources), built with the cross compiler:
    # the benchmarks then time the Windows build itself (its allocator, its
    # threads), on Windows or under Wine.
    file(GLOB _benchmark_dir LIST_DIRECTORIES true "${KIVRA_DEBIAN_SOURCES}/benchmark-*")
    if(NOT _benchmark_dir)
      message(FATAL_ERROR "No Debian source of Google Benchmark in ${KIVRA_DEBIAN_SOURCES} (run scripts/debian-sources)")
    endif()
    string(REGEX REPLACE ".*benchmark-" "" _benchmark_version "${_benchmark_dir}")
    # Its version comes from Git tags, which a source package has none of.
    set(GIT_VERSION "${_benchmark_version}" CACHE STRING "" FORCE)
    foreach(option BENCHMARK_ENABLE_TESTING BENCHMARK_ENABLE_GTEST_TESTS BENCHMARK_ENABLE_INSTALL
                   BENCHMARK_ENABLE_WERROR BENCHMARK_INSTALL_DOCS)
      set(${option} OFF CACHE BOOL "" FORCE)
    endforeach()
    # What its feature checks cannot run when cross compiling; MinGW's C++
    # library has both.
    set(HAVE_STD_REGEX 1)
    set(HAVE_STEADY_CLOCK 1)
    add_subdirectory("${_benchmark_dir}" "${CMAKE_BINARY_DIR}/google-benchmark" EXCLUDE_FROM_ALL SYSTEM)
  else()
    find_package(benchmark REQUIRED)
  endif()
endif()
