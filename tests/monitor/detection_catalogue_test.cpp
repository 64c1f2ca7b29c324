#include "monitor/detection_catalogue.h"

#include "base/errors.h"
#include "base/json.h"
#include "monitor/process_probe.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using monitor::DetectionCatalogue;
using monitor::loadCatalogue;

namespace {

QByteArray assetText(const char* name)
{
    QFile file(QStringLiteral(VQ_SOURCE_DIR "/assets/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// The form every web-address entry must have.
bool isAddressEntry(const QString& entry)
{
    static const QRegularExpression form(QStringLiteral("^[a-z0-9.-]+(/[^ ]*)?$"));
    const QString host = entry.section(QLatin1Char('/'), 0, 0);
    return form.match(entry).hasMatch() && !host.startsWith(QLatin1String("www.")) && !entry.contains(QLatin1String("://"))
           && !host.isEmpty() && !host.startsWith(QLatin1Char('.')) && !host.endsWith(QLatin1Char('.'));
}

std::string failureOf(const char* document)
{
    try {
        loadCatalogue(QByteArray(document));
    } catch (const base::FormatError& error) {
        return error.message().toStdString();
    }
    return "(no error)";
}

}  // namespace

TEST(DetectionCatalogue, BuiltInDocumentIsTheStoredAsset)
{
    EXPECT_EQ(monitor::builtInCatalogueText(), assetText("detection-catalogue.json"));
}

TEST(DetectionCatalogue, BuiltInDocumentHoldsVersionFourContent)
{
    const DetectionCatalogue catalogue = loadCatalogue();
    EXPECT_EQ(catalogue.version, 4);
    EXPECT_EQ(catalogue.browsers.size(), 18);

    const struct {
        const char* name;
        int processes;
        int keywords;
        int domains;
        int domainsWithPath;
    } categories[] = {
        {"ai_assistant", 20, 30, 31, 1}, {"messaging", 17, 12, 14, 1}, {"remote_control", 19, 7, 4, 1},
        {"meeting", 10, 5, 6, 1},        {"recorder", 8, 0, 0, 0},     {"cross_device", 18, 9, 0, 0},
        {"vm_tools", 12, 4, 0, 0},       {"search", 0, 4, 12, 9},      {"homework_help", 1, 15, 17, 0},
        {"tampering", 37, 6, 0, 0},      {"reference_file", 0, 0, 0, 0},
    };
    ASSERT_EQ(catalogue.categories.size(), std::size(categories));
    for (std::size_t i = 0; i < std::size(categories); ++i) {
        const auto& expected = categories[i];
        const auto& category = catalogue.categories[i];
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(category.name, QLatin1String(expected.name));
        EXPECT_EQ(category.processes.size(), expected.processes);
        EXPECT_EQ(category.titleKeywords.size(), expected.keywords);
        EXPECT_EQ(category.domains.size(), expected.domains);
        EXPECT_EQ(category.domains.filter(QStringLiteral("/")).size(), expected.domainsWithPath);
        for (const QString& entry : category.domains)
            EXPECT_TRUE(isAddressEntry(entry)) << entry.toStdString();
    }
    const QStringList searchPaths = catalogue.category(QStringLiteral("search"))->domains.filter(QStringLiteral("/"));
    EXPECT_EQ(searchPaths.filter(QRegularExpression(QStringLiteral("/search$"))).size(), 6);
    EXPECT_EQ(searchPaths.filter(QRegularExpression(QStringLiteral("/s$"))).size(), 2);
    EXPECT_EQ(searchPaths.filter(QRegularExpression(QStringLiteral("/web$"))).size(), 1);
    EXPECT_EQ(catalogue.category(QStringLiteral("ai_assistant"))->domains.filter(QStringLiteral("/chat")).size(), 1);

    EXPECT_EQ(catalogue.modes.size(), 2);
    EXPECT_EQ(catalogue.modes.value(QStringLiteral("exam")).size(), 10);
    EXPECT_EQ(catalogue.modes.value(QStringLiteral("interview")).size(), 8);
    EXPECT_FALSE(catalogue.modes.value(QStringLiteral("exam")).contains(QStringLiteral("reference_file")));
    EXPECT_EQ(catalogue.clipboardSync.size(), 18);
    EXPECT_EQ(catalogue.examPages.size(), 66);
    EXPECT_EQ(catalogue.shellProcesses.size(), 7);
    EXPECT_EQ(catalogue.shellExplorerTitles.size(), 6);
    EXPECT_TRUE(catalogue.shellExplorerTitles.contains(QString()));
    EXPECT_EQ(catalogue.vmFirmware.size(), 10);
    EXPECT_EQ(catalogue.examPageDomains.size(), 69);
    EXPECT_EQ(catalogue.examPageDomains.filter(QStringLiteral("/")).size(), 1);
    QStringList bare;
    for (const QString& entry : catalogue.examPageDomains) {
        EXPECT_TRUE(isAddressEntry(entry)) << entry.toStdString();
        if (!entry.contains(QLatin1Char('.')))
            bare.append(entry);
    }
    EXPECT_EQ(bare, (QStringList{"moodle", "sakai", "webwork"}));
    EXPECT_EQ(catalogue.examPagePaths.size(), 18);
    EXPECT_EQ(catalogue.examApps.size(), 7);
    EXPECT_EQ(catalogue.processAliases.size(), 9);
    EXPECT_EQ(catalogue.processAliases.value(QStringLiteral("libreoffice.exe")),
              (QStringList{"soffice.exe", "soffice.bin"}));
    EXPECT_EQ(catalogue.referenceTitleWords.size(), 15);

    ASSERT_EQ(catalogue.toolPresets.size(), 10u);
    const int programs[] = {8, 0, 9, 8, 3, 1, 18, 12, 3, 2};
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(catalogue.toolPresets[i].programs.size(), programs[i]) << i;

    // Sites are dropped on loading; their counts and forms are checked on the document.
    const base::Json document = base::parseJson(monitor::builtInCatalogueText());
    std::vector<std::size_t> sites;
    for (const base::Json& preset : document["toolPresets"]) {
        if (!preset.contains("sites"))
            continue;
        sites.push_back(preset["sites"].size());
        for (const base::Json& site : preset["sites"])
            EXPECT_TRUE(isAddressEntry(base::jsonText(site))) << site.dump();
    }
    EXPECT_EQ(sites, (std::vector<std::size_t>{7, 2, 2, 1}));
    EXPECT_EQ(document["updated"], "2026-10-31");
}

TEST(DetectionCatalogue, KnownProgramNamesAreCategoryProgramsAndBrowsers)
{
    EXPECT_EQ(monitor::knownProgramNames().size(), 160);
    EXPECT_TRUE(monitor::knownProgramNames().contains(QStringLiteral("firefox.exe")));
    EXPECT_TRUE(monitor::knownProgramNames().contains(QStringLiteral("speedhack.exe")));
}

TEST(DetectionCatalogue, StoresProgramNamesInLowerCaseAndTextsAsWritten)
{
    const DetectionCatalogue catalogue = loadCatalogue(QByteArray(R"({
        "categories": {"b": {"processes": ["Zoom.EXE"], "titleKeywords": ["Zoom Meeting"]}, "a": {}},
        "browsers": ["Chrome.exe"], "examPages": ["Möbius"], "shellExplorerTitles": ["", "Task View"],
        "processAliases": {"Word.exe": ["WinWord.exe"]},
        "examPagePaths": ["^/mod/[a-z]+/"],
        "toolPresets": [{"id": "x", "en": "X", "zh": "X", "programs": ["Code.EXE"], "sites": ["a.com"]}]
    })"));
    EXPECT_EQ(catalogue.version, 0);
    EXPECT_TRUE(catalogue.modes.isEmpty());
    ASSERT_EQ(catalogue.categories.size(), 2u);
    EXPECT_EQ(catalogue.categories[0].name, QStringLiteral("b"));  // document order, not sorted
    EXPECT_TRUE(catalogue.categories[0].processes.contains(QStringLiteral("zoom.exe")));
    EXPECT_EQ(catalogue.categories[0].titleKeywords, QStringList{"Zoom Meeting"});
    EXPECT_TRUE(catalogue.browsers.contains(QStringLiteral("chrome.exe")));
    EXPECT_EQ(catalogue.examPages, QStringList{"Möbius"});
    EXPECT_TRUE(catalogue.shellExplorerTitles.contains(QString()));
    EXPECT_EQ(catalogue.processAliases.value(QStringLiteral("word.exe")), QStringList{"winword.exe"});
    EXPECT_EQ(catalogue.toolPresets[0].programs, QStringList{"code.exe"});
    EXPECT_TRUE(catalogue.examPagePaths[0].match(QStringLiteral("/MOD/QUIZ/view")).hasMatch());
}

TEST(DetectionCatalogue, RejectsDocumentsThatBreakTheRules)
{
    const struct {
        const char* document;
        const char* message;
    } cases[] = {
        {"[]", "the document must be an object"},
        {"{}", "categories must be an object"},
        {R"({"categories": []})", "categories must be an object"},
        {R"({"categories": {"a": 1}})", "categories.a must be an object"},
        {R"({"categories": {"messaging": {"processes": ["a", "b", "c", 4]}}})",
         "categories.messaging.processes[3] must be a text"},
        {R"({"categories": {"a": {"domains": "x.com"}}})", "categories.a.domains must be a list of texts"},
        {R"({"categories": {"a": {"en": 1}}})", "categories.a.en must be a text"},
        {R"({"categories": {"a": {"zh": null}}})", "categories.a.zh must be a text"},
        {R"({"categories": {}, "modes": []})", "modes must be an object"},
        {R"({"categories": {}, "modes": {"exam": [1]}})", "modes.exam[0] must be a text"},
        {R"({"categories": {}, "version": 4.5})", "version must be an integer"},
        {R"({"categories": {}, "version": "4"})", "version must be an integer"},
        {R"({"categories": {}, "browsers": [null]})", "browsers[0] must be a text"},
        {R"({"categories": {}, "shellExplorerTitles": {}})", "shellExplorerTitles must be a list of texts"},
        {R"({"categories": {}, "processAliases": {"a": [2]}})", "processAliases.a[0] must be a text"},
        {R"({"categories": {}, "toolPresets": {}})", "toolPresets must be a list of objects"},
        {R"({"categories": {}, "toolPresets": [1]})", "toolPresets[0] must be an object"},
        {R"({"categories": {}, "toolPresets": [{"en": "E", "zh": "Z"}]})", "toolPresets[0].id must be a text"},
        {R"({"categories": {}, "toolPresets": [{"id": "i", "en": 1, "zh": "Z"}]})", "toolPresets[0].en must be a text"},
        {R"({"categories": {}, "toolPresets": [{"id": "i", "en": "E"}]})", "toolPresets[0].zh must be a text"},
        {R"({"categories": {}, "toolPresets": [{"id": "i", "en": "E", "zh": "Z", "sites": [1]}]})",
         "toolPresets[0].sites[0] must be a text"},
        {"{\"categories\": {}", "not valid JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        EXPECT_NE(failureOf(c.document).find(c.message), std::string::npos) << failureOf(c.document);
    }
}

TEST(DetectionCatalogue, AcceptsAnIntegralVersionWrittenAsReal)
{
    EXPECT_EQ(loadCatalogue(QByteArray(R"({"categories": {}, "version": 4.0})")).version, 4);
}

TEST(DetectionCatalogue, InvalidPathPatternNamesItsErrorAndOffset)
{
    const std::string message = failureOf(R"({"categories": {}, "examPagePaths": ["^/ok/", "^/(open"]})");
    EXPECT_NE(message.find("examPagePaths[1]"), std::string::npos) << message;
    EXPECT_NE(message.find("missing closing parenthesis"), std::string::npos) << message;
    EXPECT_NE(message.find("offset 7"), std::string::npos) << message;
}
