// Menu tree nodes and the tree. Rows follow the nodes: a node's row stands
// at the node's position under its parent's row, so every insertion, move
// and removal does the same to the rows.
#include "MenuTree.h"

#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <algorithm>

namespace {

// Empty names drop out, so an empty path gives an empty list and "File||Open" splits just like
// "File|Open".
QStringList splitNames(const QString& path) { return path.split(QLatin1Char('|'), Qt::SkipEmptyParts); }

// Moves the row at `first + 1` before the row at `first` among its siblings.
void swapRows(QTreeWidgetItem* parentRow, QTreeWidgetItem* a, QTreeWidgetItem* b) {
    // Rows are missing as long as the tree has not been given any; the nodes are then swapped
    // alone.
    if (!parentRow || !a || !b) return;
    const int ia = parentRow->indexOfChild(a);
    const int ib = parentRow->indexOfChild(b);
    if (ia < 0 || ib < 0) return;
    // Taking out the lower row leaves the upper one's index valid, so ia needs no correction. This
    // relies on a standing above b.
    QTreeWidgetItem* taken = parentRow->takeChild(ib);
    parentRow->insertChild(ia, taken);
}

}  // namespace

// ---- Nodes -----------------------------------------------------------------

DirectoryListing::DirectoryListing(const QString& name, const QString& accelerator, int id, DirectoryListing* parent)
    : name_(name), accelerator_(accelerator), id_(id), parent_(parent) {}

// hasChildren_ is what makes a sub-menu, not the child count, so one that has no children yet is
// still not terminal.
DirectoryListing::DirectoryListing(const QString& name, int capacity, DirectoryListing* parent)
    : name_(name), accelerator_(QStringLiteral("na")), id_(-1), parent_(parent), hasChildren_(true) {
    // A negative capacity would become a huge size_t, hence the floor of zero.
    children_.reserve(size_t(std::max(capacity, 0)));
}

// Children go first, each taking its own row out of this one. QTreeWidgetItem deletes its child
// items with itself, so deleting row_ first would leave the children deleting rows that are
// already gone.
DirectoryListing::~DirectoryListing() {
    for (int i = 0; i < count_; ++i) delete children_[size_t(i)];
    delete row_;
}

// Built by climbing to the top node, so it follows renames and is never stored:
// "File|Recent|Clear".
QString DirectoryListing::path() const { return parent_ ? parent_->path() + QLatin1Char('|') + name_ : name_; }

QString DirectoryListing::parentPath() const { return parent_ ? parent_->path() : QString(); }

// The code must be truly empty; the "na" that stands for no accelerator does not make a
// placeholder.
bool DirectoryListing::isPlaceholder() const {
    return isTerminal() && name_.isEmpty() && accelerator_.isEmpty() && id_ == -1 && !isUserItem();
}

// The user item test comes first because a user item is normally terminal too and would otherwise
// be reported as a plain one.
QString DirectoryListing::listingKind() const {
    if (isUserItem()) return QStringLiteral("userlisting");
    return isTerminal() ? QStringLiteral("terminallisting") : QStringLiteral("nonterminallisting");
}

void DirectoryListing::setName(const QString& name) {
    name_ = name;
    if (row_) row_->setText(0, name_);
}

// The node keeps the raw code and only the row gets the readable form, so later comparisons and
// records work on the code.
void DirectoryListing::setAccelerator(const QString& code) {
    accelerator_ = code;
    if (row_) row_->setText(1, acceleratorText(code));
}

// Leading A, C and S count as modifiers only while another character follows; the rest is the key.
// "CSN" gives "Ctrl+Shift+N", "CF5" gives "Ctrl+F5", and "CA" gives "Ctrl+A" because its A is
// last.
QString DirectoryListing::acceleratorText(const QString& code) {
    if (code == QLatin1String("na")) return QString();
    QString text;
    for (int i = 0; i < code.size(); ++i) {
        const bool more = i + 1 < code.size();
        const QChar c = code[i];
        if (more && c == QLatin1Char('A'))
            text += QLatin1String("Alt+");
        else if (more && c == QLatin1Char('C'))
            text += QLatin1String("Ctrl+");
        else if (more && c == QLatin1Char('S'))
            text += QLatin1String("Shift+");
        else
            return text + code.mid(i);
    }
    // Reached only for an empty code, since the last character of any other code returns from the
    // loop.
    return text;
}

