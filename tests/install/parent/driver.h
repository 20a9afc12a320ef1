#pragma once

// The number of identifiers on one line of text, by tokscan's scanner.
int CountIdentifiers(const char* line);
