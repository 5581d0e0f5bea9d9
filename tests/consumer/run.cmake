# Installs a Quorvel build tree into a fresh prefix, then configures, builds and (unless
# cross-compiling) runs the consumer project against that prefix.
#   -DQUORVEL_BUILD_DIR=...  the build tree to install
#   -DWORK_DIR=...           scratch folder (emptied first)
#   -DCONSUMER_DIR=...       this folder
#   -DTOOLCHAIN_FILE=...     optional: cross-compile the consumer (then built, not run...)
#   -DEMULATOR=...           ...unless this runs it (the Wine wrapper)
#   -DCONSUMER_C_FLAGS=... -DCONSUMER_LINKER_FLAGS=...  optional: flags the library was built with
include(${CMAKE_CURRENT_LIST_DIR}/../consumer_steps.cmake)
quorvel_consumer_start(WORK_DIR QUORVEL_BUILD_DIR CONSUMER_DIR)
set(prefix "${WORK_DIR}/prefix")

run(${CMAKE_COMMAND} --install "${QUORVEL_BUILD_DIR}" --prefix "${prefix}")
set(configure ${CMAKE_COMMAND} -S "${CONSUMER_DIR}" -B "${WORK_DIR}/build"
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DQuorvel_DIR=${prefix}/lib/cmake/Quorvel"
    -DCMAKE_BUILD_TYPE=Release)
if(DEFINED TOOLCHAIN_FILE)
  list(APPEND configure "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}")
endif()
# A build with sanitizers installs an instrumented library: its host needs the same flags.
if(DEFINED CONSUMER_C_FLAGS)
  list(APPEND configure "-DCMAKE_C_FLAGS=${CONSUMER_C_FLAGS}")
endif()
if(DEFINED CONSUMER_LINKER_FLAGS)
  list(APPEND configure "-DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_LINKER_FLAGS}")
endif()
run(${configure})
run(${CMAKE_COMMAND} --build "${WORK_DIR}/build")
if(NOT DEFINED TOOLCHAIN_FILE)
  run("${WORK_DIR}/build/quorvel_consumer")
elseif(DEFINED EMULATOR)
  # A Windows host finds the DLL beside itself.
  file(COPY "${prefix}/bin/Quorvel.dll" DESTINATION "${WORK_DIR}/build")
  run("${EMULATOR}" "${WORK_DIR}/build/quorvel_consumer.exe")
endif()
