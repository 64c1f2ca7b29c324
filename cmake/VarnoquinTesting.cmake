include(GoogleTest)

# vq_add_test_folder(<label> LIBS <libs...> [MAIN <gui|core|none>])
#
# Builds the tests of tests/<label>/ into executables and registers every
# GoogleTest case with ctest. A file named *_x11_test.cpp, *_audio_test.cpp,
# *_dbus_test.cpp or *_interop_test.cpp goes into an executable of its own,
# whose cases carry that label beside the folder's, so `ctest -L x11` finds
# every test that needs a real X server. Other .cpp files of the folder are
# compiled into each of its executables.
function(vq_add_test_folder label)
    cmake_parse_arguments(ARG "" "MAIN" "LIBS" ${ARGN})
    if(NOT ARG_MAIN)
        set(ARG_MAIN core)
    endif()
    file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    # Other sources of the folder (fakes, fixtures) go into each of its executables.
    file(GLOB helper_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(REMOVE_ITEM helper_sources ${all_sources})
    set(kinds x11 audio dbus interop)
    set(plain ${all_sources})
    foreach(kind IN LISTS kinds)
        set(sources_${kind})
        foreach(source IN LISTS all_sources)
            if(source MATCHES "_${kind}_test\\.cpp$")
                list(APPEND sources_${kind} ${source})
                list(REMOVE_ITEM plain ${source})
            endif()
        endforeach()
    endforeach()

    set(groups "plain")
    foreach(kind IN LISTS kinds)
        if(sources_${kind})
            list(APPEND groups ${kind})
        endif()
    endforeach()
    set(sources_plain ${plain})

    foreach(group IN LISTS groups)
        if(NOT sources_${group})
            continue()
        endif()
        if(group STREQUAL "plain")
            set(target ${label}_tests)
            set(labels ${label})
        else()
            set(target ${label}_${group}_tests)
            set(labels ${label} ${group})
        endif()
        add_executable(${target} ${sources_${group}} ${helper_sources})
        target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
        if(ARG_MAIN STREQUAL "gui")
            target_link_libraries(${target} PRIVATE vq_test_main_gui)
        elseif(ARG_MAIN STREQUAL "core")
            target_link_libraries(${target} PRIVATE vq_test_main_core)
        else()
            target_link_libraries(${target} PRIVATE GTest::gtest_main)
        endif()
        target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
        target_compile_definitions(${target} PRIVATE
            VQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
            VQ_BINARY_DIR="${CMAKE_BINARY_DIR}"
            VQ_DIST_DIR="${VQ_DIST_DIR}"
            VQ_TOOLS_DIR="${VQ_TOOLS_DIR}")
        gtest_discover_tests(${target}
            DISCOVERY_MODE PRE_TEST
            DISCOVERY_TIMEOUT 60
            TEST_LIST ${target}_TESTS
            PROPERTIES TIMEOUT 600)
        # The discovery script splits a list of labels into separate
        # properties, so the labels are set by a script of our own that runs
        # after the discovered tests are added.
        # Tests with a private X server or sound server each start real
        # servers and clients; they run one at a time, so that a loaded
        # machine does not starve them.
        set(serial "")
        if(group STREQUAL "x11" OR group STREQUAL "audio")
            set(serial " RUN_SERIAL TRUE")
        endif()
        set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
        file(WRITE ${label_script}
            "foreach(test IN LISTS ${target}_TESTS)\n"
            "    set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${labels}\"${serial})\n"
            "endforeach()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
    endforeach()
endfunction()
