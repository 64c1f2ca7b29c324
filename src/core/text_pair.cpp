#include "core/text_pair.h"

#include "core/text_template.h"

namespace core {

TextPair composeText(const TextPair& pattern, const QStringList& values)
{
    return TextPair{renderTextTemplate(pattern.en, values), renderTextTemplate(pattern.zh, values)};
}

}  // namespace core
