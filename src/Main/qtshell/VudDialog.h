// The status dialog's form: creates and lays out its widgets, sets their
// texts and connects the two buttons to two virtual slots. The behaviour is
// the subclass's (VudDialogImpl).
#pragma once

#include <QDialog>

class QCheckBox;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpacerItem;
class QTextEdit;
class QVBoxLayout;

class VudDialog : public QDialog {
    Q_OBJECT
public:
    // With no name the dialog's object name is "VudDialog".
    explicit VudDialog(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                       Qt::WindowFlags flags = {});

    QGroupBox* groupBox1;
    QLabel* textLabel3;
    QLabel* specialNameLabel;
    QLabel* specialValueLabel;
    QLabel* groupLabel;
    QLabel* toGroupLabel;
    QLabel* analysisLabel;
    QLabel* refLimitLabel;
    QLabel* refNameLabel;
    QLabel* textLabel1;
    QLabel* refLabel;
    QPushButton* pauseButton;
    QPushButton* closeButton;
    QLabel* netlistLabel;
    QLabel* statusLabel;
    QLabel* activityLabel;
    QCheckBox* cbCloseOnCompletion;
    QTextEdit* statusMessageEdit;

public slots:
    virtual void closeButton_clicked() {}
    virtual void pauseButton_clicked() {}
    virtual void languageChange();

protected:
    QGridLayout* VudDialogLayout;
    QGridLayout* groupBox1Layout;
    QVBoxLayout* layout10;
    QHBoxLayout* layout8;
    QSpacerItem* spacer;
};
