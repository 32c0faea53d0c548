# Installs a build into PREFIX as `cmake --install` does for /usr/local (the
# MIME and desktop databases of the prefix included), then writes
# PREFIX/loaders.cache listing our loader beside the system's own loaders:
# the cache a GTK program uses when GDK_PIXBUF_MODULE_FILE names it.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DLOADER_DIR=... -DSYSTEM_LOADER_DIR=...
#         -DQUERY_LOADERS=... [-DPRELOAD=libasan.so] -P install_prefix.cmake
# PRELOAD: in a sanitizer build the loader needs AddressSanitizer's runtime
# loaded first, which the query tool, built without it, does not do.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "install into ${PREFIX} failed")
endif()
set(ours "${PREFIX}/${LOADER_DIR}/libpixbufloader-tarvo.so")
if(NOT EXISTS "${ours}")
    message(FATAL_ERROR "the install put no loader at ${ours}")
endif()
file(GLOB system_loaders "${SYSTEM_LOADER_DIR}/*.so")
set(query "${QUERY_LOADERS}")
if(PRELOAD)
    set(query "${CMAKE_COMMAND}" -E env "LD_PRELOAD=${PRELOAD}" ASAN_OPTIONS=detect_leaks=0
              "${QUERY_LOADERS}")
endif()
execute_process(COMMAND ${query} ${system_loaders} "${ours}"
                OUTPUT_FILE "${PREFIX}/loaders.cache" RESULT_VARIABLE rc)
file(READ "${PREFIX}/loaders.cache" cache)
if(NOT rc EQUAL 0 OR NOT cache MATCHES "image/x-tarvo-rle")
    message(FATAL_ERROR "gdk-pixbuf-query-loaders did not list the loader:\n${cache}")
endif()
