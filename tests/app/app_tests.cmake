vds_add_test(tst_config SOURCES tst_config.cpp LIBS vds_config)
