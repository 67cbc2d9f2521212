# Bounded fuzz runs for ./run test. Called by CTest as
#   cmake -DSTEP=build|run -DSRC=<fuzz dir> -DBIN=<build dir> [-DJOBS=... -DTARGET=... -DSEEDS=... -DRUNS=... -DSECONDS=... -DSEED=...] -P fuzz_run.cmake
# build: configures the fuzz project with clang and builds the targets, with
#        JOBS parallel jobs when given.
# run:   runs one target from its seeds on a fresh corpus (with <target>.dict
#        from SRC when there is one), bounded by RUNS
#        inputs or SECONDS, whichever comes first; any crash or failed check
#        fails the test. The random seed is fixed (SEED, 1 unless given), so
#        a run that finds a fault finds it again.
if(STEP STREQUAL "build")
  find_program(CLANGXX NAMES clang++-14 clang++ REQUIRED)
  find_program(CLANGC NAMES clang-14 clang REQUIRED)
  if(NOT EXISTS ${BIN}/build.ninja)
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${SRC} -B ${BIN} -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
                            -DCMAKE_CXX_COMPILER=${CLANGXX} -DCMAKE_C_COMPILER=${CLANGC}
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "configuring the fuzz project failed")
    endif()
  endif()
  set(jobs)
  if(JOBS)
    set(jobs -j ${JOBS})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BIN} ${jobs} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building the fuzz targets failed")
  endif()
elseif(STEP STREQUAL "run")
  if(NOT DEFINED SEED)
    set(SEED 1)
  endif()
  set(corpus ${BIN}/corpus-${TARGET})
  file(REMOVE_RECURSE ${corpus})
  file(MAKE_DIRECTORY ${corpus})
  # A target's dictionary, when it has one, lies beside its source.
  set(dict)
  if(EXISTS ${SRC}/${TARGET}.dict)
    set(dict -dict=${SRC}/${TARGET}.dict)
  endif()
  execute_process(COMMAND ${BIN}/${TARGET} -runs=${RUNS} -max_total_time=${SECONDS} -seed=${SEED} -print_final_stats=1
                          ${dict} -artifact_prefix=${BIN}/${TARGET}- ${corpus} ${SEEDS}
                  WORKING_DIRECTORY ${BIN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TARGET} found a fault (exit ${rc}); the input is in ${BIN}/${TARGET}-*")
  endif()
else()
  message(FATAL_ERROR "STEP must be build or run")
endif()