DirectoryListing* DirectoryListing::childAt(int index) const {
    return index >= 0 && index < count_ ? children_[size_t(index)] : nullptr;
}

// Walks down by names from this node, then takes the child at index; with no names it is this
// node's own child. Null when a name or the index does not exist.
DirectoryListing* DirectoryListing::childAt(const QStringList& names, int index) const {
    const DirectoryListing* node = this;
    for (const QString& n : names) {
        // The cast is only needed because findByNames is not const; the lookup changes nothing.
        node = const_cast<DirectoryListing*>(node)->findByNames(QStringList{n});
        if (!node) return nullptr;
    }
    return node->childAt(index);
}

// False means either a sub-menu or no child at that index, so it does not prove that a sub-menu is
// there.
bool DirectoryListing::isChildTerminal(int index) const {
    const DirectoryListing* child = childAt(index);
    return child && child->isTerminal();
}

bool DirectoryListing::isChildTerminal(const QStringList& names, int index) const {
    const DirectoryListing* child = childAt(names, index);
    return child && child->isTerminal();
}

// Compares addresses, not names, so children with equal names stay distinct.
int DirectoryListing::indexOf(const DirectoryListing* node) const {
    for (int i = 0; i < count_; ++i)
        if (children_[size_t(i)] == node) return i;
    return -1;
}

QStringList DirectoryListing::childNames() const {
    QStringList names;
    for (int i = 0; i < count_; ++i) names << children_[size_t(i)]->name();
    return names;
}

// Takes the first child of each name and never backs up: with two sub-menus "Recent", only the
// first is searched for the next name. An empty list answers this node.
DirectoryListing* DirectoryListing::findByNames(const QStringList& names) {
    DirectoryListing* node = this;
    for (const QString& n : names) {
        DirectoryListing* next = nullptr;
        for (int i = 0; i < node->count_ && !next; ++i)
            if (node->children_[size_t(i)]->name_ == n) next = node->children_[size_t(i)];
        if (!next) return nullptr;
        node = next;
    }
    return node;
}

// Searches this node before its children, in menu order, so the first holder of a code wins. The
// comparison is exact and on the raw code: "CN", not "Ctrl+N".
DirectoryListing* DirectoryListing::findByAccelerator(const QString& code) {
    if (accelerator_ == code) return this;
    for (int i = 0; i < count_; ++i)
        if (DirectoryListing* found = children_[size_t(i)]->findByAccelerator(code)) return found;
    return nullptr;
}

DirectoryListing* DirectoryListing::findByRow(const QTreeWidgetItem* row) {
    if (row_ == row) return this;
    for (int i = 0; i < count_; ++i)
        if (DirectoryListing* found = children_[size_t(i)]->findByRow(row)) return found;
    return nullptr;
}

void DirectoryListing::showRow() {
    if (!row_) return;
    row_->setText(0, name_);
    row_->setText(1, acceleratorText(accelerator_));
}

// Appends the node, then walks it up to its index one swap at a time, so nodes and rows pass
// through the same steps. Put at index 1 of a menu with four children, it starts at 4 and moves up
// three times; the others keep their order.
bool DirectoryListing::insertChild(DirectoryListing* node, int index) {
    if (!node) return false;
    if (!hasChildren_) {
        delete node;
        return false;
    }
    node->parent_ = this;
    if (size_t(count_) == children_.size()) children_.reserve(size_t(count_) + 5);
    // Noted before the append, so that a placeholder going into an empty menu is not taken for an
    // old one. Without this, removeChild and insertChild would call each other without end.
    const bool hadChildren = count_ > 0;
    children_.resize(size_t(count_) + 1);
    children_[size_t(count_)] = node;
    ++count_;
    // Done after the append so that count_ stays above zero in removeChild, which would otherwise
    // add a fresh placeholder.
    if (hadChildren && children_[0]->isPlaceholder()) removeChild(children_[0]);

    int position = count_ - 1;
    // Without a row here the child gets none either; buildRows makes it later.
    if (row_ && !node->row_) {
        auto* row = new QTreeWidgetItem;
        row_->insertChild(position, row);
        node->buildRows(row);
    }
    // An index past the node's appended place would never be reached.
    index = std::clamp(index, 0, position);
    while (position > index) {
        moveChildUp(position);
        --position;
    }
    return true;
}

