# Copies the built model server and its libraries into the program's data folder,
# when scripts/install-model-server has built them.
if(EXISTS ${SOURCE}/runtime/llama-server)
    file(GLOB files LIST_DIRECTORIES false ${SOURCE}/runtime/*)
    file(COPY ${files} DESTINATION ${TARGET}/runtime)
else()
    message(STATUS "No model server in ${SOURCE}: run scripts/install-model-server")
endif()
