/* A small C file to scan: every kind of token tokscan knows. */
int table_size(const char *name) {
    if (name[0] == '#') { return 0x10; }
    double scale = 1.5e+3; // comments end the line here
    return count("items\tand more", 42) * scale;
}
