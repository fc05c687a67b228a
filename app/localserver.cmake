# Local WebSocket echo server for the browser front end; linked into the program.
add_library(vds_localserver STATIC
  ${CMAKE_CURRENT_LIST_DIR}/localserverforfront.h
  ${CMAKE_CURRENT_LIST_DIR}/localserverforfront.cpp)
target_include_directories(vds_localserver PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vds_localserver PUBLIC Qt5::Core Qt5::Network Qt5::WebSockets)
