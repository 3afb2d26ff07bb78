# The module object API as a program outside the project sees it: the public headers copied
# to <build>/include/zepric, the two static libraries, and <build>/ZepricModuleAPIConfig.cmake,
# which find_package(ZepricModuleAPI) reads to offer the target Zepric::moduleapi. Inside
# the tree the same view has the same name.
set(zepric_public_headers
  moduleapi/include/Entity.h moduleapi/include/Link.h moduleapi/include/Module.h
  moduleapi/include/SystemClass.h moduleapi/include/uei.h
  linklib/include/aDiscovery.h linklib/include/aError.h linklib/include/aLink.h
  linklib/include/aPacket.h linklib/include/aPacketFifo.h linklib/include/aStream.h)
set(ZEPRIC_PUBLIC_INCLUDE_DIR ${CMAKE_BINARY_DIR}/include/zepric)
foreach(header IN LISTS zepric_public_headers)
  get_filename_component(name ${header} NAME)
  configure_file(${CMAKE_SOURCE_DIR}/${header} ${ZEPRIC_PUBLIC_INCLUDE_DIR}/${name} COPYONLY)
endforeach()

# Libraries built with sanitizers need them at link time too.
set(ZEPRIC_LINK_OPTIONS "")
if(UPDATER_SANITIZE)
  set(ZEPRIC_LINK_OPTIONS -fsanitize=${UPDATER_SANITIZE})
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/ZepricModuleAPIConfig.cmake.in
               ${CMAKE_BINARY_DIR}/ZepricModuleAPIConfig.cmake.in @ONLY)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/ZepricModuleAPIConfig.cmake
     INPUT ${CMAKE_BINARY_DIR}/ZepricModuleAPIConfig.cmake.in)

add_library(zepric_moduleapi_public INTERFACE)
target_include_directories(zepric_moduleapi_public INTERFACE ${ZEPRIC_PUBLIC_INCLUDE_DIR})
target_link_libraries(zepric_moduleapi_public INTERFACE
  $<TARGET_FILE:moduleapi> $<TARGET_FILE:linklib> PkgConfig::LIBUSB Threads::Threads)
add_dependencies(zepric_moduleapi_public moduleapi linklib)
add_library(Zepric::moduleapi ALIAS zepric_moduleapi_public)
