# The SDK's side of the comparison runs from the source tree's node_modules.
target_compile_definitions(bench_mcp PRIVATE VARNEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
