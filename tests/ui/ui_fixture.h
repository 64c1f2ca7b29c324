#pragma once

#include "channel/messenger.h"
#include "channel/method_channel.h"
#include "core/app_state.h"
#include "core/settings.h"
#include "support/manual_loop.h"
#include "ui/application_root.h"
#include "ui/home_startup.h"
#include "ui/page_stack.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// The manual loop, a fresh application state and a host end of the messenger
// that records the guard calls it receives.
class UiTest : public ::testing::Test {
protected:
    // The settings file's place is kept for the whole process, so every test
    // of the executable shares one temporary data root.
    static const QString& dataRoot()
    {
        static QTemporaryDir* folder = [] {
            auto* dir = new QTemporaryDir;
            qputenv("VARNOQUIN_DATA_DIR", dir->path().toUtf8());
            return dir;
        }();
        static const QString path = folder->path();
        return path;
    }

    void SetUp() override
    {
        dataRoot();
        ui::resetHomeStartupServices();
        core::resetAppState();
        core::selectedLanguage().setValue(QStringLiteral("en"));
        auto [appEnd, hostEnd] = channel::makeConnectedMessengers();
        appMessenger = std::move(appEnd);
        hostMessenger = std::move(hostEnd);
        core::setHostMessenger(appMessenger.get());
        hostGuard = std::make_unique<channel::MethodChannel>(*hostMessenger, QStringLiteral("varnoquin/guard"));
        hostGuard->setMethodCallHandler([this](channel::MethodCall call) {
            guardCalls.append(call.method);
            guardArguments.append(call.arguments);
            return base::Future<channel::MethodResult>::ready(channel::MethodResult::success());
        });
    }
    void TearDown() override
    {
        // A dialog is a top-level widget and a child of the root: deleting the
        // root may take it along.
        QList<QPointer<QWidget>> windows;
        for (QWidget* widget : QApplication::topLevelWidgets())
            windows.append(widget);
        for (const QPointer<QWidget>& widget : windows)
            delete widget.data();
        core::resetAppState();
        ui::resetHomeStartupServices();
    }

    // The visible dialog with this object name, after letting the loop run.
    QDialog* openDialog(const QString& name)
    {
        loop.runUntil([&] { return findDialog(name) != nullptr; }, std::chrono::seconds(30));
        return findDialog(name);
    }

    static QDialog* findDialog(const QString& name)
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (dialog && dialog->objectName() == name && dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }

    static QStringList buttonTexts(QWidget* dialog)
    {
        QStringList texts;
        for (auto* button : dialog->findChildren<QPushButton*>())
            texts.append(button->text());
        return texts;
    }

    static void click(QWidget* dialog, const QString& text)
    {
        for (auto* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == text) {
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << text.toStdString();
    }

    static QString labelText(QWidget* widget, const QString& name)
    {
        auto* label = widget->findChild<QLabel*>(name);
        return label ? label->text() : QString();
    }

    testsupport::ManualLoop loop;
    std::unique_ptr<channel::BinaryMessenger> appMessenger;
    std::unique_ptr<channel::BinaryMessenger> hostMessenger;
    std::unique_ptr<channel::MethodChannel> hostGuard;
    QStringList guardCalls;
    QList<channel::Value> guardArguments;
};

// UiTest with a shown application root that screens are pushed onto.
class RootTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        root = new ui::ApplicationRoot(std::nullopt);
        root->resize(1000, 800);
        root->show();
        loop.runUntilIdle();
    }

    template <typename Page>
    Page* push(Page* page)
    {
        root->pages().push(page);
        loop.runUntilIdle();
        return page;
    }

    // Runs the loop and deletes what deleteLater() left, so that popped
    // screens are gone.
    void flushDeletions()
    {
        loop.runUntilIdle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        loop.runUntilIdle();
    }

    ui::ApplicationRoot* root = nullptr;
};
