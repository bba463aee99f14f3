# Tests of korvane-demo: its renderer alone, its window, and the program itself.
if(NOT KORVANE_BUILD_DEMO)
    return()
endif()

korvane_add_test(tst_demo_scene SOURCES tst_demo_scene.cpp LABELS demo)
target_link_libraries(tst_demo_scene PRIVATE KorvaneDemoScene)

korvane_add_test(tst_demo_window SOURCES tst_demo_window.cpp LABELS demo)
target_link_libraries(tst_demo_window PRIVATE KorvaneDemoHost)

korvane_add_test(tst_demo_cli SOURCES tst_demo_cli.cpp LABELS demo)
target_compile_definitions(tst_demo_cli PRIVATE KORVANE_DEMO_PATH="$<TARGET_FILE:korvane-demo>")
add_dependencies(tst_demo_cli korvane-demo)
