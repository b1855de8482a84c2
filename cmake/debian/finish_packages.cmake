# Run by cpack once the packages are made (CPACK_POST_BUILD_SCRIPTS), to finish what CPack's
# DEB generator leaves as Debian would not:
# - the library's package has dpkg's ldconfig trigger (its control file "triggers") instead of
#   the postinst and postrm that CPack writes to call ldconfig itself;
# - each -dbgsym package lists its files in md5sums by their paths in the package (CPack writes
#   the paths of its own staging tree), and has /usr/share/doc/NAME-dbgsym as a link to the doc
#   folder of the package it belongs to, which holds the copyright and changelog.
# Each package is unpacked with dpkg-deb -R and made again with dpkg-deb --build, compressed
# as cpack compresses them.
foreach(strPackage IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(strOutDir "${strPackage}" DIRECTORY)
    list(APPEND outDirs "${strOutDir}")
endforeach()
list(REMOVE_DUPLICATES outDirs)
set(packages)
foreach(strOutDir IN LISTS outDirs)
    file(GLOB found "${strOutDir}/*.deb" "${strOutDir}/*.ddeb")
    list(APPEND packages ${found})
endforeach()

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE nResult OUTPUT_VARIABLE strOut
                    ERROR_VARIABLE strOut)
    if(NOT nResult EQUAL 0)
        message(FATAL_ERROR "${ARGN}: ${strOut}")
    endif()
endfunction()

foreach(strPackage IN LISTS packages)
    execute_process(COMMAND dpkg-deb --field "${strPackage}" Package OUTPUT_VARIABLE strName
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(strTree "${strPackage}.tree")
    set(bChanged OFF)
    file(REMOVE_RECURSE "${strTree}")
    if(strName MATCHES "^libvelmarik[0-9]+$")
        run(dpkg-deb -R "${strPackage}" "${strTree}")
        file(REMOVE "${strTree}/DEBIAN/postinst" "${strTree}/DEBIAN/postrm")
        if(NOT EXISTS "${strTree}/DEBIAN/triggers")
            message(FATAL_ERROR "${strName} has no ldconfig trigger")
        endif()
        set(bChanged ON)
    elseif(strName MATCHES "^(.+)-dbgsym$")
        set(strOwner "${CMAKE_MATCH_1}")
        run(dpkg-deb -R "${strPackage}" "${strTree}")
        file(MAKE_DIRECTORY "${strTree}/usr/share/doc")
        file(CREATE_LINK "${strOwner}" "${strTree}/usr/share/doc/${strName}" SYMBOLIC)
        file(GLOB_RECURSE files RELATIVE "${strTree}" "${strTree}/usr/*")
        list(SORT files)
        set(strSums "")
        foreach(strFile IN LISTS files)
            if(NOT IS_SYMLINK "${strTree}/${strFile}")
                file(MD5 "${strTree}/${strFile}" strSum)
                string(APPEND strSums "${strSum}  ${strFile}\n")
            endif()
        endforeach()
        file(WRITE "${strTree}/DEBIAN/md5sums" "${strSums}")
        set(bChanged ON)
    endif()
    if(bChanged)
        file(CHMOD_RECURSE "${strTree}/DEBIAN" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE
             OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        run(dpkg-deb --root-owner-group -Zgzip --build "${strTree}" "${strPackage}")
        file(REMOVE_RECURSE "${strTree}")
    endif()
endforeach()
