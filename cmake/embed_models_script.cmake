# Writes OUTPUT, a C++ source that holds the ten tables of FOLDER as byte arrays.
set(names a1 a2 a3 a4 a5 b1 b2 b3 b4 b5)
set(arrays "")
set(cases "")
set(enumerators kA1 kA2 kA3 kA4 kA5 kB1 kB2 kB3 kB4 kB5)
foreach(name IN LISTS names)
  file(READ ${FOLDER}/${name}.bin hex HEX)
  string(LENGTH "${hex}" digits)
  if(digits EQUAL 0)
    message(FATAL_ERROR "${FOLDER}/${name}.bin is empty")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes "${bytes}")
  string(TOUPPER ${name} upper)
  string(APPEND arrays "alignas(8) constexpr uint8_t k${upper}[] = {\n    ${bytes}\n};\n")
  string(APPEND cases "    case FaceModel::k${upper}: return k${upper};\n")
endforeach()
file(WRITE ${OUTPUT}.new "// Generated from src/face/models/*.bin; do not edit.
#include \"face/models/models.h\"

namespace nimbrel::face {
namespace {

${arrays}
}  // namespace

std::span<const uint8_t> FaceModel_Table(FaceModel model) {
  switch (model) {
${cases}  }
  return {};
}

}  // namespace nimbrel::face
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
