# The page's calls and events in the real window.
target_include_directories(bench_page PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bench_page PRIVATE varnel_page_assets varnel_shell)
