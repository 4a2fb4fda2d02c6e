# Where the programs find the picture search process (pavon7-core/include/pavon7/qr_search.hpp):
# installed, in libexec, reached from the program's own folder by a relative path, so that a
# prefix moved as a whole still works; in the build tree, beside the programs (one copy, built
# there, since every program and test lands in ${CMAKE_BINARY_DIR}/bin).
set(PAVON7_QR_SEARCH_INSTALL_DIR ${CMAKE_INSTALL_LIBEXECDIR}/pavon7)
file(RELATIVE_PATH PAVON7_QR_SEARCH_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBEXECDIR}/pavon7)

# A program or test that searches pictures: the search process is built before it.
function(pavon7_uses_qr_search consumer)
  add_dependencies(${consumer} pavon7_qr_search)
endfunction()
