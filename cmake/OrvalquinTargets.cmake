# Helpers shared by every target of our own.
include(Sanitizers)

# Warnings for our own code; -Werror only here, never on third-party sources.
function(oq_own_code target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                            -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual
                                            -Wformat=2 -Wimplicit-fallthrough)
  if(ORVALQUIN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # g++ 12 inlines std::string's operator+ at -O3 and then reports an overlapping
  # copy that cannot happen (-Wrestrict); the check is only trusted from g++ 13 on.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  oq_sanitize(${target})
endfunction()

# oq_area(<name> [DIR <folder under src/>] DEPS <targets...>)
# A static library oq_<name> from the .cpp files directly in src/<folder>.
# An area without sources yet is an interface library, so dependants link it all the same.
function(oq_area name)
  cmake_parse_arguments(A "" "DIR" "DEPS" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${name})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${A_DIR}/*.cpp)
  if(sources)
    add_library(oq_${name} STATIC ${sources})
    target_include_directories(oq_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(oq_${name} PUBLIC ${A_DEPS})
    oq_own_code(oq_${name})
  else()
    add_library(oq_${name} INTERFACE)
    target_include_directories(oq_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(oq_${name} INTERFACE ${A_DEPS})
  endif()
  set(OQ_AREA_TARGETS ${OQ_AREA_TARGETS} oq_${name} PARENT_SCOPE)
endfunction()
