#pragma once

#include <pugixml.hpp>

#include <QtGlobal>

#include <map>
#include <string>

// The workbook's table of cell styles, read when first needed: which styles show dates,
// a date style made from another style when a date goes into a cell without one, and what
// a style's text looks like (its font's size, bold or not, wrapped or not) for working
// out the height a text needs.
namespace xlsx {

class Package;

struct TextLook
{
    double points = 10; // the font's size
    bool bold = false;
    bool wraps = false;
};

class Styles
{
public:
    // `path` is the part of the styles; an empty path or a missing part is refused when
    // the styles are first needed.
    Styles(Package& package, std::string path);
    Q_DISABLE_COPY_MOVE(Styles)

    bool isDateStyle(int style);
    // The style to give a date written into a cell of `style`: the style itself when it
    // shows dates, otherwise a copy of it with the reader's short date format.
    int dateStyle(int style);
    TextLook textLook(int style);

    bool changed() const { return m_changed; }
    const std::string& path() const { return m_path; }
    std::string serialize() const;

private:
    void load();
    pugi::xml_node cellXfs();
    pugi::xml_node xf(int style);

    Package& m_package;
    std::string m_path;
    pugi::xml_document m_doc;
    bool m_loaded = false;
    bool m_changed = false;
    std::map<int, int> m_dateStyles; // a style → the same style with a date format
    std::map<int, TextLook> m_looks; // asked for every cell of every row: looked up once
};

} // namespace xlsx
