#pragma once

class MainForm;

namespace Bench {

// The search and sort of a register window that lists the whole register, ms.
struct SearchFigures
{
    double keystroke = 0, firstKeystroke = 0, worstKeystroke = 0;
    double sort = 0, worstSort = 0;             // clicks after a column's first
    double firstClick = 0, worstFirstClick = 0; // a column's first click, which works out its order
    int rowsAfter = 0;                          // the rows listed once every search is taken back
};
// Types what an operator looks for into the search field key by key (each key with the
// list's repaint) and takes it back, then clicks each heading twice over.
SearchFigures measureSearch(MainForm& form);

// vordane-bench search N: the register window's search and sort on a register of N plots
// (32,742 when N is 0): the median time of a keystroke in the search field (the list
// filtered and repainted) and of a sort by a heading (the list ordered and repainted), the
// window's start-up and peak memory; on the file, then on the server.
int benchSearch(int plots);
int benchSearch(int plots, bool onServer);

} // namespace Bench
