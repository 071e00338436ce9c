# Writes the bash completion the program makes from its table of options:
#   cmake -DPROGRAM=path/to/quillmark -DOUTPUT=file -P WriteCompletion.cmake
execute_process(COMMAND ${PROGRAM} --print-completion bash
                OUTPUT_FILE ${OUTPUT}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "${PROGRAM} --print-completion bash failed: ${result}")
endif()
