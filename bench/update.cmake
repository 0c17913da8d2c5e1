target_link_libraries(bench_update PRIVATE varnel_commands)
# The loopback peer and the tests' signing key live in the source tree.
target_compile_definitions(bench_update PRIVATE VARNEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
