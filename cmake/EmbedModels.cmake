# nimbrel_embed_models(<target> <folder>)
#
# Compiles the ten tables <folder>/a1.bin ... b5.bin into <target> as constant arrays behind
# FaceModel_Table, so that the library reads no file. A changed table rebuilds the array.
function(nimbrel_embed_models target folder)
  set(names a1 a2 a3 a4 a5 b1 b2 b3 b4 b5)
  set(tables)
  foreach(name IN LISTS names)
    list(APPEND tables ${folder}/${name}.bin)
  endforeach()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/face_models.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DFOLDER=${folder} -DOUTPUT=${output}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_models_script.cmake
    DEPENDS ${tables} ${PROJECT_SOURCE_DIR}/cmake/embed_models_script.cmake
    COMMENT "Embedding the face models"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
