// The eight editing operations with their change-log records, the
// removed-items lists, and the replay of a saved change log. A record
// names its reference node as it stood before the edit; fields are joined
// by ";" with no quoting, which is why the dialogs refuse texts holding it.
#include "MenuEditor.h"

#include <QMessageBox>
#include <QTreeWidget>

namespace {

// Marks an item made by the user rather than restored. Name, command and enabling condition
// follow, parted by kJoiner, as in **<MAKE-NEW>**Open**<JOINER>**cmd**<JOINER>**cond.
const QString kMakeNew = QStringLiteral("**<MAKE-NEW>**");
const QString kJoiner = QStringLiteral("**<JOINER>**");

// Gives -1 for a node without a parent. Positions shift with every insertion and move, so this is
// asked afresh and not kept.
int positionOf(const DirectoryListing* node) { return node->parent() ? node->parent()->indexOf(node) : -1; }

}  // namespace

void MenuMessageBoxes::information(const QString& caption, const QString& text) {
    QMessageBox::information(parent_, caption, text);
}

// Either pointer may be null: select and inform test for it and then do nothing.
MenuEditor::MenuEditor(QTreeWidget* listView, MenuMessages* messages) : listView_(listView), messages_(messages) {}

MenuEditor::~MenuEditor() = default;

// Removes every ampersand, so "&File" and "F&ile" both become "File".
QString MenuEditor::stripAmpersands(const QString& text) {
    QString stripped = text;
    return stripped.remove(QLatin1Char('&'));
}

// The display names must be in place before the tree is built from them. Messages are off until
// the replay ends, so saved edits that conflict do not open dialogs.
void MenuEditor::setLists(const QStringList& definition, const QStringList& savedLog, const QStringList& displayNames) {
    displayNameLines_ = displayNames;
    interactive_ = false;
    buildTree(definition);
    replayChanges(savedLog);
    interactive_ = true;
}

void MenuEditor::buildTree(const QStringList& definition) {
    deleteTree();
    menuTree_ = std::make_unique<DirectoryStructure>(displayNameLines_, 1);
    menuTree_->setListView(listView_);
    removedItems_.clear();
    for (const QString& text : definition) {
        QString line = text;
        // Empty fields are dropped by the split below, so a missing first field would shift the
        // rest: ";x;y" would give two fields, but "na;x;y" gives three.
        if (line.startsWith(QLatin1Char(';'))) line.prepend(QLatin1String("na"));
        const QStringList fields = line.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        // Opens a removed-items list for this line. removeAt and addItemAt index these lists by
        // the tree's top index, so the two must stay in step.
        if (fields.size() > 2 && !fields[2].isEmpty()) removedItems_.emplace_back();
        menuTree_->addDefinitionLine(line);
    }
}

void MenuEditor::deleteTree() { menuTree_.reset(); }

void MenuEditor::replayChanges(const QStringList& savedLog) {
    // The log starts empty and the replayed operations append their own records again. A saved
    // record that no longer applies thus drops out of the log.
    changeLog_.clear();
    if (!menuTree_) return;
    DirectoryStructure& tree = *menuTree_;
    for (const QString& record : savedLog) {
        const QStringList fields = record.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        const QString f0 = fields.value(0), f1 = fields.value(1), f2 = fields.value(2);
        using Operation = void (MenuEditor::*)(DirectoryListing*, int);
        Operation op = nullptr;
        if (f0 == QLatin1String("moveUp"))
            op = &MenuEditor::moveUpAt;
        else if (f0 == QLatin1String("moveDown"))
            op = &MenuEditor::moveDownAt;
        else if (f0 == QLatin1String("remove"))
            op = &MenuEditor::removeAt;
        else if (f0 == QLatin1String("addSeperator"))
            op = &MenuEditor::addSeparatorAt;
        if (op) {
            // "x" means the path is that of the node itself. A number means the path is the
            // parent's and the node is its child at that index, so "moveUp;2;P" moves child 2 of
            // P.
            if (f1 == QLatin1String("x")) {
                (this->*op)(tree.findByPath(f2), -1);
            } else {
                const int n = f1.toInt();
                (this->*op)(tree.itemAt(f2, n), n);
            }
        } else if (f0 == QLatin1String("updateAccelerator")) {
            updateAccelerator(f1, tree.findByPath(f2));
        } else if (f0 == QLatin1String("addMenu") || f0 == QLatin1String("addItem")) {
            const bool menu = f0 == QLatin1String("addMenu");
            // The index is attached to the name with a different mark for items, because an item's
            // payload can be a path that already contains "|". "Edit|2" gives the menu name Edit
            // and index 2.
            const QStringList parts = f1.split(QLatin1Char(menu ? '|' : '$'), Qt::SkipEmptyParts);
            if (parts.isEmpty()) continue;
            DirectoryListing* node = nullptr;
            int n = -1;
            if (parts.size() == 1) {
                node = tree.findByPath(f2);
            } else {
                n = parts[1].toInt();
                node = tree.itemAt(f2, n);
            }
            if (menu)
                addMenuAt(node, parts[0], n);
            else
                addItemAt(node, parts[0], n);
        } else if (f0 == QLatin1String("editItem")) {
            // The old path in the third field finds the node. The kind, new path and position that
            // editItemAt also logs are not needed for replay.
            editItemAt(tree.findByPath(f2), f1, -1);
        }
    }
}

