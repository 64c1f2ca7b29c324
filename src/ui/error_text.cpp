#include "ui/error_text.h"

#include "base/errors.h"
#include "core/text_lookup.h"
#include "core/text_pair.h"
#include "core/ui_text.h"

#include <QRegularExpression>
#include <QWidget>

#include <optional>

namespace ui {
namespace {

struct KnownMessage {
    const char16_t* internal;
    const char16_t* english;
};

// Whole internal messages and their English texts, compared exactly.
constexpr KnownMessage kExactMessages[] = {
    {u"中转返回的分页游标无效。", u"The relay returned an invalid pagination cursor."},
    {u"模型返回了无效选项", u"The model returned an invalid option."},
    {u"这个证据包属于另一场考试或面试", u"This evidence package belongs to a different exam or interview."},
    {u"这个证据包不是发给这台主考端的（或者头部被改过）",
     u"This evidence package was not created for this examiner (or its header was altered)."},
    {u"不认识的证据包版本", u"This evidence package format is not recognized."},
    {u"证据包解不开：不是发给这台主考端的，或者文件被改过",
     u"The evidence package cannot be opened: it was not created for this examiner, or the file was altered."},
    {u"不是瓦诺的证据包", u"This is not a Varnoquin evidence package."},
    {u"证据包头部损坏", u"The header of the evidence package is damaged."},
    {u"证据包不完整", u"The evidence package is incomplete."},
    {u"证据包超过文件大小或解包上限。原始证据已保留。",
     u"The evidence exceeds the package or extraction limits. The original evidence has been kept."},
    {u"导入所需的可用内存不足。证据包已保留，请关闭其他程序后重试。",
     u"There is not enough available memory to import this package. The package has been kept. Close other "
     u"programs and try again."},
    {u"证据包超过中转的 512 MiB 上限，请手动提交本机保存的文件。",
     u"The package exceeds the 512 MiB relay limit. Submit the file saved on this computer manually."},
    {u"中转返回的分块超过大小上限。", u"A chunk received from the relay exceeds the size limit."},
    {u"不是瓦诺的密钥备份", u"This is not a Varnoquin key backup."},
    {u"口令不对，或者备份文件被改过", u"The passphrase is incorrect, or the backup file was altered."},
    {u"不是瓦诺的场次文件", u"This is not a Varnoquin session file."},
    {u"不是瓦诺的考试链接", u"This is not a Varnoquin exam link."},
    {u"考试链接不完整，请把整个链接复制下来", u"The exam link is incomplete. Please copy the entire link."},
    {u"版本清单的签名不对", u"The list of official releases does not carry a valid signature."},
    {u"这台电脑上没有这一场的中转读取令牌", u"This computer does not hold the relay access token for this session."},
    {u"模型服务启动失败", u"The model service could not be started."},
    {u"模型服务已经在运行", u"The model service is already running."},
    {u"模型运行程序不完整或已被改动，请重新下载主考端并解压覆盖",
     u"The model runtime is incomplete or has been modified. Download Varnoquin Examiner again and extract it "
     u"over this copy."},
    {u"ONNX Runtime 版本太旧", u"The ONNX Runtime library is too old."},
    {u"DPAPI 加密失败", u"Windows could not encrypt the data for this user (DPAPI)."},
    {u"钥匙串加密失败", u"This Mac could not encrypt the data for this user (Keychain)."},
    {u"程序不完整：缺少原生部分，不能加密",
     u"This copy of Varnoquin is incomplete (its built-in components are missing), so data cannot be encrypted. "
     u"Please reinstall Varnoquin."},
    {u"钥匙串解密失败",
     u"This Mac could not decrypt the data for this user (Keychain). If the data came from another Mac or user "
     u"account, restore the key backup."},
    {u"DPAPI 解密失败",
     u"Windows could not decrypt the data for this user (DPAPI). If the Windows password was reset by an "
     u"administrator, restore the key backup."},
    {u"没有可以存证据包的文件夹", u"No folder is available to save the evidence package."},
    {u"块长度不对", u"A block of the evidence package has the wrong length."},
    {u"不是 WAV", u"This is not a WAV recording."},
    {u"证据已封存，不再记录", u"The evidence has already been sealed; nothing more is recorded."},
    {u"需要窗口句柄", u"A window handle is required."},
};

struct MessagePattern {
    QRegularExpression pattern;
    const char16_t* english;
};

// Tried in order; each must match the whole message unless its expression
// says otherwise.
const std::vector<MessagePattern>& messagePatterns()
{
    static const std::vector<MessagePattern> patterns = {
        {QRegularExpression(QStringLiteral("^证据包从第 (\\d+) 块（共 (.+) 块）起被改过或损坏$")),
         u"The evidence package was altered or damaged from block $1 (of $2) onward."},
        {QRegularExpression(QStringLiteral("^证据包从第 (\\d+) 块起被截断或损坏$")),
         u"The evidence package is truncated or damaged from block $1 onward."},
        {QRegularExpression(
             QStringLiteral("^这个证据包由更新版本的应考端生成（格式 (\\d+)），请先更新瓦诺主考端再导入$")),
         u"This evidence package was created by a newer version of Varnoquin (format $1). Please update Varnoquin "
         u"Examiner and import it again."},
        {QRegularExpression(QStringLiteral("^找不到主考端的模型文件（(.+)）$")),
         u"The examiner model file was not found ($1)."},
        {QRegularExpression(QStringLiteral("^中转返回 (\\d+)$")), u"The relay returned HTTP $1."},
        {QRegularExpression(QStringLiteral("^中转连接失败：(.*)$"), QRegularExpression::DotMatchesEverythingOption),
         u"Could not connect to the relay: $1"},
        {QRegularExpression(QStringLiteral("^端口 (\\d+) 已被占用")), u"Port $1 is already in use."},
        {QRegularExpression(QStringLiteral("^模型服务返回 (\\d+)：(.*)$"),
                            QRegularExpression::DotMatchesEverythingOption),
         u"The model service returned HTTP $1: $2"},
    };
    return patterns;
}

const core::TextPair kInternalError{QStringLiteral("An internal error occurred."), QStringLiteral("程序内部出错。")};

const QString kPrefixes[] = {
    QStringLiteral("ai: "),          QStringLiteral("Bad state: "),          QStringLiteral("FormatException: "),
    QStringLiteral("HttpException: "), QStringLiteral("SocketException: "), QStringLiteral("FileSystemException: "),
    QStringLiteral("Exception: "),
};

std::optional<QString> englishText(const QString& message)
{
    for (const KnownMessage& known : kExactMessages) {
        if (message == QStringView(known.internal))
            return QString::fromUtf16(known.english);
    }
    for (const MessagePattern& entry : messagePatterns()) {
        const QRegularExpressionMatch match = entry.pattern.match(message);
        if (!match.hasMatch())
            continue;
        const QString templateText = QString::fromUtf16(entry.english);
        QString filled;
        for (qsizetype i = 0; i < templateText.size(); ++i) {
            if (templateText[i] == u'$' && i + 1 < templateText.size() && templateText[i + 1].isDigit()) {
                filled += match.captured(templateText[i + 1].digitValue());
                ++i;
            } else {
                filled += templateText[i];
            }
        }
        return filled;
    }
    return std::nullopt;
}

QString messageOf(const std::exception& error)
{
    if (const auto* file = dynamic_cast<const base::FileSystemError*>(&error)) {
        // A Chinese operation is the program's own sentence; otherwise the full
        // description with the path and the system's reason helps more.
        if (containsChinese(file->operation()))
            return file->operation();
        return file->message();
    }
    return base::errorMessage(error);
}

}  // namespace

bool containsChinese(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF)
            return true;
    }
    return false;
}

QString localizeErrorMessage(const QString& message, const QString& language)
{
    QString text = message.trimmed();
    for (int removed = 0; removed < 3; ++removed) {
        bool found = false;
        for (const QString& prefix : kPrefixes) {
            if (text.startsWith(prefix)) {
                text = text.mid(prefix.size()).trimmed();
                found = true;
                break;
            }
        }
        if (!found)
            break;
    }
    text.replace(QStringLiteral("瓦诺晶"), QStringLiteral("瓦诺"));
    if (language == QLatin1String("zh"))
        return text;
    if (const std::optional<QString> english = englishText(text))
        return core::translateText(language, core::TextPair{*english, text});
    if (containsChinese(text))
        return core::translateText(language, kInternalError);
    return text;
}

QString errorText(const QWidget* context, const std::exception& error)
{
    const QString language = context ? core::uiLanguageOf(context->locale()) : core::uiLanguage();
    return localizeErrorMessage(messageOf(error), language);
}

QString errorText(const QWidget* context, const std::exception_ptr& error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(context, e);
    } catch (...) {
        const QString language = context ? core::uiLanguageOf(context->locale()) : core::uiLanguage();
        return core::translateText(language, kInternalError);
    }
}

}  // namespace ui
