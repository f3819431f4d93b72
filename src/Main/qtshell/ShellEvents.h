// Qt events the shell posts to its own objects: a command line for the
// status dialog or the start-up runner, and a message text for the dialog.
#pragma once

#include <QEvent>
#include <QString>
#include <string>

// Work posted to the status dialog.
class CommandEvent : public QEvent {
public:
    static constexpr QEvent::Type TypeId = QEvent::Type(1003);
    CommandEvent(std::string commandLine, bool guiAction)
        : QEvent(TypeId), commandLine_(std::move(commandLine)), guiAction_(guiAction) {}
    const std::string& commandLine() const { return commandLine_; }
    bool guiAction() const { return guiAction_; }

private:
    std::string commandLine_;
    bool guiAction_;
};

class StatusMessageEvent : public QEvent {
public:
    static constexpr QEvent::Type TypeId = QEvent::Type(1005);
    explicit StatusMessageEvent(const QString& text) : QEvent(TypeId), text_(text) {}
    const QString& text() const { return text_; }

private:
    QString text_;
};