QString MenuEditor::referenceText(const DirectoryListing* node, int index) const {
    return index == -1 ? node->path() : node->parentPath();
}

QString MenuEditor::reference(const DirectoryListing* node, int index) const {
    return (index == -1 ? QStringLiteral("x") : QString::number(index)) + QLatin1Char(';') + referenceText(node, index);
}

void MenuEditor::append(const QStringList& fields) { changeLog_ << fields.join(QLatin1Char(';')); }

void MenuEditor::select(const DirectoryListing* node) {
    if (listView_ && node && node->row()) listView_->setCurrentItem(node->row());
}

void MenuEditor::inform(const QString& caption, const QString& text) {
    if (interactive_ && messages_) messages_->information(caption, text);
}

// Refuses places directly under a top node unless that node's name ends in "-Context", in any
// letter case. Deeper places pass.
bool MenuEditor::passesPlaceTest(const DirectoryListing* node) {
    const DirectoryListing* parent = node->parent();
    return parent && (parent->parent() || parent->name().endsWith(QLatin1String("-Context"), Qt::CaseInsensitive));
}

void MenuEditor::moveUpAt(DirectoryListing* node, int index) {
    if (!node || !node->parent()) return;
    const QString ref = reference(node, index);
    const int p = positionOf(node);
    if (p < 1) return;
    node->parent()->moveChildUp(p);
    append({QStringLiteral("moveUp"), ref});
}

void MenuEditor::moveDownAt(DirectoryListing* node, int index) {
    if (!node || !node->parent()) return;
    const QString ref = reference(node, index);
    const int p = positionOf(node);
    // The last child cannot move down: with three children, position 2 stops here. Nothing is
    // logged for a move that did not happen.
    if (p < 0 || p >= node->parent()->count() - 1) return;
    node->parent()->moveChildDown(p);
    append({QStringLiteral("moveDown"), ref});
}

void MenuEditor::removeAt(DirectoryListing* node, int index) {
    if (!node || !menuTree_) return;
    // The top index and the reference are both worked out from the node's place in the tree, so
    // they are taken before it is removed.
    const int k = menuTree_->topIndexContaining(node);
    const QString ref = reference(node, index);
    // Keeps what can be restored later. A terminal with id -1, such as a separator or a user-made
    // item, is not kept.
    if ((!node->isTerminal() || node->id() != -1) && k >= 0 && size_t(k) < removedItems_.size())
        removedItems_[size_t(k)] << node->terminalListing();
    if (node->parent() && node->parent()->removeChild(node)) append({QStringLiteral("remove"), ref});
}

void MenuEditor::addSeparatorAt(DirectoryListing* node, int index) {
    if (!node) return;
    const QString ref = reference(node, index);
    DirectoryListing* parent = node->parent();
    // Needs a grandparent, which is stricter than passesPlaceTest: a "-Context" top node does not
    // qualify here.
    if (!parent || !parent->parent()) return;
    auto* separator = new DirectoryListing(QStringLiteral("-"), QStringLiteral("na"), -1, parent);
    parent->insertChild(separator, positionOf(node));
    append({QStringLiteral("addSeperator"), ref, separator->path(), QString::number(positionOf(separator))});
}

void MenuEditor::addMenuAt(DirectoryListing* node, const QString& name, int index) {
    if (name.isEmpty() || !node) return;
    const QString ref = referenceText(node, index);
    DirectoryListing* parent = node->parent();
    if (!parent) return;
    const QString bare = stripAmpersands(name);
    for (const QString& sibling : parent->childNames()) {
        // Compared without ampersands but with case, so "&Edit" clashes with "Edit" and not with
        // "edit".
        if (stripAmpersands(sibling) == bare) {
            inform(QStringLiteral("Add Menu"), QStringLiteral("Cannot add this menu as an item with the name ") + name +
                                                   QStringLiteral(" already exists in this sub menu set."));
            return;
        }
    }
    auto* menu = new DirectoryListing(name, 0, parent);
    parent->insertChild(menu, positionOf(node));
    // Additions are placed beside an existing node, so a new menu gets one blank child to serve as
    // the first such place.
    menu->insertChild(new DirectoryListing(QString(), QString(), -1, menu), 0);
    const QString nameField = index == -1 ? name : name + QLatin1Char('|') + QString::number(index);
    append({QStringLiteral("addMenu"), nameField, ref, QString::number(positionOf(menu)), menu->path()});
    select(menu);
}

