# The one list of the program's interface kinds, by folder, in the order `keybridge --kind` lists them; the
# first is the default. A kind is its folder plus its word here: the folder's CMakeLists.txt builds its
# libraries, adds its gui/ folder when it has a window, and names its rows with keybridge_kind_row below;
# the server, its window, the virtual-device tool, scripts/run.sh (with the folder's run-home.sh), the test
# homes and scripts/check-layers.py take the kinds from here.
set(KEYBRIDGE_KINDS doorlock police member hand)

# keybridge_kind_row(<part> <library> <row> <header>), in a kind's folder: the library that defines the
# const row <row>, declared in <header> (as included: "hand/HandInterface.h"). <part> is CORE (a
# TInterfaceKind, required), WINDOW (a TInterfaceKindWindow, in the kind's gui/ folder; a kind without one
# runs without a window row) or TOOL (a TDeviceTool of virtual-device, for a kind whose device keeps its
# state in a folder).
function(keybridge_kind_row part library row header)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "/.*" "" kind "${folder}")
    if(NOT kind IN_LIST KEYBRIDGE_KINDS)
        message(FATAL_ERROR "keybridge_kind_row: ${folder} is no folder of a kind in app/KindList.cmake")
    endif()
    if(NOT part MATCHES "^(CORE|WINDOW|TOOL)$")
        message(FATAL_ERROR "keybridge_kind_row: the part is CORE, WINDOW or TOOL, not ${part}")
    endif()
    set_property(GLOBAL PROPERTY KEYBRIDGE_KIND_${part}_${kind} ${library} ${row} ${header})
endfunction()

# keybridge_kind_rows(<part> <target> <name>): makes <name> in <target>'s build folder, which declares the
# kinds' rows of <part> (by including their headers) and defines KEYBRIDGE_KIND_ROWS as the list of their
# addresses in the order above, and links <target> to their libraries. For CORE every kind must have its
# row.
function(keybridge_kind_rows part target name)
    set(includes "")
    set(rows "")
    set(libraries "")
    foreach(kind IN LISTS KEYBRIDGE_KINDS)
        get_property(entry GLOBAL PROPERTY KEYBRIDGE_KIND_${part}_${kind})
        if(NOT entry)
            if(part STREQUAL "CORE")
                message(FATAL_ERROR "The kind ${kind} names no CORE row (keybridge_kind_row in ${kind}/)")
            endif()
            continue()
        endif()
        list(GET entry 0 library)
        list(GET entry 1 row)
        list(GET entry 2 header)
        string(APPEND includes "#include \"${header}\"\n")
        list(APPEND rows "&${row}")
        list(APPEND libraries ${library})
    endforeach()
    list(JOIN rows ", " rows)
    set(folder ${CMAKE_CURRENT_BINARY_DIR}/kind-rows)
    file(CONFIGURE OUTPUT ${folder}/${name} CONTENT
         "// Made by the build from app/KindList.cmake and the kinds' folders.\n${includes}\n#define KEYBRIDGE_KIND_ROWS ${rows}\n"
         @ONLY)
    target_include_directories(${target} PRIVATE ${folder})
    target_link_libraries(${target} PUBLIC ${libraries})
endfunction()
