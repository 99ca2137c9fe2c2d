# Helpers that keep the folder-per-library layout uniform.
#
# app_library(<target> DIR <folder under src> [STATIC] [DEPS <targets...>] [EXCLUDE <file names...>])
#   One library from every .cpp/.h directly inside the folder (not its subfolders): static, or
#   shared where BUILD_SHARED_LIBS is on (the test preset) and STATIC is not given.
#   A folder without sources yet becomes an INTERFACE library, so dependents link either way.
#   The UI kit (ui) and every library that depends on it compile with the widgets set of precompiled
#   headers, the others with the base set (cmake/AppPch.cmake).
#
# app_tests(<name> DIR <folder under tests> [DEPS <targets...>] [TIMEOUT <seconds>])
#   One test executable per folder from every .cpp in it. Each file named test_*.cpp registers
#   one ctest entry "<name>/<file>", which runs only the test classes of that file in a process
#   of its own (own temporary home, config and data folders). Tests sharing a RESOURCE_LOCK never
#   run at the same time (the real SIP peers: ports and CPU).

set(APP_SRC_ROOT ${CMAKE_SOURCE_DIR}/src)
include(GNUInstallDirs)

function(app_library target)
  cmake_parse_arguments(ARG "STATIC" "DIR" "DEPS;EXCLUDE;QRC;SUBDIRS" ${ARGN})
  # A library's folder, and the folders of its SUBDIRS, which group its files (one per screen, say)
  # without being libraries of their own.
  set(dirs ${APP_SRC_ROOT}/${ARG_DIR})
  foreach(sub IN LISTS ARG_SUBDIRS)
    list(APPEND dirs ${APP_SRC_ROOT}/${ARG_DIR}/${sub})
  endforeach()
  set(patterns "")
  set(header_patterns "")
  foreach(d IN LISTS dirs)
    list(APPEND patterns ${d}/*.cpp ${d}/*.h)
    list(APPEND header_patterns ${d}/*.h)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/${ex}$")
  endforeach()
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  get_property(widget_libraries GLOBAL PROPERTY APP_WIDGET_LIBRARIES)
  set(pch app_pch_base)
  foreach(dep IN LISTS target ARG_DEPS)
    if(dep STREQUAL "ui" OR dep IN_LIST widget_libraries)
      set(pch app_pch_widgets)
      set_property(GLOBAL APPEND PROPERTY APP_WIDGET_LIBRARIES ${target})
      break()
    endif()
  endforeach()
  if(sources)
    file(GLOB headers CONFIGURE_DEPENDS ${header_patterns})
    set(kind "")
    if(ARG_STATIC)
      set(kind STATIC)
    endif()
    add_library(${target} ${kind} ${sources} ${headers} ${ARG_QRC})
    target_include_directories(${target} PUBLIC ${APP_SRC_ROOT})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    app_use_pch(${target} ${pch})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      # Installed beside the application, which finds them there ($ORIGIN).
      install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${APP_SRC_ROOT})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

function(app_tests name)
  cmake_parse_arguments(ARG "" "DIR;TIMEOUT;RESOURCE_LOCK" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/tests/${ARG_DIR}/*.cpp ${CMAKE_SOURCE_DIR}/tests/${ARG_DIR}/*.h)
  file(GLOB test_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${ARG_DIR}/test_*.cpp)
  if(NOT test_files)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(exe tests_${name})
  add_executable(${exe} ${sources} $<TARGET_OBJECTS:build_settings>)
  target_link_libraries(${exe} PRIVATE test_support_core ${ARG_DEPS})
  target_compile_definitions(${exe} PRIVATE APP_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
  app_use_pch(${exe} app_pch_tests)
  foreach(f IN LISTS test_files)
    get_filename_component(base ${f} NAME_WE)
    add_test(NAME ${name}/${base} COMMAND ${exe} --test ${base})
    set_tests_properties(${name}/${base} PROPERTIES
      TIMEOUT ${ARG_TIMEOUT}
      LABELS "${name};${ARG_LABELS}"
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false")
    if(ARG_RESOURCE_LOCK)
      set_tests_properties(${name}/${base} PROPERTIES RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    endif()
  endforeach()
endfunction()

# app_module_host(<executable>)
#   An executable that loads the modules loaded on first use, sound and camera (media_module,
#   through MediaModule) and the network (network_module, through NetworkModule), and starts the
#   SIP agent process (sip_agent_process, through SipAgentProcess). It exports its symbols and
#   links all of base and platform (whole, where they are static libraries), so a module finds in
#   the process what it uses of them, and nowhere a second copy.
#   APP_MEDIA_MODULE, APP_NETWORK_MODULE and APP_SIP_AGENT are the file names, *_MODULE_PATH the
#   modules' paths in the build folder.
function(app_module_host target)
  get_target_property(type base TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    target_link_options(${target} PRIVATE "LINKER:--whole-archive" $<TARGET_FILE:base> $<TARGET_FILE:platform>
      "LINKER:--no-whole-archive")
  else()
    target_link_libraries(${target} PRIVATE base platform)
  endif()
  target_compile_definitions(${target} PRIVATE APP_SIP_AGENT="$<TARGET_FILE_NAME:sip_agent_process>"
    APP_MEDIA_MODULE="$<TARGET_FILE_NAME:media_module>" APP_MEDIA_MODULE_PATH="$<TARGET_FILE:media_module>"
    APP_NETWORK_MODULE="$<TARGET_FILE_NAME:network_module>" APP_NETWORK_MODULE_PATH="$<TARGET_FILE:network_module>")
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  add_dependencies(${target} sip_agent_process media_module network_module base platform)
endfunction()
