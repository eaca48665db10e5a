# Fails unless the module's dynamic symbol table defines exactly the host's
# entry points. Run as: cmake -DMODULE=<path> -DNM=<nm> -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^ \n]+\n" lines "${symbols}")
set(found "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" name)
  list(APPEND found "${name}")
endforeach()
list(SORT found)
set(expected DefaultPluginVWRIdentifier plugin_module_deinit plugin_module_main plugin_module_ver)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "module exports [${found}], expected [${expected}]")
endif()