void MenuEditor::addItemAt(DirectoryListing* node, const QString& payload, int index) {
    if (!node || !menuTree_) return;
    const QString ref = referenceText(node, index);
    const QString indexSuffix = index == -1 ? QString() : QLatin1Char('$') + QString::number(index);

    if (payload.startsWith(kMakeNew)) {
        const QString rest = payload.mid(kMakeNew.size());
        // Empty parts are kept here, so an item without a command still has its enabling condition
        // in third place.
        const QStringList parts = rest.split(kJoiner);
        if (!passesPlaceTest(node)) return;
        DirectoryListing* parent = node->parent();
        auto* item = new DirectoryListing(parts.value(0), QString(), -1, parent);
        item->setCommand(parts.value(1));
        item->setWhenEnable(parts.value(2));
        parent->insertChild(item, positionOf(node));
        select(item);
        append({QStringLiteral("addItem"), kMakeNew + rest + indexSuffix, ref, QString::number(item->id()),
                QString::number(positionOf(item)), item->path()});
        return;
    }

    // Restoring a removed item: its id comes back, its key does not.
    const int k = menuTree_->topIndexContaining(node);
    if (k < 0 || size_t(k) >= removedItems_.size() || payload.isEmpty()) return;
    QStringList& removed = removedItems_[size_t(k)];
    QString found;
    for (const QString& line : removed) {
        // The payload is the full path stored as the first field of a removed line, and the first
        // match wins. From "File|Open" the restored item takes the last name, "Open".
        if (line.section(QLatin1Char(';'), 0, 0) == payload) {
            found = line;
            break;
        }
    }
    if (found.isEmpty()) return;
    const QStringList pathNames = found.section(QLatin1Char(';'), 0, 0).split(QLatin1Char('|'), Qt::SkipEmptyParts);
    const int id = found.section(QLatin1Char(';'), 1, 1).toInt();
    // Tested before the removed list is changed, so a restore refused here leaves the item
    // available for another try.
    if (!passesPlaceTest(node)) return;
    DirectoryListing* parent = node->parent();
    auto* item = new DirectoryListing(pathNames.isEmpty() ? QString() : pathNames.last(), QString(), id, parent);
    parent->insertChild(item, positionOf(node));
    append({QStringLiteral("addItem"), payload + indexSuffix, ref, QString::number(id),
            QString::number(positionOf(item)), item->path()});
    removed.removeAll(found);
    select(item);
}

void MenuEditor::editItemAt(DirectoryListing* node, const QString& text, int) {
    // A top node has no place among siblings to write; only a hand-written
    // log can ask for it.
    if (!node || !node->parent()) return;
    const QString oldPath = node->path();
    if (node->isUserItem()) {
        QString simplified = text.simplified();
        // The marker is stripped from the text so that the record below carries it exactly once.
        simplified.remove(kMakeNew);
        const QStringList parts = simplified.split(kJoiner, Qt::SkipEmptyParts);
        node->setName(parts.value(0));
        node->setCommand(parts.value(1));
        node->setWhenEnable(parts.value(2));
        append({QStringLiteral("editItem"), kMakeNew + simplified, oldPath, QStringLiteral("userlisting"), node->path(),
                QString::number(positionOf(node))});
        return;
    }
    if (text == node->name()) return;
    const QString kind = node->listingKind();
    node->setName(text);
    append({QStringLiteral("editItem"), text, oldPath, kind, node->path(), QString::number(positionOf(node))});
}

void MenuEditor::updateAccelerator(const QString& code, DirectoryListing* node) {
    if (!node || !menuTree_ || node->accelerator() == code || code == QLatin1String("abort")) return;
    DirectoryListing* holder = nullptr;
    if (!code.isEmpty() && code != QLatin1String("na")) {
        // The present holder is looked up before the node gets the code, or the search could find
        // the node itself. The companion tree is asked just when the node's own has no holder.
        holder = menuTree_->findAcceleratorIn(menuTree_->topIndexContaining(node), code);
        if (!holder) holder = menuTree_->findAcceleratorIn(menuTree_->companionIndex(node), code);
    }
    node->setAccelerator(code);
    append({QStringLiteral("updateAccelerator"), code, node->path()});
    if (!holder) return;
    holder->setAccelerator(QStringLiteral("na"));
    // Replay stays stable with this second record: the first one already releases the holder and
    // logs both, and this one then finds "na" in place and returns at once.
    append({QStringLiteral("updateAccelerator"), QStringLiteral("na"), holder->path()});
    inform(QStringLiteral("Warning - binding ") + node->name(),
           QStringLiteral("The key command ") + code + QStringLiteral(" was bound to ") + holder->name() +
               QStringLiteral(". ") + QStringLiteral("The key command ") + code +
               QStringLiteral(" is now reassigned to ") + node->name());
}
