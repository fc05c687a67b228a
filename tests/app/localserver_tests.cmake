# Tests of the local echo server: real QWebSocket clients, and pages in headless Chromium.
vds_add_test(tst_localserverforfront
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_localserverforfront.cpp
  LIBS vds_localserver
  TIMEOUT 60)
vds_add_test(tst_localserverforfront_browser
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_localserverforfront_browser.cpp
  LIBS vds_localserver
  TIMEOUT 120)
