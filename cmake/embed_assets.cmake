# quillet_embed_assets(<target> DIST <folder> [DEPENDS <files or stamps>...])
# Creates a static library <target> whose generated source defines interface_table() for the files
# of <folder>. Link exactly one such target into an executable.
function(quillet_embed_assets target)
  cmake_parse_arguments(QE "" "DIST" "DEPENDS" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_table.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND embed-assets "${QE_DIST}" "${out}"
    DEPENDS embed-assets ${QE_DEPENDS}
    COMMENT "Embedding the interface files of ${QE_DIST}"
    VERBATIM)
  add_library(${target} STATIC "${out}")
  target_link_libraries(${target} PUBLIC quillet_config)
endfunction()
