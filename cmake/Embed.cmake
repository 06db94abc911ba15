# ty_embed(<target> FUNCTION <qualified name> BASE <dir> FILES <file>...)
#
# Compiles files into <target> as byte arrays. The generated source defines
# `std::span<const tessaly::EmbeddedFile> <qualified name>()` (declare it in
# a header of the package), whose entries name each file by its path relative
# to BASE, with "/" between the components, in the order given. The source is
# regenerated whenever one of the files changes.
function(ty_embed target)
  cmake_parse_arguments(EMB "" "FUNCTION;BASE" "FILES" ${ARGN})
  if(NOT EMB_FUNCTION OR NOT EMB_BASE OR NOT EMB_FILES)
    message(FATAL_ERROR "ty_embed: FUNCTION, BASE and FILES are required")
  endif()
  string(MAKE_C_IDENTIFIER "${EMB_FUNCTION}" stem)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/embed_${stem}.cc")
  set(inputs)
  foreach(file IN LISTS EMB_FILES)
    get_filename_component(absolute "${file}" ABSOLUTE BASE_DIR "${EMB_BASE}")
    list(APPEND inputs "${absolute}")
  endforeach()
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND}
      "-DOUTPUT=${output}" "-DFUNCTION=${EMB_FUNCTION}" "-DBASE=${EMB_BASE}"
      "-DFILES=${inputs}"
      -P "${PROJECT_SOURCE_DIR}/cmake/EmbedGenerate.cmake"
    DEPENDS ${inputs} "${PROJECT_SOURCE_DIR}/cmake/EmbedGenerate.cmake"
    COMMENT "Embedding ${EMB_FUNCTION}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()
