#include "PlotColumns.h"

const std::array<PlotColumn, PlotColumnCount>& plotColumns()
{
    using enum ColumnKind;
    static constexpr std::array<PlotColumn, PlotColumnCount> table = {{
        {"region", Text, "$region$", "Субъект РФ"},
        {"formation", Text, "$formation$", "Административно-территориальное образование"},
        {"reference", Text, "$reference$", "Почтовый ориентир"},
        {"ul_fullname", Text, "$ul_fullname$", "Наименование"},
        {"inn", Text, "$inn$", "ИНН"},
        {"kpp", Text, "$kpp$", "КПП"},
        {"ogrn", Text, "$ogrn$", "ОГРН"},
        {"okopf", Text, "$okopf$", "ОКОПФ"},
        {"okved", Text, "$okved$", "ОКВЭД"},
        {"okpo", Text, "$okpo$", "ОКПО"},
        {"okato", Text, "$okato$", "ОКАТО"},
        {"cadastral_number", Text, "$cadastral_number$", "Кадастровый номер"},
        {"cadastral_number_old_style", Text, "$cadastral_number_old_style$", "Кадастровый номер (старый)"},
        {"category", Text, "$category$", "Категория земель"},
        {"use", Text, "$use$", "Разрешенное использование"},
        {"right_type", Text, "$right_type$", "Вид права"},
        {"right_part", Number, "$right_part$", "Доля в праве, %"},
        {"document_name", Text, "$document_name$", "Наименование документа"},
        {"document_date", Date, "$document_date$", "Дата документа"},
        {"document_number", Text, "$document_number$", "Номер документа"},
        {"square", Number, "$square$", "Общая площадь, кв.м."},
        {"cost_specific", Number, "$cost_specific$", "УПКСЗ, руб. за кв.м."},
        {"realty", Text, "$realty$", "Объекты недвижимости"},
        {"tax_rate", Number, "$tax_rate$", "Ставка земельного налога, %"},
        {"code_budget_recipient", Text, "$code_budget_recipient$", "Код бюджетополучателя"},
    }};
    return table;
}
