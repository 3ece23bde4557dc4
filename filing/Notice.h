#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// What the notification of computed sums (КНД 1110355; form, procedure and electronic
// format: order of the tax service ЕД-7-8/1047@ of 02.11.2022) is made from. These are
// plain values, filled by the caller from the register's tax figures, so that the
// notification depends on nothing but what it states.

// Who signs the notification: the head (ПрПодп 1) or a representative (ПрПодп 2), who
// also names the document of his authority.
struct NoticeSigner
{
    enum class Role { Head = 1, Representative = 2 };
    Role role = Role::Head;
    QString surname;
    QString name;
    QString patronymic; // may be empty
    QString representativeDocument;
};

// What the notification needs of the institution beyond its plots; kept once per
// institution, not per plot.
struct NoticeInstitution
{
    QString inn;       // ИНН, 10 digits
    QString kpp;       // КПП at the institution's own registration
    QString name;      // for the summary only
    QString taxOffice; // КодНО: the 4-digit code of the tax office the file goes to
    NoticeSigner signer;
};

// One plot's sum for the period, with the requisites of the line it belongs to.
struct NoticePlot
{
    QString cadastralNumber;
    QString kpp;   // КППДекл: the КПП at the plot's location
    QString oktmo; // 8 or 11 digits; empty when the register has none
    QString kbk;
    std::optional<qint64> sumRoubles; // empty when the plot has no base for the year
};

// An institution and its plots.
struct NoticeInput
{
    NoticeInstitution institution;
    QList<NoticePlot> plots;
};

// The period of the notification: the advance of quarter 1, 2 or 3, or (4) the tax of
// the year still to pay.
struct NoticePeriod
{
    int year = 0;
    int quarter = 0; // 1..3 advances, 4 the year
};

// One УвИсчСумНалог: the sum of the plots that share its КПП, ОКТМО and КБК.
struct NoticeLine
{
    QString kpp;
    QString oktmo;
    QString kbk;
    qint64 sumRoubles = 0;
    QStringList plots; // cadastral numbers, in the order given
};
