#pragma once

#include "Notice.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <memory>

namespace Ui {
class NoticeForm;
class RequisitesForm;
class NoticeFaultsForm;
} // namespace Ui

// The "Уведомление..." button's dialog: the period of the tax year chosen in the register
// window and the folder the files go to. It writes nothing itself; the register window
// files what the operator chose.
class NoticeForm : public QDialog
{
    Q_OBJECT

public:
    NoticeForm(int year, const QString& folder, QWidget* parent = nullptr);
    ~NoticeForm() override;
    Q_DISABLE_COPY_MOVE(NoticeForm)

    NoticePeriod period() const;
    QString folder() const;

    void accept() override;

private:
    void browse();

    const std::unique_ptr<Ui::NoticeForm> ui;
    const int m_year;
};

// The requisites of one institution that has none yet, asked once before its first
// notification and checked as the notification checks them, so that what is kept is
// never refused afterwards.
class RequisitesForm : public QDialog
{
    Q_OBJECT

public:
    explicit RequisitesForm(const NoticeInstitution& institution, QWidget* parent = nullptr);
    ~RequisitesForm() override;
    Q_DISABLE_COPY_MOVE(RequisitesForm)

    // What was typed, valid once the dialog is accepted.
    NoticeInstitution institution() const { return m_institution; }

    void accept() override;

private:
    void roleChanged();

    const std::unique_ptr<Ui::RequisitesForm> ui;
    NoticeInstitution m_institution;
};

// Every fault that stopped the notifications, listed together so that the operator can
// correct them all before the next attempt.
class NoticeFaultsForm : public QDialog
{
    Q_OBJECT

public:
    NoticeFaultsForm(const QString& heading, const QStringList& faults, QWidget* parent = nullptr);
    ~NoticeFaultsForm() override;
    Q_DISABLE_COPY_MOVE(NoticeFaultsForm)

private:
    const std::unique_ptr<Ui::NoticeFaultsForm> ui;
};
