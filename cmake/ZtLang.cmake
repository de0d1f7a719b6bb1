# Compiles a program's string table (resources/lang/<program>.lang) into a target;
# the program reads it as ":/lang/<program>.lang".
function(zt_add_lang_table target program)
    qt_add_resources(${target} "${program}_lang"
        PREFIX "/lang"
        BASE "${ZtUsb_SOURCE_DIR}/resources/lang"
        FILES "${ZtUsb_SOURCE_DIR}/resources/lang/${program}.lang")
endfunction()
