# Every program that searches pictures finds the search process beside itself
# (pavon7-core/include/pavon7/qr_search.hpp): pavon7_place_qr_search(<target>) puts a copy of
# it in the target's output folder, kept up to date with it.
function(pavon7_place_qr_search consumer)
  get_target_property(dir ${consumer} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT dir)
    get_target_property(dir ${consumer} BINARY_DIR)
  endif()
  string(MD5 tag "${dir}")
  set(placed pavon7_qr_search_in_${tag})
  if(NOT TARGET ${placed})
    add_custom_command(OUTPUT ${dir}/pavon7-qr-search
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:pavon7_qr_search> ${dir}/pavon7-qr-search
      DEPENDS pavon7_qr_search
      COMMENT "Placing pavon7-qr-search in ${dir}")
    add_custom_target(${placed} DEPENDS ${dir}/pavon7-qr-search)
  endif()
  add_dependencies(${consumer} ${placed})
endfunction()
