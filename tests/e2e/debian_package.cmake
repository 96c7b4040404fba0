# The Debian package that the DebianPackage tests share (the fixture
# debian_package): packed afresh into OUT, alone there.
#   cmake -DCPACK=... -DCONFIG=.../CPackConfig.cmake -DOUT=... -P debian_package.cmake
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${CPACK} -G DEB --config ${CONFIG} -B ${OUT} RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${out}${errors}")
endif()
