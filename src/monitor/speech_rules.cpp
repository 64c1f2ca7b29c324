#include "monitor/speech_rules.h"

#include "monitor/audio_monitor.h"
#include "monitor/catalogue_matching.h"
#include "session/session_descriptor.h"

#include <QRegularExpression>

#include <algorithm>

namespace monitor {

namespace {

const std::vector<QRegularExpression>& answerPatterns()
{
    static const std::vector<QRegularExpression> patterns = [] {
        const auto caseless = QRegularExpression::CaseInsensitiveOption;
        const auto exact = QRegularExpression::NoPatternOption;
        const std::pair<const char*, QRegularExpression::PatternOptions> sources[] = {
            {R"(\bthe answers? (is|are|was)\b)", caseless},
            {R"(\bquestion\s*(number\s*)?\d+\b)", caseless},
            {R"(\bq\s?\d{1,2}\b)", caseless},
            {R"(\b(option|choice|answer)\s+[a-e]\b)", caseless},
            {R"(\bnumber\s+\d+\s+is\b)", caseless},
            {R"(答案\s*(是|为|為|选|選|係|系|揀|拣))", exact},
            {R"(第\s*[一二三四五六七八九十百零两兩\d]+\s*[题題道问問])", exact},
            {R"((选|選|揀|拣)\s*[A-Ea-e](?![A-Za-z]))", exact},
            {R"((选项|選項)\s*[A-Ea-e]|[A-E]\s*(选项|選項))", exact},
            {R"((答え|正解)\s*は)", exact},
            {R"(問\s*[\d一二三四五六七八九十]+)", exact},
            {R"(\d+\s*番\s*(は|が|の答え))", exact},
            {R"(選択肢\s*[A-Ea-e](?![A-Za-z]))", exact},
            {R"((정답|(?<![가-힣])답)\s*(은|는|이|이에요|입니다))", exact},
            {R"(\d+\s*번\s*(문제|은|는|답))", exact},
            {R"(문제\s*\d+)", exact},
            {R"(보기\s*[A-Ea-e](?![A-Za-z]))", exact},
        };
        std::vector<QRegularExpression> compiled;
        for (const auto& [source, options] : sources) {
            compiled.emplace_back(QString::fromUtf8(source), options);
            compiled.back().optimize();
        }
        return compiled;
    }();
    return patterns;
}

}  // namespace

TranscriptFindings analyzeTranscript(const QString& transcript, const QStringList& subjectKeywords)
{
    TranscriptFindings findings;
    for (const QString& keyword : subjectKeywords) {
        if (containsKeyword(transcript, keyword))
            findings.keywords.append(keyword);
    }
    for (const QRegularExpression& pattern : answerPatterns()) {
        const QRegularExpressionMatch match = pattern.match(transcript);
        if (match.hasMatch())
            findings.answerWords.append(match.captured(0));
    }
    return findings;
}

bool speechAsContext(const session::SessionDescriptor& descriptor)
{
    if (!descriptor.accommodation || !descriptor.accommodation->is_object())
        return false;
    const auto found = descriptor.accommodation->find("speechAsContext");
    return found != descriptor.accommodation->end() && found->is_boolean() && found->get<bool>();
}

double speakerActivity(const std::vector<SpeakerLevel>& history, std::int64_t startMs, std::int64_t endMs)
{
    int inside = 0;
    int loud = 0;
    for (const SpeakerLevel& level : history) {
        if (level.timeMs < startMs || level.timeMs > endMs + 100)
            continue;
        ++inside;
        if (level.rms > 0.01)
            ++loud;
    }
    return inside == 0 ? 0.0 : static_cast<double>(loud) / inside;
}

SpeechVerdictEvent routeModelVerdict(const QString& verdict, const TranscriptFindings& findings)
{
    SpeechVerdictEvent event;
    event.severity = verdict == QLatin1String("answers") ? session::Severity::Flag : session::Severity::Context;
    base::Json keywords = base::Json::array();
    for (const QString& keyword : findings.keywords)
        keywords.push_back(keyword.toStdString());
    event.data["keywords"] = std::move(keywords);
    event.data["model"] = verdict.toStdString();
    return event;
}

base::Json audioRateData(int sampleRate)
{
    base::Json data = base::Json::object();
    if (sampleRate != 16000)
        data["audioRate"] = sampleRate;
    return data;
}

std::vector<SoundStretch> typingWithoutKeys(const std::vector<std::int64_t>& keyTicksMs,
                                            std::vector<SoundStretch> stretches)
{
    std::stable_sort(stretches.begin(), stretches.end(),
                     [](const SoundStretch& a, const SoundStretch& b) { return a.startMs < b.startMs; });
    std::vector<SoundStretch> merged;
    for (const SoundStretch& stretch : stretches) {
        if (!merged.empty() && stretch.startMs - merged.back().endMs <= 1500)
            merged.back().endMs = std::max(merged.back().endMs, stretch.endMs);
        else
            merged.push_back(stretch);
    }
    std::vector<std::int64_t> ticks = keyTicksMs;
    std::sort(ticks.begin(), ticks.end());
    std::vector<SoundStretch> unexplained;
    for (const SoundStretch& stretch : merged) {
        if (stretch.endMs - stretch.startMs <= 999)
            continue;
        const auto first = std::lower_bound(ticks.begin(), ticks.end(), stretch.startMs - 1000);
        if (first != ticks.end() && *first <= stretch.endMs + 1000)
            continue;
        unexplained.push_back(stretch);
    }
    return unexplained;
}

}  // namespace monitor
