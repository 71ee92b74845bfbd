# Runs grammarc over the statement grammar and compiles the generated tables
# into the module. Included from the top-level CMakeLists.txt so that the
# generated source belongs to the directory that defines qorpelka_obj.
file(GLOB QOR_GRAMMAR_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/module/statements/grammar/*.grm)
set(QOR_GRAMMAR_TABLES ${CMAKE_BINARY_DIR}/generated/grammar_tables.cpp)
set(QOR_OPTION_MAP ${CMAKE_BINARY_DIR}/generated/options.map)
add_custom_command(
  OUTPUT ${QOR_GRAMMAR_TABLES} ${QOR_OPTION_MAP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND grammarc -o ${QOR_GRAMMAR_TABLES} -m ${QOR_OPTION_MAP} ${QOR_GRAMMAR_SOURCES}
  DEPENDS grammarc ${QOR_GRAMMAR_SOURCES}
  COMMENT "Compiling the statement grammar"
  VERBATIM)
target_sources(qorpelka_obj PRIVATE ${QOR_GRAMMAR_TABLES})
