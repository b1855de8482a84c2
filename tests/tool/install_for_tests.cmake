# cmake --install of the whole build into PREFIX, emptied first, for the tool's tests.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE nResult)
if(NOT nResult EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${nResult}")
endif()
