// The "Add Menu Item" dialog: puts a removed item back ("Add Existing") or a
// new user item ("Add New") above the selected node, through the editor's
// callback, then deletes itself.
#pragma once

#include "DialogServices.h"

#include <QDialog>

class QButtonGroup;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

class AddItemDialog : public QDialog {
    Q_OBJECT
public:
    explicit AddItemDialog(QWidget* parent = nullptr, const char* name = nullptr);

    // Switches to "Add Existing", fills the list with the removed items'
    // paths, sorted, and shows the dialog without blocking.
    void setUp(DirectoryListing* target, const QStringList& existingItems, ItemDialogHost* editor,
               EditorCallback callback, int index);
    void setExistingItems(const QStringList& items);
    void setCallback(EditorCallback callback) { m_callback = std::move(callback); }
    void setTarget(DirectoryListing* target) { m_target = target; }
    void setIndex(int index) { m_index = index; }
    void setEditor(ItemDialogHost* editor) { m_editor = editor; }
    void setMessageSink(MessageSink* sink) { m_messages = sink; }
    void enableExistingFrame(bool on);
    void enableNewFrame(bool on);

public slots:
    void accept() override;
    void reject() override;
    void disableExisting();
    void disableNew();
    void languageChange();

protected:
    void changeEvent(QEvent* event) override;

private:
    MessageSink& messages() const { return m_messages ? *m_messages : qtMessageSink(); }
    void finish(int result);

    QGroupBox* buttonGroup1;
    QButtonGroup* modeButtons;
    QRadioButton* addItemAddExistingRadioButton;
    QRadioButton* addItemAddNewRadioButton;
    QFrame* addItemAddExistingFrame;
    QListWidget* addItemListBox;
    QFrame* addItemAddNewFrame;
    QLabel* addItemNameLabel;
    QLabel* addItemCommandStringLabel;
    QLabel* addItemWhenEnableLabel;
    QLineEdit* addItemNameTextEdit;
    QLineEdit* addItemCommandStringTextEdit;
    QLineEdit* addItemWhenEnableTextEdit;
    QLabel* textLabel1;
    QPushButton* addItemOkButton;
    QPushButton* addItemCancelButton;

    ItemDialogHost* m_editor = nullptr;
    EditorCallback m_callback;
    DirectoryListing* m_target = nullptr;
    int m_index = -1;
    QStringList m_existingItems;
    MessageSink* m_messages = nullptr;
    bool m_finished = false;
};