// Deletes the node with its whole subtree and rows, so no pointer to it may be used after a true
// answer.
bool DirectoryListing::removeChild(DirectoryListing* node) {
    const int at = indexOf(node);
    if (at < 0) return false;
    delete node;
    children_.erase(children_.begin() + at);
    --count_;
    // A sub-menu emptied by a removal gets a placeholder: taking out its only child leaves count_
    // at 1, not 0.
    if (count_ == 0) insertChild(new DirectoryListing(QString(), QString(), -1, this), 0);
    return true;
}

// Needs first and first + 1 to be valid; the callers check this. The rows go first, while a is
// still the upper of the two.
void DirectoryListing::swapChildren(int first) {
    DirectoryListing* a = children_[size_t(first)];
    DirectoryListing* b = children_[size_t(first) + 1];
    swapRows(row_, a->row_, b->row_);
    children_[size_t(first)] = b;
    children_[size_t(first) + 1] = a;
}

// The first child and an index out of range are left where they are.
void DirectoryListing::moveChildUp(int index) {
    if (index >= 1 && index < count_) swapChildren(index - 1);
}

void DirectoryListing::moveChildDown(int index) {
    if (index >= 0 && index < count_ - 1) swapChildren(index);
}

// Unlike findByNames, this passes over items on the way down, so an item "Recent" standing before
// a sub-menu "Recent" does not block the path. An unknown name changes nothing.
void DirectoryListing::moveChildUp(const QStringList& names, int index) {
    DirectoryListing* node = this;
    for (const QString& n : names) {
        DirectoryListing* next = nullptr;
        for (int i = 0; i < node->count_ && !next; ++i) {
            DirectoryListing* c = node->children_[size_t(i)];
            if (c->name_ == n && !c->isTerminal()) next = c;
        }
        if (!next) return;
        node = next;
    }
    node->moveChildUp(index);
}

// Uses up one name per level, making missing sub-menus as it goes; the last name becomes the item.
// {"Recent", "Clear"} finds or makes "Recent" and appends "Clear" to it. An equal item already
// there is not replaced.
void DirectoryListing::addByNames(const QStringList& names, const QString& code, int id) {
    if (names.isEmpty()) return;
    if (names.size() == 1) {
        insertChild(new DirectoryListing(names[0], code, id, this), count_);
        return;
    }
    DirectoryListing* next = findByNames(QStringList{names[0]});
    if (!next) {
        next = new DirectoryListing(names[0], 1, this);
        // A line whose names lead through an item adds nothing.
        if (!insertChild(next, count_)) return;
    }
    next->addByNames(names.mid(1), code, id);
}

// Goes through the children in order, because child i can only be put at i once the rows before it
// are in place.
void DirectoryListing::buildRows(QTreeWidgetItem* row) {
    row_ = row;
    showRow();
    for (int i = 0; i < count_; ++i) {
        DirectoryListing* c = children_[size_t(i)];
        if (c->row_) continue;
        auto* childRow = new QTreeWidgetItem;
        row_->insertChild(i, childRow);
        c->buildRows(childRow);
    }
}

// Depth first in menu order, one "path;id" line per item, such as "File|Open;5". Separators and
// items without a name are left out.
QStringList DirectoryListing::terminalListing() const {
    QStringList lines;
    if (isTerminal()) {
        if (!name_.isEmpty() && !isSeparator()) lines << path() + QLatin1Char(';') + QString::number(id_);
        return lines;
    }
    for (int i = 0; i < count_; ++i) lines << children_[size_t(i)]->terminalListing();
    return lines;
}

