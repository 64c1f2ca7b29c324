# The translation tables, built into the application library as Qt resources
# ":/texts/<code>.json". Simplified Chinese is written in the code itself;
# assets/texts/zh.json only serves the data check and is not embedded.
set(VQ_TRANSLATED_LANGUAGES zh-Hant fr es pt ja ko)
set(vq_text_tables)
foreach(code IN LISTS VQ_TRANSLATED_LANGUAGES)
    list(APPEND vq_text_tables ${PROJECT_SOURCE_DIR}/assets/texts/${code}.json)
endforeach()
qt_add_resources(varnoquin_core varnoquin_texts
    PREFIX /texts
    BASE ${PROJECT_SOURCE_DIR}/assets/texts
    FILES ${vq_text_tables})
