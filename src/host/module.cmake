# The loadable module "Kestrune-Sync": the whole of lxsync_host with what it
# needs, showing the host only its entry points (module.version). Its
# resource file (Kestrune-Sync.vwr, the menu texts) is copied beside it.
if(TARGET lxsync_host)
  set(_module_anchor ${CMAKE_CURRENT_BINARY_DIR}/kestrune_sync_module_anchor.cpp)
  if(NOT EXISTS ${_module_anchor})
    file(WRITE ${_module_anchor} "// The module is made of lxsync_host; this unit is empty.\n")
  endif()
  add_library(kestrune_sync_module MODULE ${_module_anchor})
  target_link_libraries(kestrune_sync_module PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,lxsync_host>")
  set_target_properties(kestrune_sync_module PROPERTIES
    OUTPUT_NAME "Kestrune-Sync"
    PREFIX ""
    SUFFIX ".so"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/module.version)
  target_link_options(kestrune_sync_module PRIVATE
    "LINKER:--version-script=${CMAKE_CURRENT_SOURCE_DIR}/module.version")
  # A loadable module takes CMAKE_MODULE_LINKER_FLAGS; builds that give only
  # the shared-library flags (the sanitizer presets) mean them for it too.
  if(NOT CMAKE_MODULE_LINKER_FLAGS AND CMAKE_SHARED_LINKER_FLAGS)
    separate_arguments(_module_link_flags NATIVE_COMMAND "${CMAKE_SHARED_LINKER_FLAGS}")
    target_link_options(kestrune_sync_module PRIVATE ${_module_link_flags})
  endif()
  add_custom_command(TARGET kestrune_sync_module POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_directory
            ${CMAKE_CURRENT_SOURCE_DIR}/Kestrune-Sync.vwr
            $<TARGET_FILE_DIR:kestrune_sync_module>/Kestrune-Sync.vwr
    VERBATIM)
endif()