// ---- The tree --------------------------------------------------------------

DirectoryStructure::DirectoryStructure(const QStringList& displayNameLines, int capacity)
    : displayNameLines_(displayNameLines) {
    tops_.reserve(size_t(std::max(capacity, 0)));
}

// Each top node deletes its own row, which leaves the tree widget as it dies, so the widget must
// still exist here.
DirectoryStructure::~DirectoryStructure() {
    for (int i = 0; i < count_; ++i) delete tops_[size_t(i)];
}

// The first line whose first field is the name wins. With "File;Datei", "File" shows as "Datei"; a
// matching line without ";" gives an empty text, and an unlisted name shows as itself.
QString DirectoryStructure::displayName(const QString& name) const {
    for (const QString& line : displayNameLines_) {
        const QStringList parts = line.split(QLatin1Char(';'));
        if (parts[0] == name) return parts.size() > 1 ? parts[1] : QString();
    }
    return name;
}

void DirectoryStructure::addItem(const QStringList& names, const QString& code, int id) {
    if (names.isEmpty()) return;
    if (names.size() == 1) {
        insertTop(new DirectoryListing(names[0], code, id, nullptr), count_);
        return;
    }
    DirectoryListing* top = findByPath(names[0]);
    if (!top) {
        top = new DirectoryListing(names[0], 1, nullptr);
        insertTop(top, count_);
    }
    top->addByNames(names.mid(1), code, id);
}

// The line ";57;File;Open" becomes "na;57;File;Open": code "na", id 57, and an item "Open" in
// "File". Without the added "na", skipping empty fields would make 57 the code. An id that is no
// number counts as 0, and a line without names adds nothing.
void DirectoryStructure::addDefinitionLine(const QString& text) {
    QString line = text;
    if (line.startsWith(QLatin1Char(';'))) line.prepend(QLatin1String("na"));
    QStringList fields = line.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (fields.size() < 2) return;
    const QString code = fields.takeFirst();
    bool ok = false;
    int id = fields.takeFirst().toInt(&ok);
    if (!ok) id = 0;
    addItem(fields, code, id);
}

// Takes ownership of the node, which must have no parent, as topIndexOf and path() tell a top node
// by that.
void DirectoryStructure::insertTop(DirectoryListing* node, int index) {
    if (!node) return;
    // A lone placeholder goes before the append; unlike in a sub-menu, nothing puts a new one in,
    // so the list may be empty for a moment.
    if (count_ > 0 && tops_[0]->isPlaceholder()) {
        delete tops_[0];
        tops_.erase(tops_.begin());
        --count_;
    }
    if (size_t(count_) == tops_.capacity()) tops_.reserve(size_t(count_) + 5);
    tops_.push_back(node);
    ++count_;
    int position = count_ - 1;

    // The row is made even without a list view, since the texts below are set on it; the node owns
    // it either way.
    if (!node->row()) {
        auto* row = new QTreeWidgetItem;
        if (listView_) listView_->insertTopLevelItem(position, row);
        node->buildRows(row);
    }
    // A top row shows the display name and the code as stored.
    node->row()->setText(0, displayName(node->name()));
    node->row()->setText(1, node->accelerator() == QLatin1String("na") ? QString() : node->accelerator());

    // The same append and walk up as in insertChild, with swapTops moving node and row together.
    index = std::clamp(index, 0, position);
    while (position > index) {
        swapTops(position - 1);
        --position;
    }
}

void DirectoryStructure::swapTops(int first) {
    DirectoryListing* a = tops_[size_t(first)];
    DirectoryListing* b = tops_[size_t(first) + 1];
    if (listView_) {
        const int ia = listView_->indexOfTopLevelItem(a->row());
        const int ib = listView_->indexOfTopLevelItem(b->row());
        // The lower row is taken out before the insertion, so ia still names the upper row's
        // place.
        if (ia >= 0 && ib >= 0) listView_->insertTopLevelItem(ia, listView_->takeTopLevelItem(ib));
    }
    tops_[size_t(first)] = b;
    tops_[size_t(first) + 1] = a;
}

