# Small helpers so each layer's CMakeLists.txt stays a few lines long.

set(QUAYSIDE_WARNINGS -Wall -Wextra)

# quayside_add_layer(<name> SOURCES ... [DEPS ...])
# A static library `quayside_<name>` whose headers are included as
# "<name>/header.h" from src/.
function(quayside_add_layer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(quayside_${name} STATIC ${ARG_SOURCES})
  target_include_directories(quayside_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_compile_options(quayside_${name} PRIVATE ${QUAYSIDE_WARNINGS})
  target_link_libraries(quayside_${name} PUBLIC ${ARG_DEPS})
endfunction()

# quayside_add_test(<layer> <name> SOURCES ... [DEPS ...] [FIXTURES ...])
# A GoogleTest executable whose cases are discovered into CTest with the
# layer as label, so `ctest -L <layer>` runs one layer alone.
function(quayside_add_test layer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;FIXTURES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QUAYSIDE_WARNINGS})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests" "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(props LABELS ${layer})
  if(ARG_FIXTURES)
    list(APPEND props FIXTURES_REQUIRED "${ARG_FIXTURES}")
    list(APPEND props ENVIRONMENT "QUAYSIDE_PG_DSN_FILE=${QUAYSIDE_PG_DSN_FILE}")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES ${props})
endfunction()

# quayside_proto_library(<target> PROTOS ... [GRPC] [ROOT dir])
# Generates C++ for .proto files (and gRPC stubs with GRPC) into the build tree.
# ROOT is the import root the files are named from (default: this folder),
# e.g. /usr/share/grpc-proto for the published health service.
function(quayside_proto_library target)
  cmake_parse_arguments(ARG "GRPC" "ROOT" "PROTOS;IMPORT_DIRS" ${ARGN})
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/generated")
  file(MAKE_DIRECTORY "${out_dir}")
  if(NOT ARG_ROOT)
    set(ARG_ROOT "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  set(import_flags -I "${ARG_ROOT}")
  foreach(dir IN LISTS ARG_IMPORT_DIRS)
    list(APPEND import_flags -I "${dir}")
  endforeach()
  set(generated)
  foreach(proto IN LISTS ARG_PROTOS)
    get_filename_component(abs "${proto}" ABSOLUTE BASE_DIR "${ARG_ROOT}")
    file(RELATIVE_PATH rel "${ARG_ROOT}" "${abs}")
    string(REGEX REPLACE "\\.proto$" "" stem "${rel}")
    set(outs "${out_dir}/${stem}.pb.cc" "${out_dir}/${stem}.pb.h")
    set(cmd ${QUAYSIDE_PROTOC} ${import_flags} --cpp_out=${out_dir})
    if(ARG_GRPC)
      list(APPEND outs "${out_dir}/${stem}.grpc.pb.cc" "${out_dir}/${stem}.grpc.pb.h")
      list(APPEND cmd --grpc_out=${out_dir} --plugin=protoc-gen-grpc=${QUAYSIDE_GRPC_CPP_PLUGIN})
    endif()
    add_custom_command(OUTPUT ${outs}
      COMMAND ${cmd} "${abs}"
      DEPENDS "${abs}"
      COMMENT "protoc ${rel}"
      VERBATIM)
    list(APPEND generated ${outs})
  endforeach()
  add_library(${target} STATIC ${generated})
  target_include_directories(${target} PUBLIC "${out_dir}")
  target_link_libraries(${target} PUBLIC protobuf::libprotobuf)
  if(ARG_GRPC)
    target_link_libraries(${target} PUBLIC gRPC::grpc++)
  endif()
endfunction()

# quayside_flatbuffers(<target> SCHEMAS ...)
# Generates C++ headers for flatbuffers schemas into the build tree. flatc's
# naming lint is off: published schemas (Arrow's) keep their camelCase names.
function(quayside_flatbuffers target)
  cmake_parse_arguments(ARG "" "" "SCHEMAS" ${ARGN})
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/generated")
  file(MAKE_DIRECTORY "${out_dir}")
  set(generated)
  foreach(schema IN LISTS ARG_SCHEMAS)
    get_filename_component(abs "${schema}" ABSOLUTE)
    get_filename_component(stem "${schema}" NAME_WE)
    set(out "${out_dir}/${stem}_generated.h")
    add_custom_command(OUTPUT "${out}"
      COMMAND ${QUAYSIDE_FLATC} --cpp --scoped-enums --no-warnings -o "${out_dir}" -I "${CMAKE_CURRENT_SOURCE_DIR}" "${abs}"
      DEPENDS "${abs}"
      COMMENT "flatc ${stem}"
      VERBATIM)
    list(APPEND generated "${out}")
  endforeach()
  add_custom_target(${target}_gen DEPENDS ${generated})
  add_library(${target} INTERFACE)
  add_dependencies(${target} ${target}_gen)
  target_include_directories(${target} INTERFACE "${out_dir}")
  target_link_libraries(${target} INTERFACE flatbuffers::flatbuffers)
endfunction()

# quayside_add_benchmark(<name> SOURCES ... [DEPS ...])
function(quayside_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QUAYSIDE_WARNINGS})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests" "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  quayside_use_process_allocator(${name})
endfunction()

# Links the server's process allocator into an executable (nothing in a
# sanitizer build or with -DQUAYSIDE_JEMALLOC=OFF).
function(quayside_use_process_allocator name)
  if(TARGET PkgConfig::JEMALLOC)
    target_link_libraries(${name} PRIVATE PkgConfig::JEMALLOC)
  endif()
endfunction()
