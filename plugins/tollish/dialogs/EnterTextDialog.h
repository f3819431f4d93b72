// The "Menu Name" dialog: asks for the name of a new sub-menu and hands it
// to the editor's callback as typed, then deletes itself.
#pragma once

#include "DialogServices.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class EnterTextDialog : public QDialog {
    Q_OBJECT
public:
    explicit EnterTextDialog(QWidget* parent = nullptr, const char* name = nullptr);

    // Shows the label text, empties the line edit and shows the dialog
    // without blocking.
    void setUp(DirectoryListing* target, const QString& labelText, EditorCallback callback, int index);
    void setTarget(DirectoryListing* target) { m_target = target; }
    void setLabelText(const QString& text);
    void setCallback(EditorCallback callback) { m_callback = std::move(callback); }
    void setIndex(int index) { m_index = index; }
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

    QLabel* enterTextLabel;
    QLineEdit* enterTextLineEdit;
    QPushButton* enterTextOkButton;
    QPushButton* enterTextCancelButton;

    EditorCallback m_callback;
    DirectoryListing* m_target = nullptr;
    int m_index = -1;
    QString m_labelText;
    MessageSink* m_messages = nullptr;
    bool m_finished = false;
};
