# Serial raster printers (58 mm and 80 mm) and their raster encoders.
target_sources(vds_textprinter PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/vexoraster.h
  ${CMAKE_CURRENT_LIST_DIR}/vexoraster.cpp
  ${CMAKE_CURRENT_LIST_DIR}/printervexo.h
  ${CMAKE_CURRENT_LIST_DIR}/printervexo.cpp
)
