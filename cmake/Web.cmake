# The browser build (Emscripten): the libraries come from the prefix scripts/web-deps fills;
# the server, the tests, the benchmarks and the tools are left out.
set(QV_WEB_PREFIX "" CACHE PATH "where scripts/web-deps installed the libraries")
if(NOT QV_WEB_PREFIX)
  message(FATAL_ERROR "the browser build needs -DQV_WEB_PREFIX=<scripts/web-deps prefix>")
endif()
set(p ${QV_WEB_PREFIX})

# Only the game's own folders; their test and benchmark subfolders are skipped below.
set(QV_WEB_FOLDERS src/engine src/settings src/services src/ui src/game src/setup src/online src/profile
    src/economy src/menus src/frontend src/web src/app)
set(QV_BENCH OFF)
function(add_subdirectory dir)
  if(dir MATCHES "/(tests|bench|fuzz)(/|$)")
    return()
  endif()
  _add_subdirectory(${dir} ${ARGN})
endfunction()

# The files of each library compiled together: a cold page build spends most of its time parsing
# the same headers and instantiating the same templates again in every file (about a third off
# on two cores). A file that cannot share a unit gets SKIP_UNITY_BUILD_INCLUSION.
set(CMAKE_UNITY_BUILD ON)

add_compile_options(-fexceptions)
# clang 14 takes the coroutine names through the shim with a warning; it also flags fields that
# g++ does not.
add_compile_options(-Wno-deprecated-experimental-coroutine -Wno-unused-private-field)
add_link_options(-fexceptions)
include_directories(BEFORE SYSTEM ${CMAKE_SOURCE_DIR}/cmake/web/include ${p}/include)

add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_LINK_LIBRARIES ${p}/lib/libfmt.a)
add_library(spdlog::spdlog INTERFACE IMPORTED)
set_target_properties(spdlog::spdlog PROPERTIES
  INTERFACE_COMPILE_DEFINITIONS "SPDLOG_HEADER_ONLY;SPDLOG_FMT_EXTERNAL;SPDLOG_NO_THREAD_ID;SPDLOG_NO_TLS"
  INTERFACE_LINK_LIBRARIES fmt::fmt)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
add_library(Threads::Threads INTERFACE IMPORTED)
add_library(SQLite::SQLite3 INTERFACE IMPORTED)
set_target_properties(SQLite::SQLite3 PROPERTIES INTERFACE_LINK_LIBRARIES ${p}/lib/libsqlite3.a)
add_library(PkgConfig::QV_SODIUM INTERFACE IMPORTED GLOBAL)
set_target_properties(PkgConfig::QV_SODIUM PROPERTIES INTERFACE_LINK_LIBRARIES ${p}/lib/libsodium.a)
# SDL and its libraries by path: a -lSDL2_mixer would make Emscripten fetch its own port.
add_library(PkgConfig::QV_FE_SDL INTERFACE IMPORTED GLOBAL)
set_target_properties(PkgConfig::QV_FE_SDL PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${p}/include/SDL2
  INTERFACE_LINK_LIBRARIES "${p}/lib/libSDL2_ttf.a;${p}/lib/libharfbuzz.a;${p}/lib/libfreetype.a;${p}/lib/libSDL2_image.a;${p}/lib/libSDL2_mixer.a;${p}/lib/libSDL2.a")
