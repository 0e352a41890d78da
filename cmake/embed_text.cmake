# Compiles a data file into a target as `orvek::embedded::<symbol>`, a std::string_view
# over the file's exact bytes. The source is regenerated whenever the file changes.
# orvek_embed_text(<target> <file> <symbol>)
function(orvek_embed_text target file symbol)
  set(output ${CMAKE_BINARY_DIR}/embedded/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_text_generate.cmake
    DEPENDS ${file} ${CMAKE_SOURCE_DIR}/cmake/embed_text_generate.cmake
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
