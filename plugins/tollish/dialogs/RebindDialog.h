// The "Rebind Key" dialog: captures one key with its modifiers and hands the
// accelerator code (Alt "A", Control "C", Shift "S", then the key's name) to
// the editor, or "na" for Remove; then deletes itself.
#pragma once

#include "DialogServices.h"

#include <QDialog>

class QLabel;
class QPushButton;

class RebindDialog : public QDialog {
    Q_OBJECT
public:
    explicit RebindDialog(QWidget* parent = nullptr, const char* name = nullptr);

    void setLabelText(const QString& text);
    void setEditor(AcceleratorCallback updateAccelerator) { m_updateAccelerator = std::move(updateAccelerator); }
    // Shows the label text, clears the modifier flags and shows the dialog
    // without blocking.
    void setUp(DirectoryListing* target, AcceleratorCallback updateAccelerator, const QString& labelText);
    void setTarget(DirectoryListing* target) { m_target = target; }

    // The name the code gives a key, or an empty text for a key that cannot
    // be bound. Space has a name only with Shift.
    static QString keyName(int key, bool shift);

public slots:
    void reject() override;
    void remove();
    void languageChange();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void bind(const QString& code);
    void finish(int result);

    QLabel* rebindLabel;
    QPushButton* rebindRemoveButton;
    QPushButton* rebindCancelButton;

    AcceleratorCallback m_updateAccelerator;
    DirectoryListing* m_target = nullptr;
    QString m_labelText;
    unsigned char m_shift = 0;
    unsigned char m_control = 0;
    unsigned char m_alt = 0;
    bool m_finished = false;
};
