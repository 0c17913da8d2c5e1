target_link_libraries(bench_bridge PRIVATE varnel_bridge)
target_compile_definitions(bench_bridge PRIVATE BRIDGE_PEERS_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/bridge_peers.js")
