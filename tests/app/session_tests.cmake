# The server session of the main window, against a real broker and a scripted WebSocket server.
vds_add_test(tst_session SOURCES tst_session.cpp LIBS vds_app TIMEOUT 120)
vds_add_test(tst_sessionwire SOURCES tst_sessionwire.cpp LIBS vds_app TIMEOUT 180)
vds_add_test(tst_servermessages SOURCES tst_servermessages.cpp LIBS vds_app TIMEOUT 180)
vds_add_test(tst_statusevents SOURCES tst_statusevents.cpp LIBS vds_app TIMEOUT 120)
vds_add_test(tst_sessiondefaults SOURCES tst_sessiondefaults.cpp LIBS vds_app TIMEOUT 180)
