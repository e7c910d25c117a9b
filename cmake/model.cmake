# The installed model egm96-15: the public EGM96 15' geoid that Debian's proj-data ships
# as GTX, converted by the program itself with --global, so that every longitude and both
# poles are covered. The build tree holds it in share/geoidbatch/models, where
# GEOIDBATCH_MODEL_PATH can point; installed, it sits where the library looks by itself.
set(GEOIDBATCH_MODEL_DIR ${PROJECT_BINARY_DIR}/share/geoidbatch/models)
set(GEOIDBATCH_HAS_EGM96 OFF)
if(EXISTS ${GEOIDBATCH_EGM96_GTX})
  if(NOT CMAKE_CROSSCOMPILING)
    set(converter $<TARGET_FILE:geoidbatch>)
    set(converter_target geoidbatch)
  elseif(GEOIDBATCH_HOST_PROGRAM)
    set(converter ${GEOIDBATCH_HOST_PROGRAM})
    set(converter_target "")
  endif()
  if(DEFINED converter)
    set(GEOIDBATCH_HAS_EGM96 ON)
    set(model ${GEOIDBATCH_MODEL_DIR}/egm96-15.bin)
    add_custom_command(OUTPUT ${model}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${GEOIDBATCH_MODEL_DIR}
      COMMAND ${converter} convert --global --force ${GEOIDBATCH_EGM96_GTX} ${model}
      DEPENDS ${GEOIDBATCH_EGM96_GTX} ${converter_target}
      COMMENT "Converting ${GEOIDBATCH_EGM96_GTX} into the model egm96-15"
      VERBATIM)
    add_custom_target(egm96_model ALL DEPENDS ${model})
    install(FILES ${model} DESTINATION ${CMAKE_INSTALL_DATADIR}/geoidbatch/models)
  else()
    message(STATUS "No model: a cross build converts it with GEOIDBATCH_HOST_PROGRAM, which is not set")
  endif()
else()
  message(STATUS "No model: ${GEOIDBATCH_EGM96_GTX} is absent (Debian: proj-data)")
endif()
