#include "core/reason_codes.h"
#include "core/text_lookup.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(ReasonCodes, ListsEveryCodeInOrderWithItsLabels)
{
    const struct {
        QString code, en, zh;
    } expected[] = {
        {u"busy"_s, u"model queue full"_s, u"模型队列已满"_s},
        {u"low_memory"_s, u"not enough free memory"_s, u"空闲内存不足"_s},
        {u"missing_files"_s, u"model files missing"_s, u"缺少模型文件"_s},
        {u"no_permission"_s, u"no microphone permission"_s, u"没有麦克风权限"_s},
        {u"no_screenshot"_s, u"no screenshot"_s, u"没有截图"_s},
        {u"off_in_session"_s, u"turned off for this session"_s, u"本场次未开启"_s},
        {u"rate_limit"_s, u"per-minute limit reached"_s, u"已达每分钟上限"_s},
        {u"size_limit"_s, u"package size limit reached"_s, u"已达证据包大小上限"_s},
        {u"start_failed"_s, u"failed to start"_s, u"启动失败"_s},
        {u"manifest_not_signed"_s, u"ending not signed"_s, u"结束时没有签名"_s},
        {u"not_ended_normally"_s, u"did not end normally"_s, u"没有正常结束"_s},
        {u"ended_by_force"_s, u"Varnoquin was terminated"_s, u"瓦诺被强行结束"_s},
        {u"stream_ended"_s, u"audio stream ended"_s, u"音频流中断"_s},
        {u"url_not_allowed"_s, u"relay address not allowed"_s, u"中转地址不被允许"_s},
        {u"item"_s, u"flagged item"_s, u"标记事项"_s},
        {u"fingerprint"_s, u"progress fingerprint"_s, u"进度指纹"_s},
        {u"end"_s, u"final fingerprint"_s, u"最后一个指纹"_s},
        {u"debugger_attached"_s, u"debugger attached"_s, u"检测到调试器"_s},
        {u"code_modified"_s, u"program code modified in memory"_s, u"内存中的程序代码被改动"_s},
    };
    const auto codes = core::reasonCodes();
    ASSERT_EQ(codes.size(), std::size(expected));
    for (std::size_t i = 0; i < codes.size(); ++i) {
        SCOPED_TRACE(expected[i].code.toStdString());
        EXPECT_EQ(codes[i].code, expected[i].code);
        EXPECT_EQ(core::reasonLabel(expected[i].code, u"en"_s), expected[i].en);
        EXPECT_EQ(core::reasonLabel(expected[i].code, u"zh"_s), expected[i].zh);
        for (const QString& language : {u"zh-Hant"_s, u"fr"_s, u"es"_s, u"pt"_s, u"ja"_s, u"ko"_s}) {
            const QString label = core::reasonLabel(expected[i].code, language);
            EXPECT_FALSE(label.isEmpty());
            EXPECT_NE(label, expected[i].en) << language.toStdString();
        }
    }
}

TEST(ReasonCodes, LabelsInTheInterfaceLanguage)
{
    EXPECT_EQ(core::reasonLabel(u"busy"_s, u"fr"_s), u"file d’attente du modèle pleine"_s);
    EXPECT_EQ(core::reasonLabel(u"busy"_s, u"zh-Hant"_s), u"模型佇列已滿"_s);

    core::TextLookup withoutBusy([](const QString& language) -> std::optional<core::TranslationEntries> {
        if (language == u"zh-Hant")
            return core::TranslationEntries{{u"flagged item"_s, u"標記事項"_s}};
        return std::nullopt;
    });
    EXPECT_EQ(core::reasonLabel(u"busy"_s, u"zh-Hant"_s, withoutBusy), u"模型队列已满"_s);
    EXPECT_EQ(core::reasonLabel(u"item"_s, u"zh-Hant"_s, withoutBusy), u"標記事項"_s);
    EXPECT_EQ(core::reasonLabel(u"busy"_s, u"de"_s, withoutBusy), u"model queue full"_s);
}

TEST(ReasonCodes, UnknownCodesShowAsTheyAreAndNoCodeIsEmpty)
{
    EXPECT_EQ(core::reasonLabel(u"speaker_muted"_s, u"fr"_s), u"speaker_muted"_s);
    EXPECT_EQ(core::reasonLabel(u"Busy"_s, u"ja"_s), u"Busy"_s);
    EXPECT_EQ(core::reasonLabel(std::nullopt, u"fr"_s), QString());
    EXPECT_EQ(core::reasonLabel(std::nullopt, u"en"_s), QString());
}
