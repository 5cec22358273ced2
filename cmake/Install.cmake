include(CMakePackageConfigHelpers)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/KorvaneNimbrel)

install(TARGETS korvane_nimbrel_front EXPORT KorvaneNimbrel)
install(FILES include/korvane_nimbrel_front.h TYPE INCLUDE)
install(EXPORT KorvaneNimbrel NAMESPACE KorvaneNimbrel:: FILE KorvaneNimbrelConfig.cmake
        DESTINATION ${package_dir})

write_basic_package_version_file(KorvaneNimbrelConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KorvaneNimbrelConfigVersion.cmake DESTINATION ${package_dir})

# The pkg-config file finds its prefix from its own place, so an installed tree can be moved.
file(RELATIVE_PATH prefix_from_pkgconfig
     ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(cmake/korvane_nimbrel_front.pc.in korvane_nimbrel_front.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/korvane_nimbrel_front.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
