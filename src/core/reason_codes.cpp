#include "core/reason_codes.h"

#include "core/text_lookup.h"

#include <vector>

namespace core {

using namespace Qt::StringLiterals;

std::span<const ReasonCode> reasonCodes()
{
    static const std::vector<ReasonCode> codes = {
        {u"busy"_s, TextPair{u"model queue full"_s, u"模型队列已满"_s}},
        {u"low_memory"_s, TextPair{u"not enough free memory"_s, u"空闲内存不足"_s}},
        {u"missing_files"_s, TextPair{u"model files missing"_s, u"缺少模型文件"_s}},
        {u"no_permission"_s, TextPair{u"no microphone permission"_s, u"没有麦克风权限"_s}},
        {u"no_screenshot"_s, TextPair{u"no screenshot"_s, u"没有截图"_s}},
        {u"off_in_session"_s, TextPair{u"turned off for this session"_s, u"本场次未开启"_s}},
        {u"rate_limit"_s, TextPair{u"per-minute limit reached"_s, u"已达每分钟上限"_s}},
        {u"size_limit"_s, TextPair{u"package size limit reached"_s, u"已达证据包大小上限"_s}},
        {u"start_failed"_s, TextPair{u"failed to start"_s, u"启动失败"_s}},
        {u"manifest_not_signed"_s, TextPair{u"ending not signed"_s, u"结束时没有签名"_s}},
        {u"not_ended_normally"_s, TextPair{u"did not end normally"_s, u"没有正常结束"_s}},
        {u"ended_by_force"_s, TextPair{u"Varnoquin was terminated"_s, u"瓦诺被强行结束"_s}},
        {u"stream_ended"_s, TextPair{u"audio stream ended"_s, u"音频流中断"_s}},
        {u"url_not_allowed"_s, TextPair{u"relay address not allowed"_s, u"中转地址不被允许"_s}},
        {u"item"_s, TextPair{u"flagged item"_s, u"标记事项"_s}},
        {u"fingerprint"_s, TextPair{u"progress fingerprint"_s, u"进度指纹"_s}},
        {u"end"_s, TextPair{u"final fingerprint"_s, u"最后一个指纹"_s}},
        // Written by the process self-check.
        {u"debugger_attached"_s, TextPair{u"debugger attached"_s, u"检测到调试器"_s}},
        {u"code_modified"_s, TextPair{u"program code modified in memory"_s, u"内存中的程序代码被改动"_s}},
    };
    return codes;
}

QString reasonLabel(const std::optional<QString>& code, const QString& language, TextLookup& lookup)
{
    if (!code)
        return QString();
    for (const ReasonCode& known : reasonCodes()) {
        if (known.code == *code)
            return lookup.translate(language, known.label);
    }
    return *code;
}

QString reasonLabel(const std::optional<QString>& code, const QString& language)
{
    return reasonLabel(code, language, builtInTextLookup());
}

}  // namespace core
