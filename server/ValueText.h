// The browser's rules for a value as text: how a read value is shown and how typed text becomes
// a value to write. The window (through IEC61850Mgr) and relvaro-cli share them.
#pragma once

#include <string>

#include "mms_value.h"

// The value's text for display; empty for every type without a rendering (structures, arrays,
// octet strings, binary times).
std::string RenderValue(const MmsValue* value);

// Parses text into value, a template of the type to write (read from the server first); false
// for a type that cannot be written from text. Booleans: a number, non-zero is true.
bool StoreValueText(MmsValue* value, const std::string& text);
