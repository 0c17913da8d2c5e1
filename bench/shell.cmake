# The window's start and reload with the page compressed and stored plain.
varnel_embed_folder(page_assets_stored "${VARNEL_PAGE_FOLDER}" _stored_page STORE DEPENDS ${VARNEL_PAGE_DEPENDS})
target_sources(bench_shell PRIVATE ${_stored_page})
target_include_directories(bench_shell PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bench_shell PRIVATE varnel_page_assets varnel_shell)
