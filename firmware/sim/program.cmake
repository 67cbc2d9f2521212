# kalderix-sim: the firmware on the simulated board, bridged to a
# pseudo-terminal. The pieces (command line, line noise, terminal bridge,
# pacing, the run loop) are one library, so tests link them directly; the
# executable is its main() alone.
file(GLOB kx_sim_program_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/kalderix_sim/*.cpp)
list(FILTER kx_sim_program_sources EXCLUDE REGEX "/main\\.cpp$")
add_library(kx_sim_program STATIC ${kx_sim_program_sources})
target_include_directories(kx_sim_program PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kx_sim_program PUBLIC kx_firmware_sim kx_sim Threads::Threads)
kx_warnings(kx_sim_program)

add_executable(kalderix-sim ${CMAKE_CURRENT_SOURCE_DIR}/kalderix_sim/main.cpp)
target_link_libraries(kalderix-sim PRIVATE kx_sim_program)
set_target_properties(kalderix-sim PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
kx_warnings(kalderix-sim)

# Frame-rate benchmark: the acquisition loop in simulated time, per sweep row.
file(GLOB kx_frame_benches CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/bench_frames*.cpp)
foreach(f ${kx_frame_benches})
  get_filename_component(name ${f} NAME_WE)
  add_executable(${name} ${f})
  target_link_libraries(${name} PRIVATE kx_sim_program)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  kx_warnings(${name})
endforeach()

# The test programs of tests/firmware are made after this directory; link
# the program's library into those that test it, once they exist. The
# process tests find the executable through KX_BUILD_DIR.
function(kx_link_sim_program_tests)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/firmware/test_kalderix_sim*.cpp
       ${CMAKE_SOURCE_DIR}/tests/firmware/test_acq_*.cpp ${CMAKE_SOURCE_DIR}/tests/firmware/test_frames_*.cpp)
  foreach(f ${tests})
    get_filename_component(name ${f} NAME_WE)
    if(TARGET firmware_${name})
      target_link_libraries(firmware_${name} PRIVATE kx_sim_program)
      add_dependencies(firmware_${name} kalderix-sim)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kx_link_sim_program_tests)
