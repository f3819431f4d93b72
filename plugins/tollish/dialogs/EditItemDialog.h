// The "Edit Item" dialog: renames an item and, for an item the user made,
// changes its command and When-to-Enable expression, through the editor's
// callback, then deletes itself.
#pragma once

#include "DialogServices.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class EditItemDialog : public QDialog {
    Q_OBJECT
public:
    explicit EditItemDialog(QWidget* parent = nullptr, const char* name = nullptr);

    void setEditor(ItemDialogHost* editor) { m_editor = editor; }
    void setName(const QString& name) { m_name = name; }
    void setCommand(const QString& command) { m_command = command; }
    void setWhenEnable(const QString& whenEnable) { m_whenEnable = whenEnable; }
    void setCallback(EditorCallback callback) { m_callback = std::move(callback); }
    // Fills the fields, disables Command and When to Enable unless the target
    // is a user item, and shows the dialog without blocking.
    void setUp(DirectoryListing* target, const QString& name, const QString& command, const QString& whenEnable,
               ItemDialogHost* editor, EditorCallback callback, int index);
    void setIndex(int index) { m_index = index; }
    void setTarget(DirectoryListing* target) { m_target = target; }
    void setMessageSink(MessageSink* sink) { m_messages = sink; }

public slots:
    void accept() override;
    void reject() override;
    void languageChange();

protected:
    void changeEvent(QEvent* event) override;

private:
    MessageSink& messages() const { return m_messages ? *m_messages : qtMessageSink(); }
    void finish(int result);

    QLabel* nameLabel;
    QLabel* commandLabel;
    QLabel* whenEnableLabel;
    QLineEdit* nameLineEdit;
    QLineEdit* commandLineEdit;
    QLineEdit* whenEnableLineEdit;
    QPushButton* okButton;
    QPushButton* cancelButton;

    ItemDialogHost* m_editor = nullptr;
    EditorCallback m_callback;
    DirectoryListing* m_target = nullptr;
    int m_index = -1;
    QString m_name;
    QString m_command;
    QString m_whenEnable;
    MessageSink* m_messages = nullptr;
    bool m_finished = false;
};
