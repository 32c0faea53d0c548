# Run by `cmake --install` after the MIME type and the desktop entry are in
# place. An install into /usr (the Debian package) leaves the system's
# databases to the triggers of shared-mime-info and desktop-file-utils; so
# does any staged install (DESTDIR, or CPack's own, which installs into a
# folder under _CPack_Packages). Any other prefix, such as /usr/local, gets
# databases of its own, and for them:
#
# - image/bmp joins the prefix's MIME database. Its *.bmp glob is in the
#   system database, ours in the prefix's; Qt 6.4's QMimeDatabase takes
#   file-name matches from the first database that has any, and GIO's
#   name-only type prefers the database first on XDG_DATA_DIRS, so both would
#   call every ordinary bitmap ours. With both types' globs at the same
#   weight in one database, Qt reads the content, which tells the two apart,
#   and GIO's name-only answer stays image/bmp. The entry copied is the
#   system's own (comments, globs, magic), so nothing about image/bmp
#   changes but the database that holds it.
# - update-mime-database builds the prefix's database.
# - update-desktop-database writes the prefix's mimeinfo.cache, where GIO
#   (`gio open`, file managers) finds the application for our type.
set(tarvo_prefix "${CMAKE_INSTALL_PREFIX}")
if(tarvo_prefix STREQUAL "/usr" OR NOT "$ENV{DESTDIR}" STREQUAL ""
   OR tarvo_prefix MATCHES "/_CPack_Packages/")
    return()
endif()

set(tarvo_mime "${tarvo_prefix}/share/mime")
set(tarvo_system_bmp "/usr/share/mime/image/bmp.xml")
set(tarvo_bmp_package "${tarvo_mime}/packages/tarvo-rle-image-bmp.xml")
if(EXISTS "${tarvo_system_bmp}")
    file(READ "${tarvo_system_bmp}" tarvo_bmp_entry)
    # The per-type file is one <mime-type> element; a package file wraps
    # such elements in <mime-info>.
    string(REGEX REPLACE "^<\\?xml[^>]*>[\r\n]*" "" tarvo_bmp_entry "${tarvo_bmp_entry}")
    string(REGEX REPLACE "<!--[^>]*-->[\r\n]*" "" tarvo_bmp_entry "${tarvo_bmp_entry}")
    string(REPLACE " xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\"" ""
                   tarvo_bmp_entry "${tarvo_bmp_entry}")
else()
    set(tarvo_bmp_entry "<mime-type type=\"image/bmp\"><glob pattern=\"*.bmp\" weight=\"50\"/></mime-type>\n")
endif()
message(STATUS "Installing: ${tarvo_bmp_package}")
file(WRITE "${tarvo_bmp_package}"
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<!-- Written by Tarvo BMP's install into ${tarvo_prefix}: the system's image/bmp\n"
     "     entry, so that *.bmp files are typed by their content here too. -->\n"
     "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
     "${tarvo_bmp_entry}"
     "</mime-info>\n")

# tarvo_update_database(TOOL PACKAGE FOLDER WHAT): runs TOOL on FOLDER, and
# says what is missing when the tool (from PACKAGE) is not installed.
function(tarvo_update_database tool package folder what)
    find_program(tarvo_tool_${tool} ${tool})
    if(NOT tarvo_tool_${tool})
        message(WARNING "${tool} (${package}) not found: run it on ${folder} ${what}")
        return()
    endif()
    execute_process(COMMAND "${tarvo_tool_${tool}}" "${folder}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(WARNING "${tool} ${folder} failed")
    endif()
endfunction()

tarvo_update_database(update-mime-database shared-mime-info "${tarvo_mime}"
                      "before programs can see the type")
# The desktop entry is in the tarvo-bmp component; a prefix with only the
# MIME type has no applications folder.
if(EXISTS "${tarvo_prefix}/share/applications")
    tarvo_update_database(update-desktop-database desktop-file-utils
                          "${tarvo_prefix}/share/applications" "for `gio open`")
endif()
