# Refuses a quoted include that climbs out of its folder ("../app/messages.hpp") or starts at
# the root: such an include would reach past the layer views the build gives each folder.
#   cmake -DSOURCE_DIR=src -P tools/check_includes.cmake
file(GLOB_RECURSE sources "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.hpp")
set(wrong "")
foreach(source IN LISTS sources)
  file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    if(line MATCHES "\"([^\"]*)\"")
      set(target "${CMAKE_MATCH_1}")
      if(target MATCHES "(^|/)\\.\\.(/|$)" OR target MATCHES "^/")
        file(RELATIVE_PATH shown "${SOURCE_DIR}/.." "${source}")
        string(APPEND wrong "\n  ${shown}: #include \"${target}\"")
      endif()
    endif()
  endforeach()
endforeach()
if(wrong)
  message(FATAL_ERROR "an include climbs out of its layer's folder (name it by its layer: "
                      "#include \"layer/file.hpp\", and only a layer below):${wrong}")
endif()
