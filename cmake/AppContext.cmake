# The generated application context: config/ (the configuration and the windows'
# permission set) plus every file of the front-end build, embedded brotli-compressed.
#
# The front-end build comes from ui/ (`npm run build`, run again whenever a file under
# ui/ changes); while ui/ has no package.json, a small page folder from the tests
# stands in. -DORVALQUIN_UI_DIST=<folder> embeds another, already built folder.

pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

add_executable(gen_app_context ${PROJECT_SOURCE_DIR}/cmake/app_context/gen_app_context.cpp)
oq_own_code(gen_app_context)
target_link_libraries(gen_app_context PRIVATE nlohmann_json::nlohmann_json PkgConfig::BROTLI PkgConfig::GDK_PIXBUF
                                              OpenSSL::Crypto)

set(ORVALQUIN_UI_DIST "" CACHE PATH "An already built front-end folder to embed instead of building ui/")
set(OQ_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
if(ORVALQUIN_UI_DIST)
  set(OQ_UI_DIST ${ORVALQUIN_UI_DIST})
  file(GLOB_RECURSE OQ_UI_DIST_FILES CONFIGURE_DEPENDS ${OQ_UI_DIST}/*)
  set(OQ_UI_BUILT ${OQ_UI_DIST_FILES})
elseif(EXISTS ${OQ_UI_DIR}/package.json)
  find_program(OQ_NPM npm REQUIRED)
  set(OQ_UI_DIST ${OQ_UI_DIR}/dist)
  file(GLOB_RECURSE OQ_UI_SOURCES CONFIGURE_DEPENDS ${OQ_UI_DIR}/src/* ${OQ_UI_DIR}/public/*)
  file(GLOB OQ_UI_TOP CONFIGURE_DEPENDS ${OQ_UI_DIR}/*.json ${OQ_UI_DIR}/*.html ${OQ_UI_DIR}/*.ts ${OQ_UI_DIR}/*.js
                                        ${OQ_UI_DIR}/*.mjs)
  set(OQ_UI_BUILT ${CMAKE_BINARY_DIR}/ui-build.stamp)
  add_custom_command(
    OUTPUT ${OQ_UI_BUILT}
    # A changed lock file installs ui/'s packages again before the build.
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/install-ui-deps
    COMMAND ${OQ_NPM} run --silent build
    COMMAND ${CMAKE_COMMAND} -E touch ${OQ_UI_BUILT}
    WORKING_DIRECTORY ${OQ_UI_DIR}
    DEPENDS ${OQ_UI_SOURCES} ${OQ_UI_TOP}
    COMMENT "Building the user interface (ui/)"
    VERBATIM)
else()
  set(OQ_UI_DIST ${PROJECT_SOURCE_DIR}/tests/fixtures/pages)
  file(GLOB_RECURSE OQ_UI_BUILT CONFIGURE_DEPENDS ${OQ_UI_DIST}/*)
endif()

# Build-time settings the configuration refers to as @NAME@.
set(ORVALQUIN_APP_ID "app.orvalquin.desktop" CACHE STRING "Reverse-DNS application identifier")
set(ORVALQUIN_UPDATE_ENDPOINT "https://releases.orvalquin.invalid/latest.json" CACHE STRING
    "The release manifest the updater reads (HTTPS)")
set(ORVALQUIN_UPDATE_PUBKEY "" CACHE STRING "The update-signature public key: the base64 text of a minisign key file")

# The policy lets pages reach every sub-domain of the backend's domain, and the release server.
function(oq_origin url out_origin out_host)
  if(NOT url MATCHES "^(https?)://([^/:?#]+)(:[0-9]+)?")
    message(FATAL_ERROR "not an http(s) URL: ${url}")
  endif()
  set(${out_origin} "${CMAKE_MATCH_1}://${CMAKE_MATCH_2}${CMAKE_MATCH_3}" PARENT_SCOPE)
  set(${out_host} "${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()
oq_origin("${ORVALQUIN_BACKEND_URL}" backend_origin backend_host)
string(REGEX REPLACE "^[^.]+\\.([^.]+\\..+)$" "\\1" backend_domain "${backend_host}")
oq_origin("${ORVALQUIN_UPDATE_ENDPOINT}" release_origin release_host)

file(GLOB OQ_CONFIG_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/config/*.json
                                            ${PROJECT_SOURCE_DIR}/config/capabilities/*.json
                                            ${PROJECT_SOURCE_DIR}/config/permissions/*.json)
set(OQ_WINDOW_ICON ${PROJECT_SOURCE_DIR}/config/icons/32x32.png)
set(OQ_APP_CONTEXT_CPP ${CMAKE_BINARY_DIR}/generated/app_context_data.cpp)
add_custom_command(
  OUTPUT ${OQ_APP_CONTEXT_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND gen_app_context --config ${PROJECT_SOURCE_DIR}/config --dist ${OQ_UI_DIST} --icon ${OQ_WINDOW_ICON}
          --out ${OQ_APP_CONTEXT_CPP}
          --set "ORVALQUIN_APP_ID=${ORVALQUIN_APP_ID}"
          --set "BACKEND_ORIGIN_WILDCARD=https://*.${backend_domain}"
          --set "RELEASE_ORIGIN=${release_origin}"
          --set "ORVALQUIN_UPDATE_ENDPOINT=${ORVALQUIN_UPDATE_ENDPOINT}"
          --set "ORVALQUIN_UPDATE_PUBKEY=${ORVALQUIN_UPDATE_PUBKEY}"
  DEPENDS gen_app_context ${OQ_CONFIG_FILES} ${OQ_WINDOW_ICON} ${OQ_UI_BUILT}
  COMMENT "Generating the application context"
  VERBATIM)