DirectoryListing* DirectoryStructure::firstTopNamed(const QString& name) const {
    for (int i = 0; i < count_; ++i)
        if (tops_[size_t(i)]->name() == name) return tops_[size_t(i)];
    return nullptr;
}

DirectoryListing* DirectoryStructure::topAt(int index) const {
    return index >= 0 && index < count_ ? tops_[size_t(index)] : nullptr;
}

// Accepts only the exact path of a node. The closing comparison turns down spellings that merely
// split alike, such as "|File" or "File||Open".
DirectoryListing* DirectoryStructure::findByPath(const QString& path) const {
    QStringList names = splitNames(path);
    // A path ending in "|" names a child with an empty name, such as a placeholder; splitNames
    // drops that name, so it is put back.
    if (path.endsWith(QLatin1Char('|'))) names << QString();
    if (names.isEmpty()) return nullptr;
    DirectoryListing* top = firstTopNamed(names[0]);
    if (!top) return nullptr;
    DirectoryListing* node = top->findByNames(names.mid(1));
    return node && node->path() == path ? node : nullptr;
}

// An empty parent path means the top level. "File" with index 2 is the third child of the first
// top node called "File".
DirectoryListing* DirectoryStructure::itemAt(const QString& parentPath, int index) const {
    const QStringList names = splitNames(parentPath);
    if (names.isEmpty()) return topAt(index);
    DirectoryListing* top = firstTopNamed(names[0]);
    if (!top) return nullptr;
    return names.size() == 1 ? top->childAt(index) : top->childAt(names.mid(1), index);
}

bool DirectoryStructure::isTerminalAt(const QString& parentPath, int index) const {
    const DirectoryListing* node = itemAt(parentPath, index);
    return node && node->isTerminal();
}

// The last name is dropped and never compared; index alone picks the node. "File|Open" with index
// 1 moves the second child of "File" to first place.
void DirectoryStructure::moveItemUp(const QString& itemPath, int index) {
    QStringList names = splitNames(itemPath);
    if (!names.isEmpty()) names.removeLast();
    if (names.isEmpty()) {
        if (index > 0 && index < count_) swapTops(index - 1);
        return;
    }
    DirectoryListing* top = firstTopNamed(names[0]);
    if (!top) return;
    if (names.size() == 1)
        top->moveChildUp(index);
    else
        top->moveChildUp(names.mid(1), index);
}

DirectoryListing* DirectoryStructure::findByRow(const QTreeWidgetItem* row) const {
    for (int i = 0; i < count_; ++i)
        if (DirectoryListing* found = tops_[size_t(i)]->findByRow(row)) return found;
    return nullptr;
}

// A node with a parent is turned down at once, so -1 also means "not a top node".
int DirectoryStructure::topIndexOf(const DirectoryListing* node) const {
    if (!node || node->parent()) return -1;
    for (int i = 0; i < count_; ++i)
        if (tops_[size_t(i)] == node) return i;
    return -1;
}

int DirectoryStructure::topIndexContaining(const DirectoryListing* node) const {
    if (!node) return -1;
    while (node->parent()) node = node->parent();
    return topIndexOf(node);
}

// Pairs a menu with its context menu in both directions: "Main" looks for "Main-Context", and
// "Main-Context" looks for "Main". -1 when the partner is not in the tree.
int DirectoryStructure::companionIndex(const DirectoryListing* node) const {
    const int top = topIndexContaining(node);
    if (top < 0) return -1;
    QString companion = tops_[size_t(top)]->name();
    const QString suffix = QStringLiteral("-Context");
    if (companion.endsWith(suffix, Qt::CaseInsensitive))
        companion.remove(suffix, Qt::CaseInsensitive);
    else
        companion += suffix;
    for (int i = 0; i < count_; ++i)
        if (tops_[size_t(i)]->name() == companion) return i;
    return -1;
}

// Searches one top menu only, so the same code under another top menu is not found.
DirectoryListing* DirectoryStructure::findAcceleratorIn(int topIndex, const QString& code) const {
    DirectoryListing* top = topAt(topIndex);
    return top ? top->findByAccelerator(code) : nullptr;
}
