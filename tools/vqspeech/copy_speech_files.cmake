# Copies the fetched speech files into the program's data folder, when they exist.
if(EXISTS ${SOURCE}/runtime AND EXISTS ${SOURCE}/speech)
    file(COPY ${SOURCE}/runtime ${SOURCE}/speech DESTINATION ${TARGET})
else()
    message(STATUS "No speech files in ${SOURCE}: run scripts/install-speech")
endif()
