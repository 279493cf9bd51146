# Copies the C# fixtures from SRC into OUT, generates the large assembly's
# source and builds every project once with one dotnet invocation.
file(REMOVE_RECURSE ${OUT})
file(COPY ${SRC}/fixtures/ DESTINATION ${OUT})
execute_process(COMMAND ${CMAKE_COMMAND} -DOUT=${OUT}/Large/Generated.cs -DCOUNT=3000
                        -P ${SRC}/gen_large.cmake
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "generating the large source failed: ${rc}")
endif()
set(ENV{DOTNET_NOLOGO} 1)
set(ENV{DOTNET_CLI_TELEMETRY_OPTOUT} 1)
set(ENV{DOTNET_SKIP_FIRST_TIME_EXPERIENCE} 1)
execute_process(COMMAND ${DOTNET} build ${OUT}/All.slnx -c Debug -nologo -v:q
                WORKING_DIRECTORY ${OUT}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dotnet build failed (${rc}):\n${out}")
endif()
