# Libraries the project takes from the distribution rather than writing its
# own, found the same way for the Linux build and the mingw-w64 cross-build:
#
#   ZLIB::ZLIB                     zlib (crc32 and friends); Debian packages
#                                  zlib1g-dev and, for Windows,
#                                  libz-mingw-w64-dev
#   nlohmann_json::nlohmann_json   the JSON library, header-only; Debian
#                                  package nlohmann-json3-dev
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
