# Installs the build into an empty folder, moves that folder, and starts both programs from the new place.
# Every endpoint points at a closed loopback port and the data folder is a fresh one, so nothing leaves
# the machine and no real preference is read.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/staged
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
endif()
file(RENAME ${WORK_DIR}/staged ${WORK_DIR}/moved)
set(bin ${WORK_DIR}/moved/bin)
foreach(program quarnhub quarnhub-cli)
    if(NOT EXISTS ${bin}/${program}${CMAKE_EXECUTABLE_SUFFIX})
        message(FATAL_ERROR "The bundle has no ${program}")
    endif()
endforeach()

set(ENV{QUARNHUB_DATA_DIR} ${WORK_DIR}/data)
file(MAKE_DIRECTORY ${WORK_DIR}/data)
set(ENV{QUARNHUB_UPDATE_URL} "https://127.0.0.1:9")
set(ENV{QUARNHUB_DOWNLOAD_URL} "https://127.0.0.1:9")
set(ENV{QUARNHUB_MONITORING_URL} "wss://127.0.0.1:9/ws/")
set(ENV{QUARNHUB_MONITORING_WEB_URL} "https://127.0.0.1:9")
set(ENV{QT_QPA_PLATFORM} offscreen)

execute_process(COMMAND ${bin}/quarnhub-cli --help
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 30)
if(NOT result EQUAL 0 OR NOT output MATCHES "Usage: quarnhub-cli")
    message(FATAL_ERROR "quarnhub-cli --help from the bundle: ${result}\n${output}${errors}")
endif()

set(ENV{QUARNHUB_QUIT_AFTER_MS} 300)
execute_process(COMMAND ${bin}/quarnhub
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 60)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "The window from the bundle ended with ${result}\n${output}${errors}")
endif()
message(STATUS "The moved bundle starts: quarnhub-cli --help and the offscreen window")
