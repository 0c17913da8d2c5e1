# Finds the playwright driver script and the test helpers it shares.
target_compile_definitions(bench_browser PRIVATE VARNEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
