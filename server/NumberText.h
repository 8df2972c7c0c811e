// Numbers as text with a decimal point, whatever locale the application runs in (a decimal-comma
// locale must neither print "2,500000" nor read "2.5" as 2).
#pragma once

#include <string>

// strtod's reading of the text's start in the "C" locale: leading white space, an optional
// sign, then a decimal or "0x" hexadecimal number, "inf", "infinity" or "nan"; the rest is
// ignored. 0 when nothing there is a number; +-infinity beyond the range of double, 0 below it.
double ParseDecimal(const std::string& text);

// printf's "%f": fixed notation, six decimals.
std::string FormatFixed6(double value);
