target_link_libraries(bench_kept PRIVATE varnel_commands)
target_compile_definitions(bench_kept PRIVATE KEPT_PYTHON_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/kept.py")
