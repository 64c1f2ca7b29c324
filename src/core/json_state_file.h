#pragma once

#include "base/json.h"

#include <QString>

namespace core {

// A state file holding one JSON object. Cheap to create; every read goes to
// the file anew.
class JsonStateFile {
public:
    explicit JsonStateFile(QString path)
        : m_path(std::move(path))
    {
    }

    const QString& path() const { return m_path; }

    // The file's object, or an empty object when the file is missing,
    // unreadable, not JSON or another JSON type: callers take an empty object
    // for "no state yet".
    base::Json readJsonMap() const;

private:
    QString m_path;
};

}  // namespace core
