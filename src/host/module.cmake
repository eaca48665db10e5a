# The loadable module "Kestrune-Sync": the whole of lxsync_host with what it
# needs, showing the host only its entry points (module.version). Its
# resource file (Kestrune-Sync.vwr, the menu texts) is copied beside it.
#
# lxsync_add_module(<target> <client settings object library>) makes one in
# the current binary folder. The shipped module (kestrune_sync_module) takes
# the product's client limits; a module for tests (testing/module) is the
# same lxsync_host objects with another client settings unit.
function(lxsync_add_module target settings_objects)
  add_library(${target} MODULE $<TARGET_OBJECTS:${settings_objects}>)
  add_dependencies(${target} ${settings_objects})
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,lxsync_host>")
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "Kestrune-Sync"
    PREFIX ""
    SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/module.version)
  target_link_options(${target} PRIVATE
    "LINKER:--version-script=${CMAKE_CURRENT_FUNCTION_LIST_DIR}/module.version")
  # A loadable module takes CMAKE_MODULE_LINKER_FLAGS; builds that give only
  # the shared-library flags (the sanitizer presets) mean them for it too.
  if(NOT CMAKE_MODULE_LINKER_FLAGS AND CMAKE_SHARED_LINKER_FLAGS)
    separate_arguments(_module_link_flags NATIVE_COMMAND "${CMAKE_SHARED_LINKER_FLAGS}")
    target_link_options(${target} PRIVATE ${_module_link_flags})
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_directory
            ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/Kestrune-Sync.vwr
            $<TARGET_FILE_DIR:${target}>/Kestrune-Sync.vwr
    VERBATIM)
endfunction()

if(TARGET lxsync_host)
  lxsync_add_module(kestrune_sync_module lxsync_module_client_settings)
endif()
