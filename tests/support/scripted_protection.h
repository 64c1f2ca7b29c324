#pragma once

// Header-only stand-ins for the per-user data protection and value store,
// so that callers' tests need neither a key file nor a store file.

#include "base/errors.h"
#include "platform/data_protection.h"
#include "platform/user_store.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <utility>

namespace testsupport {

// A reversible protection bound to a user name: a blob made for one user does
// not open for another. Fails on demand.
class ScriptedProtection final : public platform::DataProtection {
public:
    explicit ScriptedProtection(QString user = QStringLiteral("candidate"))
        : m_user(std::move(user))
    {
    }

    void setFailProtect(bool fail) { m_failProtect = fail; }
    void setFailUnprotect(bool fail) { m_failUnprotect = fail; }
    int protections() const { return m_protections; }

    QByteArray protect(QByteArrayView clear) override
    {
        if (m_failProtect)
            throw base::Error(QStringLiteral("scripted protection refused"));
        ++m_protections;
        QByteArray blob = header();
        for (char c : clear)
            blob.append(static_cast<char>(c ^ 0x5A));
        return blob;
    }

    QByteArray unprotect(QByteArrayView blob) override
    {
        const QByteArray expected = header();
        if (m_failUnprotect || !blob.startsWith(expected))
            throw base::Error(QStringLiteral("scripted protection cannot open the blob"));
        QByteArray clear;
        for (char c : blob.sliced(expected.size()))
            clear.append(static_cast<char>(c ^ 0x5A));
        return clear;
    }

private:
    QByteArray header() const { return "scripted:" + m_user.toUtf8() + "\n"; }

    QString m_user;
    bool m_failProtect = false;
    bool m_failUnprotect = false;
    int m_protections = 0;
};

// The per-user store in memory: holds values of any size, fails on demand.
class MemoryUserStore final : public platform::UserStore {
public:
    void setFailRead(bool fail) { m_failRead = fail; }
    void setFailWrite(bool fail) { m_failWrite = fail; }
    int writes() const { return m_writes; }

    std::optional<platform::UserValue> readValue(const QString& keyPath, const QString& name) override
    {
        if (m_failRead)
            throw base::Error(QStringLiteral("scripted store cannot be read"));
        const auto found = m_values.find({keyPath, name});
        if (found == m_values.end())
            return std::nullopt;
        return found->second;
    }

    void writeValue(const QString& keyPath, const QString& name, const platform::UserValue& value) override
    {
        if (m_failWrite)
            throw base::Error(QStringLiteral("scripted store cannot be written"));
        ++m_writes;
        m_values[{keyPath, name}] = value;
    }

    // Sets or removes a value behind the code's back.
    void put(const QString& keyPath, const QString& name, platform::UserValue value)
    {
        m_values[{keyPath, name}] = std::move(value);
    }
    void erase(const QString& keyPath, const QString& name) { m_values.erase({keyPath, name}); }

private:
    std::map<std::pair<QString, QString>, platform::UserValue> m_values;
    bool m_failRead = false;
    bool m_failWrite = false;
    int m_writes = 0;
};

}  // namespace testsupport
