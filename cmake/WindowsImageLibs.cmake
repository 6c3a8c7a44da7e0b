# Image files for the Windows build: the same libraries as on Linux (libspng
# over zlib, libjpeg-turbo's TurboJPEG, libwebp), built with the cross
# compiler from Debian's source packages of the very versions the Linux
# build links (scripts/install-deps fetches them into build/debian-src).
#
# Why not the Windows Imaging Component: its PNG encoder writes other bytes
# than libspng for the same image, its JPEG decoder rounds differently from
# libjpeg-turbo, and it has no WebP codec unless the user installed one. With
# the same sources, a photo, a LUT preview or a graded screenshot comes out
# byte for byte the same on both systems, and the tests expect the same
# bytes. libjpeg-turbo is built without its assembly (no nasm here); its C
# paths give the same output as the SIMD ones.
#
# Defines PkgConfig::SPNG, PkgConfig::TURBOJPEG,
# PkgConfig::WEBP and ZLIB::ZLIB as on Linux.
include(ExternalProject)

set(KIVRA_DEBIAN_SOURCES "${PROJECT_SOURCE_DIR}/build/debian-src" CACHE PATH "Extracted Debian source packages")
file(GLOB _spng_dir LIST_DIRECTORIES true "${KIVRA_DEBIAN_SOURCES}/libspng-*")
file(GLOB _jpeg_dir LIST_DIRECTORIES true "${KIVRA_DEBIAN_SOURCES}/libjpeg-turbo-*")
file(GLOB _webp_dir LIST_DIRECTORIES true "${KIVRA_DEBIAN_SOURCES}/libwebp-*")
find_package(ZLIB)
if(NOT _spng_dir OR NOT _jpeg_dir OR NOT _webp_dir OR NOT ZLIB_FOUND)
  message(FATAL_ERROR "No Debian sources of libspng, libjpeg-turbo and libwebp in ${KIVRA_DEBIAN_SOURCES} (run "
                      "scripts/debian-sources, which scripts/install-deps calls) or no MinGW zlib "
                      "(libz-mingw-w64-dev): the Windows build needs them for image files.")
endif()

# libspng: one C file.
add_library(kivra_spng STATIC "${_spng_dir}/spng/spng.c")
target_include_directories(kivra_spng SYSTEM PUBLIC "${_spng_dir}/spng")
target_compile_definitions(kivra_spng PUBLIC SPNG_STATIC)
target_link_libraries(kivra_spng PUBLIC ZLIB::ZLIB)
set_target_properties(kivra_spng PROPERTIES C_STANDARD 99)
add_library(PkgConfig::SPNG ALIAS kivra_spng)

set(_deps "${CMAKE_BINARY_DIR}/debian-libs")
set(_cross -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=${_deps}
           -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER} -DCMAKE_POSITION_INDEPENDENT_CODE=OFF)

# Only the TurboJPEG library; with Makefiles through the calling make, so it
# shares its job slots.
if(CMAKE_GENERATOR MATCHES "Makefiles")
  set(_jpeg_build $(MAKE) turbojpeg-static)
else()
  set(_jpeg_build ${CMAKE_COMMAND} --build . --target turbojpeg-static)
endif()
ExternalProject_Add(debian_jpeg
  SOURCE_DIR "${_jpeg_dir}"
  CMAKE_ARGS ${_cross} -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=ON -DWITH_JAVA=OFF
  BUILD_COMMAND ${_jpeg_build}
  INSTALL_COMMAND ${CMAKE_COMMAND} -E make_directory ${_deps}/lib ${_deps}/include
  COMMAND ${CMAKE_COMMAND} -E copy <BINARY_DIR>/libturbojpeg.a ${_deps}/lib/
  COMMAND ${CMAKE_COMMAND} -E copy ${_jpeg_dir}/turbojpeg.h ${_deps}/include/
  BUILD_BYPRODUCTS ${_deps}/lib/libturbojpeg.a
  EXCLUDE_FROM_ALL TRUE)
ExternalProject_Add(debian_webp
  SOURCE_DIR "${_webp_dir}"
  CMAKE_ARGS ${_cross} -DBUILD_SHARED_LIBS=OFF -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF
             -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF
             -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF -DWEBP_NEAR_LOSSLESS=ON
  BUILD_BYPRODUCTS ${_deps}/lib/libwebp.a
  EXCLUDE_FROM_ALL TRUE)
file(MAKE_DIRECTORY "${_deps}/include")

add_library(kivra_turbojpeg INTERFACE)
target_include_directories(kivra_turbojpeg SYSTEM INTERFACE "${_deps}/include")
target_link_libraries(kivra_turbojpeg INTERFACE "${_deps}/lib/libturbojpeg.a")
add_dependencies(kivra_turbojpeg debian_jpeg)
add_library(PkgConfig::TURBOJPEG ALIAS kivra_turbojpeg)

add_library(kivra_webp INTERFACE)
target_include_directories(kivra_webp SYSTEM INTERFACE "${_deps}/include")
target_link_libraries(kivra_webp INTERFACE "${_deps}/lib/libwebp.a")
add_dependencies(kivra_webp debian_webp)
add_library(PkgConfig::WEBP ALIAS kivra_webp)
