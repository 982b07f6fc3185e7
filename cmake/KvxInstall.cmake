# Installation and packages. Natively `cmake --install` puts the programs (kvx, kvxsim, the
# terminal Keyport and Keywiper), libkvx.so with its SONAME, the chief header as kvx/qda.h, a
# pkg-config file, the udev rule, manual pages, bash completion, copyright and changelog in the
# usual places; `cpack -G DEB` and `cpack -G TGZ` package the
# same tree. The Windows builds package the CD folder as a ZIP (`cpack -G ZIP`), which is what
# ships on the device.
include(GNUInstallDirs)

if(NOT WIN32)
    # The library's ABI is its fourteen exports and the packed record: the major version names it.
    set_target_properties(kvx PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
    install(TARGETS kvx LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    # The installed programs load the library by this path from their own folder.
    file(RELATIVE_PATH kvx_bin_to_lib /root/${CMAKE_INSTALL_BINDIR} /root/${CMAKE_INSTALL_LIBDIR})
    target_compile_definitions(kvx_common PRIVATE
        KVX_INSTALLED_LIBRARY="${kvx_bin_to_lib}/libkvx.so.${PROJECT_VERSION_MAJOR}")
    install(FILES ${CMAKE_SOURCE_DIR}/lib/frame/qda.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kvx)

    set(kvx_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
    file(RELATIVE_PATH KVX_PC_TO_PREFIX /root/${kvx_pc_dir} /root)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/kvx.pc.in ${CMAKE_BINARY_DIR}/kvx.pc @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/kvx.pc DESTINATION ${kvx_pc_dir})

    set(kvx_programs kvx_tool kvxsim)
    foreach(program keyport keywiper)
        if(TARGET ${program})
            list(APPEND kvx_programs ${program})
        endif()
    endforeach()
    install(TARGETS ${kvx_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # No configuration file: each device carries its own on its CD, and /etc/kvx/KVX.INI is the
    # administrator's. The udev rule gives the logged-in user the device's nodes for the shipped
    # configuration's devices; kvx itself writes it, so the rule has one definition.
    set(kvx_rule ${CMAKE_BINARY_DIR}/70-kvx.rules)
    add_custom_command(OUTPUT ${kvx_rule}
        COMMAND sh -c "env -u KVX_SIM -u KVX_CONFIG '$<TARGET_FILE:kvx_tool>' udev-rule \
--config '${CMAKE_SOURCE_DIR}/examples/KVX.INI' > '${kvx_rule}'"
        DEPENDS kvx_tool ${CMAKE_SOURCE_DIR}/examples/KVX.INI
        COMMENT "Writing the udev rule of the shipped configuration" VERBATIM)
    # Manual pages and the changelog compressed as Debian wants them (gzip -9n: no name, no time).
    set(kvx_pages ${CMAKE_SOURCE_DIR}/tools/kvx/kvx.1 ${CMAKE_SOURCE_DIR}/tools/kvxsim/kvxsim.1
        ${CMAKE_SOURCE_DIR}/apps/keyport/keyport.1 ${CMAKE_SOURCE_DIR}/apps/keywiper/keywiper.1)
    set(kvx_compressed "")
    foreach(page IN LISTS kvx_pages ITEMS ${CMAKE_SOURCE_DIR}/packaging/changelog)
        get_filename_component(name ${page} NAME)
        # The pages' headers carry the project's version.
        set(source ${CMAKE_BINARY_DIR}/packaging/${name})
        configure_file(${page} ${source} @ONLY)
        set(out ${source}.gz)
        add_custom_command(OUTPUT ${out}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
            COMMAND sh -c "gzip -9n -c '${source}' > '${out}'"
            DEPENDS ${source} VERBATIM)
        list(APPEND kvx_compressed ${out})
    endforeach()
    add_custom_target(kvx_package_files ALL DEPENDS ${kvx_rule} ${kvx_compressed})
    install(FILES ${kvx_rule} DESTINATION lib/udev/rules.d)  # never the multiarch folder
    list(FILTER kvx_compressed EXCLUDE REGEX "changelog\\.gz$")
    install(FILES ${kvx_compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${CMAKE_SOURCE_DIR}/tools/kvx/kvx.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kvx)
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kvx)

    set(CPACK_GENERATOR "DEB;TGZ")
    set(CPACK_STRIP_FILES ON)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "KVX toolkit maintainers <kvx@example.invalid>")
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_PACKAGE_DESCRIPTION "kvx drives a password-protected USB storage device (a bridge
with a public CD partition and a secure partition behind a challenge-response
login) from scripts and terminals; keyport and keywiper are its login and reset
applications with terminal dialogs; kvxsim emulates the device for tests and
demonstrations. A udev rule lets the logged-in user reach the device without
sudo.")
    # The shlibs file and the ldconfig trigger for libkvx.so.1.
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
    file(WRITE ${CMAKE_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/triggers)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
else()
    # The CD folder as it ships on the device (KVX.DLL, KVX.INI, Keyport, Keywiper and their
    # resource libraries).
    install(DIRECTORY ${CMAKE_BINARY_DIR}/cd/ DESTINATION .)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME "kvx-cd-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR}")
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
endif()

set(CPACK_PACKAGE_NAME kvx)
set(CPACK_PACKAGE_VENDOR "KVX toolkit")
set(CPACK_PACKAGE_CONTACT "kvx@example.invalid")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Command line, applications and library for the KVX secure USB storage device")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
include(CPack)
