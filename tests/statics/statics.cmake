# The program's mutable objects with static storage, counted in the layer
# libraries' symbol tables: every object in a section that is written at run
# time (.data, .bss and their named forms, also thread-local), read with
# objdump. What is constant (.rodata, .data.rel.ro) is aside, and so is what
# the compiler makes for itself (DW.ref.*, guard variables, typeinfo,
# vtables). The list must equal allowed_statics.txt, one object a line as
# "FILE NAME", and each allowed name must be named in docs/DEVELOPING.md, so
# that a static that appears, or one that goes while the list still names it,
# fails here.
#   cmake -DOBJDUMP=... -DSOURCE_DIR=... "-DLIBRARIES=lib1;lib2" -P statics.cmake
cmake_minimum_required(VERSION 3.25)
set(allowed_file ${SOURCE_DIR}/tests/statics/allowed_statics.txt)
set(guide_file ${SOURCE_DIR}/docs/DEVELOPING.md)
# The most there may be: the signal handlers' state and at most a few
# more, each with its reason.
set(most_allowed 10)

# Every object of one archive, as "FILE NAME" lines: FILE is the source file
# of the object (the library's folder and the object's name without .o), NAME
# the demangled name without the project's namespace, anonymous namespaces,
# ABI tags and parameter lists (scan_for()::scan).
function(statics_of library out)
  get_filename_component(base ${library} NAME_WE)
  string(REGEX REPLACE "^libpakwash_" "" tag "${base}")
  string(REGEX REPLACE "^app_" "app/" folder "${tag}")
  execute_process(COMMAND ${OBJDUMP} -t -C ${library} RESULT_VARIABLE status
                  OUTPUT_VARIABLE table ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "objdump could not read ${library}: ${errors}")
  endif()
  # A list's element ends at a semicolon only outside square brackets, which
  # names have ("operator[]"): they are held as other text while split.
  string(REPLACE ";" "\\;" table "${table}")
  string(REPLACE "[" "<lb>" table "${table}")
  string(REPLACE "]" "<rb>" table "${table}")
  string(REPLACE "\n" ";" lines "${table}")
  set(found "")
  set(object "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ \t]+)\\.o:[ \t]+file format")
      set(object ${CMAKE_MATCH_1})
      continue()
    endif()
    if(NOT line MATCHES "^[0-9a-f]+ (.......) ([^\t]+)\t[0-9a-f]+ (.*)$")
      continue()
    endif()
    set(flags "${CMAKE_MATCH_1}")
    set(section "${CMAKE_MATCH_2}")
    set(name "${CMAKE_MATCH_3}")
    string(SUBSTRING "${flags}" 6 1 kind)
    if(NOT kind STREQUAL "O")
      continue()
    endif()
    if(NOT section MATCHES "^\\.t?(data|bss)([.].*)?$" OR section MATCHES "^\\.data\\.rel\\.ro")
      continue()
    endif()
    string(REGEX REPLACE "^\\.hidden " "" name "${name}")
    if(name MATCHES "^(DW\\.ref\\.|guard variable for |typeinfo |vtable for )")
      continue()
    endif()
    string(REPLACE "(anonymous namespace)::" "" name "${name}")
    string(REPLACE "pakwash::" "" name "${name}")
    string(REGEX REPLACE "<lb>abi:[a-z0-9]+<rb>" "" name "${name}")
    string(REPLACE "<lb>" "[" name "${name}")
    string(REPLACE "<rb>" "]" name "${name}")
    set(previous "")
    while(NOT previous STREQUAL name)
      set(previous "${name}")
      string(REGEX REPLACE "\\([^()]*\\)" "<>" name "${name}")
    endwhile()
    string(REPLACE "<>" "()" name "${name}")
    # An object of an inline function is one object in the program however
    # many files define it: it is kept under its name alone, once.
    string(SUBSTRING "${flags}" 0 1 binding)
    if(binding STREQUAL "u" OR flags MATCHES "w")
      list(APPEND found "(inline) ${name}")
    else()
      list(APPEND found "${folder}/${object} ${name}")
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

set(present "")
foreach(library ${LIBRARIES})
  statics_of(${library} found)
  list(APPEND present ${found})
endforeach()
list(REMOVE_DUPLICATES present)
list(SORT present)

file(STRINGS ${allowed_file} allowed_lines)
set(allowed "")
foreach(line IN LISTS allowed_lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]+" " " line "${line}")
  list(APPEND allowed "${line}")
endforeach()
list(SORT allowed)

set(failures "")
foreach(entry IN LISTS present)
  if(NOT entry IN_LIST allowed)
    string(APPEND failures "  not on the allowed list: ${entry}\n")
  endif()
endforeach()
foreach(entry IN LISTS allowed)
  if(NOT entry IN_LIST present)
    string(APPEND failures "  allowed but no longer there (remove it from the list and DEVELOPING.md): ${entry}\n")
  endif()
endforeach()
set(seen "")
foreach(entry IN LISTS allowed)
  if(entry IN_LIST seen)
    string(APPEND failures "  listed twice: ${entry}\n")
  endif()
  list(APPEND seen "${entry}")
endforeach()

file(READ ${guide_file} guide)
foreach(entry IN LISTS allowed)
  string(REGEX REPLACE "^[^ ]+ " "" name "${entry}")
  string(FIND "${guide}" "`${name}`" at)
  if(at EQUAL -1)
    string(APPEND failures "  not named in docs/DEVELOPING.md as `${name}`: ${entry}\n")
  endif()
endforeach()

list(LENGTH present count)
list(LENGTH allowed allowed_count)
if(count GREATER most_allowed OR allowed_count GREATER most_allowed)
  string(APPEND failures "  ${count} objects with static storage (${allowed_count} allowed), more than ${most_allowed}\n")
endif()

if(failures)
  message(FATAL_ERROR "The program's mutable statics differ from tests/statics/allowed_statics.txt:\n${failures}")
endif()
message(STATUS "${count} mutable objects with static storage, each one allowed")
