#include "core/json_state_file.h"

#include "core/atomic_file.h"

#include <exception>

namespace core {

base::Json JsonStateFile::readJsonMap() const
{
    try {
        base::Json value = base::parseJson(readTextFile(m_path).toUtf8());
        if (value.is_object())
            return value;
    } catch (const std::exception&) {
        // Absent or damaged state reads as no state; the caller starts afresh.
    }
    return base::Json::object();
}

}  // namespace core
