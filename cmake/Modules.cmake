# nimbrel_module(<folder> [USES <target>...])
#
# Builds the sources under src/<folder> into the static library nimbrel_<last name of folder>.
function(nimbrel_module folder)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" USES)
  cmake_path(GET folder FILENAME name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  add_library(nimbrel_${name} STATIC ${sources})
  target_include_directories(nimbrel_${name}
    PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(nimbrel_${name} PUBLIC ${ARG_USES})
endfunction()
