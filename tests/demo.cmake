# SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
# SPDX-License-Identifier: BSD-3-Clause

# Tests of korvane-demo: its renderer alone, its window, and the program itself.
if(NOT KORVANE_BUILD_DEMO)
    return()
endif()

korvane_add_test(tst_demo_scene SOURCES tst_demo_scene.cpp LABELS demo)
target_link_libraries(tst_demo_scene PRIVATE KorvaneScene)

korvane_add_test(tst_demo_window SOURCES tst_demo_window.cpp LABELS demo)
target_link_libraries(tst_demo_window PRIVATE KorvaneDemoHost)
target_compile_definitions(tst_demo_window PRIVATE KORVANE_MODELS_DIR="${PROJECT_SOURCE_DIR}/demo/models")

korvane_add_test(tst_demo_models SOURCES tst_demo_models.cpp LABELS demo)
target_link_libraries(tst_demo_models PRIVATE KorvaneScene)
target_compile_definitions(tst_demo_models PRIVATE
    KORVANE_DEMO_PATH="$<TARGET_FILE:korvane-demo>"
    KORVANE_MODELS_DIR="${PROJECT_SOURCE_DIR}/demo/models")
add_dependencies(tst_demo_models korvane-demo)

korvane_add_test(tst_demo_cli SOURCES tst_demo_cli.cpp LABELS demo)
target_compile_definitions(tst_demo_cli PRIVATE KORVANE_DEMO_PATH="$<TARGET_FILE:korvane-demo>"
                           KORVANE_VERSION="${PROJECT_VERSION}")
add_dependencies(tst_demo_cli korvane-demo)

if(KORVANE_SANITIZE)
    # llvmpipe compiles shaders with LLVM, which registers their unwind tables with libgcc; an
    # allocation inside libgcc's unwinder then unwinds again under the same lock and hangs when
    # every allocation is unwound in full (fast_unwind_on_malloc=0). softpipe compiles nothing.
    foreach(test tst_demo_scene tst_demo_window tst_demo_cli tst_demo_models)
        set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "GALLIUM_DRIVER=softpipe")
    endforeach()
endif()
