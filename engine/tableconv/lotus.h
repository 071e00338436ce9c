#pragma once
// Lotus 1-2-3 worksheets: the record stream of Release 1A/2 (.wk1, .wk2) and
// of Release 3 and later (.wk3, .wk4), told apart by the version in the
// beginning-of-file record.

#include "htmlpage.h"

#include <string_view>
#include <vector>

// One table per sheet that holds cells, rows and columns from A1 to the last
// used cell, empty cells as empty texts. Labels lose their alignment prefix,
// formulas show their stored result. Throws ConvertError for a file it cannot
// read.
std::vector<Table> ReadLotusSheets(std::string_view file);
