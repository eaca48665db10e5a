# Programs of the simulated host, and the host session they share with the
# end-to-end tests and benchmark. KestruneSim*.cpp form their own library
# (they drive the built module and may start the desktop stand-in), so they
# are taken out of the simhost library that the glob above made.
get_target_property(_simhost_sources simhost SOURCES)
list(FILTER _simhost_sources EXCLUDE REGEX ".*/KestruneSim[^/]*\\.cpp$")
set_target_properties(simhost PROPERTIES SOURCES "${_simhost_sources}")

file(GLOB KESTRUNE_SIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/KestruneSim*.cpp)
if(KESTRUNE_SIM_SOURCES AND TARGET kestrune_sync_module)
  add_library(kestrune_sim_session STATIC ${KESTRUNE_SIM_SOURCES})
  target_include_directories(kestrune_sim_session PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(kestrune_sim_session PUBLIC simhost)
  target_compile_definitions(kestrune_sim_session PRIVATE
    KESTRUNE_SIM_MODULE_PATH="$<TARGET_FILE:kestrune_sync_module>")
  # Whoever drives a session needs the module built.
  add_dependencies(kestrune_sim_session kestrune_sync_module)

  # The main job: the whole sync from the menu against the desktop stand-in
  # (testing/desktop_stub, added after this directory) or another service.
  add_executable(kestrune-sim ${CMAKE_CURRENT_SOURCE_DIR}/kestrune_sim_main.cpp)
  target_link_libraries(kestrune-sim PRIVATE kestrune_sim_session desktop_stub)
  add_dependencies(kestrune-sim kestrune_sync_module)
endif()
