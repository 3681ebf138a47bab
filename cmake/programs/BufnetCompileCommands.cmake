# For cmake -P checks that compile a file with the very command a build gives one of its sources:
#   bufnet_read_compile_commands(<var> <build folder>) sets <var> to the folder's
#     compile_commands.json, and stops the program when the build was configured without it;
#   bufnet_check_only_command(<var> <command>) sets <var> to the command as a list, without what
#     writes files (the object, -c, the dependency file and its targets), so that the caller adds
#     -fsyntax-only and the file to compile.
include_guard(GLOBAL)

function(bufnet_read_compile_commands strVar strBuildDir)
  set(strCommands ${strBuildDir}/compile_commands.json)
  if(NOT EXISTS ${strCommands})
    message(FATAL_ERROR "${strCommands} does not exist: configure the build with "
      "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON")
  endif()
  file(READ ${strCommands} strJson)
  set(${strVar} "${strJson}" PARENT_SCOPE)
endfunction()

function(bufnet_check_only_command strVar strCommand)
  separate_arguments(listArgs UNIX_COMMAND "${strCommand}")
  set(listCompile)
  set(bSkipNext FALSE)
  foreach(strArg IN LISTS listArgs)
    if(bSkipNext)
      set(bSkipNext FALSE)
    elseif(strArg MATCHES "^-(o|c|MF|MT|MQ)$")
      set(bSkipNext TRUE)
    elseif(NOT strArg MATCHES "^-(MD|MMD)$")
      list(APPEND listCompile "${strArg}")
    endif()
  endforeach()
  set(${strVar} "${listCompile}" PARENT_SCOPE)
endfunction()
