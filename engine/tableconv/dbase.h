#pragma once
// dBASE III/IV/V, FoxBASE, FoxPro and Visual FoxPro tables (.dbf).

#include "htmlpage.h"

#include <string_view>

// The table's field names as header and its records (deleted ones left out)
// as rows. Throws ConvertError when the file is not a table it can read.
Table ReadDbaseTable(std::string_view file);
