# Run by CTest (see CMakeLists.txt). Every step must succeed.
function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(STEP_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(consumer_build ${WORK_DIR}/consumer-build)
file(REMOVE_RECURSE ${WORK_DIR})

step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file include/lumagrab.h include/mediafw/com.h include/mediafw/dshow.h
             share/lumagrab/devices/demo.json bin/capture_demo bin/capture_demo_plain)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
if(PROPFRAME AND NOT EXISTS ${prefix}/libexec/mediafw-propframe)
  message(FATAL_ERROR "not installed: libexec/mediafw-propframe")
endif()

step("configure consumer" ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${consumer_build} -G ${GENERATOR}
     -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_C_COMPILER=${C_COMPILER})
step("build consumer" ${CMAKE_COMMAND} --build ${consumer_build})

set(ENV{MEDIAFW_DEVICES} ${prefix}/share/lumagrab/devices/demo.json)
foreach(program consumer consumer_plain)
  step("run ${program}" ${consumer_build}/${program})
  message(STATUS "${program}: ${STEP_OUTPUT}")
  if(NOT STEP_OUTPUT MATCHES "consumer: [1-9][0-9]* device\\(s\\), frame [1-9][0-9]* x [1-9][0-9]*")
    message(FATAL_ERROR "${program} printed no frame:\n${STEP_OUTPUT}")
  endif()
endforeach()
