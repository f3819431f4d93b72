// The "Edit Menu System" dialog: the menu tree with its key bindings in a
// two-column list, the buttons that edit it through the menu editor, and
// the companion dialogs it opens for names, items and keys. MenuModifier
// runs it modally and takes the change log on OK.
#pragma once

#include "DialogServices.h"
#include "MenuEditor.h"

#include <QDialog>
#include <QPixmap>
#include <QStringList>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class ToolbarModifier : public QDialog, public ItemDialogHost {
    Q_OBJECT
public:
    explicit ToolbarModifier(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                             Qt::WindowFlags flags = {});
    ~ToolbarModifier() override;

    // Builds the tree from the definition lines ("|" already ";"), replays
    // the saved log with messages off and selects the first top row.
    void setLists(const QStringList& definition, const QStringList& savedLog, const QStringList& displayNames);
    // Message boxes go here (not owned); the real boxes when none is set.
    void setMessageSink(MessageSink* sink) { m_messages = sink; }
    // What Help asks the host to show, by topic number.
    void setHelpHandler(std::function<void(int)> handler) { m_help = std::move(handler); }
    // For a host that offers no help.
    void hideHelpButton();

    MenuEditor& editor() { return *m_editor; }
    DirectoryStructure* menuTree() const { return m_editor->menuTree(); }

    // The row's place among its parent's rows; -1 for no row.
    int indexOfItem(const QTreeWidgetItem* row) const;
    // The text extended by "|" and the names from the top node down to the
    // row's (or node's) own; unchanged for no row.
    QString itemPath(const QString& text, const QTreeWidgetItem* row) const;
    QString nodePath(const QString& text, const DirectoryListing* node) const;
    void deleteTree();
    // Opens "Rebind Key" for an item that has a name and is no separator.
    void openRebindDialog(DirectoryListing* node);

    QStringList siblingNames(DirectoryListing* target) const override;
    bool isUserItem(DirectoryListing* target) const override;
    bool isSubMenu(DirectoryListing* target) const override;
    QString checkWhenEnable(const QString& expression) const override;

public slots:
    void changeAccelerator();
    void addSeperator();
    void addMenu();
    void moveUp();
    void moveDown();
    void remove();
    void editItem();
    QStringList getOutput() const { return m_editor->getOutput(); }
    void okClose();
    void cancelClose();
    void addItem();
    void reset();
    void helpButtonClicked();
    void languageChange();

protected:
    void changeEvent(QEvent* event) override;

private:
    // The selected row, its place, its parent's path and its node; the
    // index the operations take is the place for a separator, else -1.
    struct Selection {
        QTreeWidgetItem* row = nullptr;
        int position = -1;
        QString parentPath;
        DirectoryListing* node = nullptr;
        int index = -1;
    };
    Selection locate() const;
    QTreeWidgetItem* selectedRow() const;
    void selectRow(QTreeWidgetItem* row);
    MessageSink& messages() const { return m_messages ? *m_messages : qtMessageSink(); }

    class EditorMessages;

    QTreeWidget* toolbarListView;
    QPushButton* moveSelectionUp;
    QPushButton* moveSelectionDown;
    QPushButton* removeItem;
    QPushButton* addSeperatorButton;
    QPushButton* addMenuButton;
    QPushButton* addItemButton;
    QPushButton* editItemButton;
    QPushButton* changeAcceleratorButton;
    QPushButton* resetButton;
    QLabel* textLabel2;
    QPushButton* okButton1;
    QPushButton* cancelButton1;
    QPushButton* helpButton;

    std::unique_ptr<EditorMessages> m_editorMessages;
    std::unique_ptr<MenuEditor> m_editor;
    QStringList displayNameLines;
    QStringList savedChangeLog;
    QStringList menuDefinition;
    QPixmap upArrow;
    QPixmap downArrow;
    MessageSink* m_messages = nullptr;
    std::function<void(int)> m_help;
};
