# Makes the Windows package, a zip that a site owner unpacks beside the web
# server's folders (cmake -P, called by the package-windows target):
#
#   dovra-windows/cgi-bin/dovra.exe                 the program
#   dovra-windows/cgi-bin/dovradata/config.txt      a sample configuration
#   dovra-windows/cgi-bin/dovradata/logs/           empty, for the day logs
#   dovra-windows/dovra-check.exe                   the check, kept out of cgi-bin
#   dovra-windows/README.md, docs/*.md              the guides
#
# The sample's lines end in CR LF, as Windows editors write them.
#
# -D arguments: DOVRA and DOVRA_CHECK (the programs), SOURCE (the source
# tree), STAGE (a folder to build the package in) and ZIP (the zip to make).
foreach(argument DOVRA DOVRA_CHECK SOURCE STAGE ZIP)
  if(NOT DEFINED ${argument})
    message(FATAL_ERROR "package-windows.cmake needs -D${argument}=...")
  endif()
endforeach()

set(top dovra-windows)
set(root ${STAGE}/${top})
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${root}/cgi-bin/dovradata/logs ${root}/docs)
file(COPY ${DOVRA} DESTINATION ${root}/cgi-bin)
file(COPY ${DOVRA_CHECK} ${SOURCE}/README.md DESTINATION ${root})
file(GLOB guides ${SOURCE}/docs/*.md)
file(COPY ${guides} DESTINATION ${root}/docs)
file(READ ${SOURCE}/deploy/windows/config.txt sample)
string(REPLACE "\n" "\r\n" sample "${sample}")
file(WRITE ${root}/cgi-bin/dovradata/config.txt "${sample}")

file(REMOVE ${ZIP})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip ${top}
  WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE zipped)
if(NOT zipped EQUAL 0)
  message(FATAL_ERROR "could not make ${ZIP}")
endif()
