#pragma once

#include <string_view>

// The number of identifiers on one line of text, by tokscan's scanner.
int CountIdentifiers(std::string_view line);
