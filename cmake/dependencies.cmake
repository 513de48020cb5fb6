# Libraries the project takes from the distribution rather than writing its
# own, found the same way for the Linux build and the mingw-w64 cross-build:
#
#   ZLIB::ZLIB                     zlib (crc32 and friends); Debian packages
#                                  zlib1g-dev and, for Windows,
#                                  libz-mingw-w64-dev
#   nlohmann_json::nlohmann_json   the JSON library, header-only; Debian
#                                  package nlohmann-json3-dev
#   utf8cpp                        utfcpp, UTF-8 conversions, header-only;
#                                  Debian package libutfcpp-dev
#
# scripts/deps installs all of them.

# Windows executables are linked statically (no DLLs beside them but the
# card library), so they take zlib's static archive, not its DLL.
if(WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)

# The JSON library is plain headers, the same for every target.  A native
# build takes the package's own CMake config.  A cross-build finds no config
# in the target's root, and must not put the build machine's /usr/include on
# its include path (that would shadow the target's C library headers), so it
# gets a directory that holds only the library's headers.
find_package(nlohmann_json 3 CONFIG QUIET)
if(NOT nlohmann_json_FOUND)
  find_path(VKR_NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp
            PATHS /usr/include /usr/local/include
            NO_CMAKE_FIND_ROOT_PATH)
  if(NOT VKR_NLOHMANN_JSON_INCLUDE_DIR)
    message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev (scripts/deps)")
  endif()
  set(vkr_json_dir ${PROJECT_BINARY_DIR}/third_party/include)
  file(MAKE_DIRECTORY ${vkr_json_dir})
  file(CREATE_LINK ${VKR_NLOHMANN_JSON_INCLUDE_DIR}/nlohmann ${vkr_json_dir}/nlohmann
       COPY_ON_ERROR SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${vkr_json_dir})
endif()

# utfcpp is plain headers too, found the same way: the package's CMake
# config natively, a directory of its headers alone for a cross-build.
find_package(utf8cpp CONFIG QUIET)
if(NOT TARGET utf8cpp)
  find_path(VKR_UTF8CPP_INCLUDE_DIR utf8.h
            PATHS /usr/include/utf8cpp /usr/local/include/utf8cpp
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT VKR_UTF8CPP_INCLUDE_DIR)
    message(FATAL_ERROR "utf8cpp/utf8.h not found: install libutfcpp-dev (scripts/deps)")
  endif()
  set(vkr_utf8cpp_dir ${PROJECT_BINARY_DIR}/third_party/utf8cpp)
  file(MAKE_DIRECTORY ${vkr_utf8cpp_dir})
  file(CREATE_LINK ${VKR_UTF8CPP_INCLUDE_DIR}/utf8.h ${vkr_utf8cpp_dir}/utf8.h COPY_ON_ERROR SYMBOLIC)
  file(CREATE_LINK ${VKR_UTF8CPP_INCLUDE_DIR}/utf8 ${vkr_utf8cpp_dir}/utf8 COPY_ON_ERROR SYMBOLIC)
  add_library(utf8cpp INTERFACE IMPORTED)
  set_target_properties(utf8cpp PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${vkr_utf8cpp_dir})
endif()
